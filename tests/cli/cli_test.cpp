// clipweave-cli: its argument parsing in-process, and the real binary as a
// child process for exit codes, output streams and Ctrl-C.

#include "base/paths.h"
#include "base/version.h"
#include "cli/cli_options.h"
#include "cli/cli_runner.h"
#include "engine/options.h"
#include "support/fixtures.h"
#include "support/run_harness.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <signal.h>

using cwtest::ClipLibrary;
using cwtest::text;
using namespace clitest;

namespace {

// Converts the literals from UTF-8. Tests append folders and paths known only at run time with <<
// or +.
QStringList args_of(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* a : list)
        out << QString::fromUtf8(a);
    return out;
}

// For arguments a test expects to be accepted. A usage error is recorded with its message and a
// default CliArgs comes back, so the caller's checks go on with a usable object; ADD_FAILURE does
// not stop the test.
cw::CliArgs parsed(const QStringList& args) {
    auto result = cw::parse_cli_args(args);
    if (const auto* error = std::get_if<cw::CliUsageError>(&result))
        ADD_FAILURE() << "usage error: " << error->message.toStdString();
    const auto* ok = std::get_if<cw::CliArgs>(&result);
    return ok ? *ok : cw::CliArgs{};
}

// Files in the output folder other than finished outputs: anything hidden
// (a partial output) or not named like an output.
QStringList unfinished_files(const QString& dir) {
    // The name must have exactly three digits. The manifest of a successful run would be listed as
    // well, so this suits runs that finish no output, as in the two stop tests that call it.
    QStringList odd;
    const QRegularExpression output_name(QStringLiteral("^output_\\d{3}\\.mp4$"));
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (!output_name.match(name).hasMatch())
            odd << name;
    return odd;
}

}  // namespace

TEST(CliOptions, DefaultsAreTheWindowsControls) {
    const QString dir = cwtest::new_temp_dir(QStringLiteral("cli"));
    // The folder is the sole argument, so each option value checked below is a default.
    const cw::CliArgs a = parsed({dir});
    const cw::Options d = cw::default_options();
    EXPECT_EQ(a.mode, cw::CliMode::Run);
    EXPECT_EQ(text(a.folders), text({dir}));
    EXPECT_FALSE(a.out_dir);
    const cw::Options& o = a.opt;
    EXPECT_EQ(o.strategy, QStringLiteral("transcode_concat"));
    EXPECT_EQ(o.mode, QStringLiteral("seq"));
    EXPECT_EQ(o.preset, QStringLiteral("medium"));
    EXPECT_EQ(o.encoder, QStringLiteral("x264"));
    EXPECT_EQ(o.folder_dedupe, QStringLiteral("none"));
    EXPECT_EQ(o.output_count, 1);
    EXPECT_EQ(o.split_groups_count, 2);
    EXPECT_EQ(o.target_sec, 30.0);
    EXPECT_EQ(o.audio_tail_pad_sec, 1.0);
    EXPECT_EQ(o.crf, 18);
    EXPECT_EQ(o.threads, 0);
    EXPECT_EQ(o.pos_threshold, 0);
    EXPECT_EQ(o.max_reroll, 30);
    EXPECT_EQ(o.xfade_sec, 0.3);
    // These two switches are on by default, which is why the command line offers them as
    // --no-mux-audio and --no-audio-tail-pad.
    EXPECT_TRUE(o.mux_audio && o.audio_tail_pad_enable);
    EXPECT_FALSE(o.random_pick || o.first_folder_seq || o.split_groups_enable ||
                 o.enable_duration || o.use_audio || o.audio_batch || o.unique_composition ||
                 o.cross_run || o.enable_xfade);
    // Paths that were not given are absent optionals, not empty strings.
    EXPECT_FALSE(o.audio_path || o.audio_dir || o.state_dir);
    // Ties the parser's default to the engine's own, so changing one alone fails here even if the
    // literal above is updated with it.
    EXPECT_EQ(o.strategy, d.strategy);
}

TEST(CliOptions, ValuesFollowTheWindowsRules) {
    // Relative paths in the arguments are resolved against this process's current folder, as the
    // parser runs in-process.
    const QString cwd = QDir::currentPath();
    const struct {
        QStringList args;
        std::function<void(const cw::CliArgs&)> check;
    } cases[] = {
        // Numbers and their ranges: tests/ui/front_ends_options_test.cpp.
        {args_of({"--output-count", "3"}), [](auto& a) { EXPECT_EQ(a.opt.output_count, 3); }},
        {args_of({"--target-sec", "12.25", "--xfade-sec", "0", "--enable-duration"}),
         [](auto& a) {
             // Values are stored as typed, without rounding, and an explicit 0 for the crossfade
             // must replace the 0.3 default instead of counting as not given.
             EXPECT_EQ(a.opt.target_sec, 12.25);
             EXPECT_EQ(a.opt.xfade_sec, 0.0);
             EXPECT_TRUE(a.opt.enable_duration);
         }},
        {args_of({"--audio-batch"}),
         [](auto& a) { EXPECT_TRUE(a.opt.audio_batch && a.opt.use_audio); }},
        {args_of({"--loudness", "-16.5", "--max-similarity", "0.45"}),
         [](auto& a) {
             // Both options are optionals that stay unset without their argument, as the next row
             // shows; a negative number after --loudness must be read as its value and not as
             // another option.
             EXPECT_EQ(a.opt.loudness_lufs, -16.5);
             EXPECT_EQ(a.opt.max_similarity, 0.45);
         }},
        {args_of({"--crf", "20"}),
         [](auto& a) { EXPECT_FALSE(a.opt.loudness_lufs || a.opt.max_similarity); }},
        {args_of({"--audio-path", "", "--audio-dir", "  ", "--state-dir", " \t", "--out", " "}),
         [](auto& a) {
             // A path made of blanks or tabs counts as not given, for all four path options.
             EXPECT_FALSE(a.opt.audio_path || a.opt.audio_dir || a.opt.state_dir || a.out_dir);
         }},
        {args_of({"--audio-dir", " music ", "--state-dir", " hist ", "--out", "videos"}),
         [&](auto& a) {
             // The audio folder is trimmed and made absolute, so " music " becomes music below the
             // current folder; the output folder is made absolute in the same way.
             EXPECT_EQ(a.opt.audio_dir.value_or("").toStdString(),
                       (cwd + QStringLiteral("/music")).toStdString());
             // The state folder is trimmed too but stays relative, unlike the other two.
             EXPECT_EQ(a.opt.state_dir.value_or("").toStdString(), "hist");
             EXPECT_EQ(a.out_dir.value_or("").toStdString(),
                       (cwd + QStringLiteral("/videos")).toStdString());
         }},
        {args_of({"--strategy", "fast_concat", "--mode", "rand", "--preset", "ultrafast",
                  "--folder-dedupe", "strict", "--pos-threshold", "3"}),
         [](auto& a) {
             EXPECT_EQ(a.opt.strategy, QStringLiteral("fast_concat"));
             EXPECT_EQ(a.opt.mode, QStringLiteral("rand"));
             EXPECT_EQ(a.opt.preset, QStringLiteral("ultrafast"));
             EXPECT_EQ(a.opt.folder_dedupe, QStringLiteral("strict"));
             EXPECT_EQ(a.opt.pos_threshold, 3);
         }},
        {args_of({"--no-mux-audio", "--no-audio-tail-pad", "--unique-composition", "--cross-run",
                  "--enable-xfade", "--random-pick", "--first-folder-seq",
                  "--split-groups-enable"}),
         [](auto& a) {
             EXPECT_FALSE(a.opt.mux_audio || a.opt.audio_tail_pad_enable);
             EXPECT_TRUE(a.opt.unique_composition && a.opt.cross_run && a.opt.enable_xfade &&
                         a.opt.random_pick && a.opt.first_folder_seq && a.opt.split_groups_enable);
         }},
        {args_of({"--encoder", "auto"}),
         [](auto& a) { EXPECT_EQ(a.opt.encoder, QStringLiteral("auto")); }},
        {args_of({"--encoder", "vaapi"}),
         [](auto& a) { EXPECT_EQ(a.opt.encoder, QStringLiteral("vaapi")); }},
        {args_of({"--scan"}), [](auto& a) { EXPECT_EQ(a.mode, cw::CliMode::Scan); }},
        {args_of({"--estimate"}), [](auto& a) { EXPECT_EQ(a.mode, cw::CliMode::Estimate); }},
    };
    // Each row runs with one folder added after its options, so a positional argument has to be
    // recognised both after a switch and after an option's value. The trace names the row when a
    // check fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        c.check(parsed(c.args + QStringList{QStringLiteral("clips")}));
    }
    // The encoder list is an action of its own, without folders.
    EXPECT_EQ(parsed(args_of({"--list-encoders"})).mode, cw::CliMode::ListEncoders);
}

TEST(CliOptions, FoldersAreMadeAbsoluteAndDistinctInOrder) {
    const QString cwd = QDir::currentPath();
    // Six arguments leave three folders: "b", "./b" and "b/" are one path, and "/x/a/../a" is
    // "/x/a" again. The first mention decides the place in the order.
    const cw::CliArgs a = parsed(args_of({"b", "./b", "/x/a", "b/", "/x/a/../a", "c"}));
    EXPECT_EQ(text(a.folders), text({cwd + QStringLiteral("/b"), QStringLiteral("/x/a"),
                                     cwd + QStringLiteral("/c")}));
}

TEST(CliOptions, BadValuesAreUsageErrors) {
    // Names are matched with their case, so "Strict" and "AUTO" are refused. A decimal comma, an
    // empty number, a not-a-number word and values out of range are refused as well, and so are
    // two actions at once.
    const QStringList cases[] = {
        args_of({"--mode", "sideways"}), args_of({"--strategy", "copy"}),
        args_of({"--folder-dedupe", "Strict"}), args_of({"--pos-threshold", "1"}),
        args_of({"--preset", "warp"}), args_of({"--output-count", "many"}),
        // A fraction where a whole number belongs is refused, not cut off.
        args_of({"--output-count", "1.5"}), args_of({"--crf", "18.5"}), args_of({"--crf", ""}),
        args_of({"--target-sec", "1,5"}), args_of({"--xfade-sec", "nan"}),
        args_of({"--no-such-option"}), args_of({"--scan", "--estimate"}),
        args_of({"--encoder", "gpu"}), args_of({"--encoder", "h264_nvenc"}),
        args_of({"--encoder", "AUTO"}), args_of({"--list-encoders", "--estimate"}),
        args_of({"--list-encoders"}),  // with the folder every case gets
        args_of({"--loudness", "-60"}), args_of({"--loudness", "-3"}),
        args_of({"--max-similarity", "1.5"}), args_of({"--max-similarity", "high"}),
        args_of({"--audit", "out"}),  // with the folder every case gets
    };
    // What counts here is that a usage error comes back; the wording of some messages is pinned in
    // the exit code 2 test below.
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        const auto result = cw::parse_cli_args(args + QStringList{QStringLiteral("clips")});
        EXPECT_TRUE(std::holds_alternative<cw::CliUsageError>(result));
    }
    // A value option at the end, without its value.
    EXPECT_TRUE(
        std::holds_alternative<cw::CliUsageError>(cw::parse_cli_args(args_of({"clips", "--crf"}))));
}

TEST(CliProgram, PrintsItsVersionAndHelp) {
    const CliRun version = run_cli(args_of({"--version"}));
    EXPECT_EQ(version.exit_code, 0);
    // The version is joined to the name at compile time, and the whole of stdout has to be this
    // one line.
    EXPECT_EQ(text(version.out), text({QStringLiteral("clipweave-cli " CLIPWEAVE_VERSION)}));
    // Guards against a version macro that is empty or has no dotted number, which the comparison
    // above would accept.
    EXPECT_TRUE(QString::fromLatin1(CLIPWEAVE_VERSION).contains(u'.'));

    const CliRun help = run_cli(args_of({"--help"}));
    EXPECT_EQ(help.exit_code, 0);
    const QString all = help.out.join(u'\n');
    EXPECT_EQ(help.out.value(0).toStdString(), "Usage: clipweave-cli [options] <dir>...");
    for (const char* shown :
         {"--out <dir>", "--audio-path <file>", "--output-count <n>", "--target-sec <seconds>",
          "--preset <name>", "--encoder <name>", "auto|x264|nvenc|qsv|amf|mf|vaapi|videotoolbox",
          "--list-encoders", "--version"})
        EXPECT_TRUE(all.contains(QString::fromLatin1(shown))) << shown;
    // A generic placeholder would mean that an option with a value lacks a telling name for it in
    // the help.
    EXPECT_FALSE(all.contains(QStringLiteral("<value>")));
    // Every exit code the program can return is explained.
    const qsizetype codes = all.indexOf(QStringLiteral("Exit codes:"));
    // Must hold before the loop: with -1, mid() would return the whole help text and a code could
    // match outside its section.
    ASSERT_GE(codes, 0);
    // The newline, the two blanks before and the blank after the code make the match exact;
    // without them "1" would be found inside "130".
    for (const char* code : {"0", "1", "2", "3", "4", "130", "143"})
        EXPECT_TRUE(all.mid(codes).contains(QStringLiteral("\n  %1 ").arg(QLatin1String(code))))
            << code;
}

TEST(CliProgram, RefusesBadArgumentsAndSettingsWithExitCode2) {
    const ClipLibrary lib({{"a0"}});
    // A null message leaves the wording open and checks just the exit code, the empty stdout and
    // that stderr says something.
    const struct {
        QStringList args;
        const char* message;  // last stderr line before any help pointer, or nullptr
    } cases[] = {
        {args_of({"--mode", "sideways"}) << lib.folders, nullptr},
        {args_of({"--output-count", "many"}) << lib.folders, nullptr},
        {args_of({"--crf", "-5"}) << lib.folders,
         "clipweave-cli: --crf must be 0 to 51, got \"-5\""},
        {args_of({"--audio-batch", "--output-count", "1000000000"}) << lib.folders,
         "clipweave-cli: --output-count must be 1 to 100000, got \"1000000000\""},
        {args_of({"--encoder", "cuda"}) << lib.folders,
         "clipweave-cli: --encoder must be one of auto|x264|nvenc|qsv|amf|mf|vaapi|videotoolbox, "
         "got \"cuda\""},
        {args_of({"--list-encoders"}) << lib.folders,
         "clipweave-cli: --list-encoders takes no folders"},
        {args_of({"--preset", "ultrafast"}), "请先添加素材文件夹"},
        {args_of({"--audio-batch"}) << lib.folders << QStringLiteral("--out") << lib.out,
         "已勾选“按多个音频批量输出”，但未选择有效的音频文件夹。"},
        {args_of({"--estimate", "--audio-batch", "--audio-dir"})
             << lib.root + QStringLiteral("/missing") << lib.folders << QStringLiteral("--out")
             << lib.out,
         "已勾选“按多个音频批量输出”，但未选择有效的音频文件夹。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        // The real program runs here, so settings that pass the parser but are refused afterwards,
        // such as a missing audio folder, are covered along with plain usage errors.
        const CliRun r = run_cli(c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.out.isEmpty()) << text(r.out);
        ASSERT_FALSE(r.err.isEmpty());
        // A usage error ends with the pointer to the help.
        if (c.message) {
            // When the last line points to the help, the message is the one before it: of three
            // lines, index 1. value() gives an empty string if there is no such line, so the
            // comparison fails without a crash.
            const QString last = r.err.back().startsWith(QStringLiteral("Try "))
                                     ? r.err.value(r.err.size() - 2)
                                     : r.err.back();
            EXPECT_EQ(last.toStdString(), c.message);
        }
    }
    EXPECT_TRUE(mp4_files(lib.out).isEmpty());
}

TEST(CliProgram, ListEncodersTestsThisMachinesGraphicsEncodersAndSaysWhyNone) {
    // This machine's ffmpeg lists NVENC, Quick Sync and VAAPI but has no
    // chip for them.
    const QString cache = cwtest::new_temp_dir(QStringLiteral("cache"));
    // A fresh cache folder keeps verdicts from earlier runs out of this one, and both runs below
    // share it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CLIPWEAVE_CACHE_DIR"), cache);
    const CliRun r = run_cli(args_of({"--list-encoders"}), {}, env);
    EXPECT_EQ(r.exit_code, 0) << text(r.err);
    // Five lines: the heading, one for each of the three encoders, and the summary for auto.
    ASSERT_EQ(r.out.size(), 5) << text(r.out);
    EXPECT_TRUE(r.out[0].startsWith(QStringLiteral("[编码器] 检测硬件编码：用 ffmpeg ")));
    // This reason is fixed because NVENC loads that library at run time. For the other two
    // encoders the test accepts whatever reason follows the opening bracket.
    EXPECT_EQ(r.out[1], QStringLiteral("[编码器] h264_nvenc：不可用（Cannot load libcuda.so.1）"));
    EXPECT_TRUE(r.out[2].startsWith(QStringLiteral("[编码器] h264_qsv：不可用（")));
    EXPECT_TRUE(r.out[3].startsWith(QStringLiteral("[编码器] h264_vaapi：不可用（")));
    EXPECT_TRUE(
        r.out[4].startsWith(QStringLiteral("[编码器] 自动（auto）：没有可用的硬件编码器（")));
    EXPECT_TRUE(r.out[4].endsWith(QStringLiteral("），使用 x264。")));
    // The verdicts are kept beside the probe cache for the runs after it.
    EXPECT_TRUE(QFileInfo::exists(cache + QStringLiteral("/hw-encoders.json")));

    // A run that names the encoder does not start, and says why.
    const ClipLibrary lib({{"a0"}});
    const CliRun run =
        run_cli(args_of({"--encoder", "nvenc", "--out"}) << lib.out << lib.folders, {}, env);
    // The name is valid, so this is a failed run with code 1. An unknown name such as "cuda" is a
    // usage error with code 2.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.contains(
        QStringLiteral("[致命错误] 所选编码器 h264_nvenc 在本机不可用：Cannot load libcuda.so.1。"
                       "请改选 x264 或 auto；更换显卡或驱动后，用“检测硬件编码”"
                       "（--list-encoders）重新检测。")))
        << text(run.out);
    EXPECT_TRUE(mp4_files(lib.out).isEmpty());
}

TEST(CliProgram, ScanPrintsTheLogThenTheLibraryAsJson) {
    const ClipLibrary lib({QStringList{"a0", "a1"}});
    // A folder name with a blank and a "%2", which a clip path takes into its
    // staging copy and the log line must keep as it is.
    const QString odd = lib.root + QStringLiteral("/b 100%2");
    cwtest::copy_clip(odd + QStringLiteral("/b0.mp4"));
    const CliRun r =
        run_cli(lib.folders + QStringList{odd} + args_of({"--scan", "--out"}) << lib.out);
    ASSERT_EQ(r.exit_code, 0) << text(r.err);
    // indexOf() on a list compares whole lines, so the JSON starts at the first line that is
    // nothing but an opening brace. The position must be above 0, which proves that log lines come
    // before it.
    const qsizetype json_start = r.out.indexOf(QStringLiteral("{"));
    ASSERT_GT(json_start, 0) << text(r.out);
    const QStringList log_lines = r.out.mid(0, json_start);
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(r.out.mid(json_start).join(u'\n').toUtf8(), &error);
    // Everything from the brace to the end of stdout must parse, so a log line printed after the
    // JSON would fail here.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text(r.out);
    const QJsonArray groups = doc.object().value("groups").toArray();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].toObject().value("key").toString().toStdString(),
              lib.folders[0].toStdString());
    const QJsonArray clips = groups[0].toObject().value("clips").toArray();
    ASSERT_EQ(clips.size(), 2);
    const QJsonObject a1 = clips[1].toObject();
    EXPECT_EQ(a1.value("path").toString().toStdString(),
              (lib.folders[0] + QStringLiteral("/a1.mp4")).toStdString());
    // The id is checked by its length alone, and the duration below with a tolerance, since
    // encoded clips do not end exactly on the second.
    EXPECT_EQ(a1.value("uid").toString().size(), 16);
    EXPECT_NEAR(a1.value("duration").toDouble(), 1.0, 0.05);
    // The log comes first, as the window would show it.
    EXPECT_TRUE(log_lines[0].startsWith(QStringLiteral("使用 ffmpeg: ")));
    EXPECT_TRUE(
        log_lines.contains(QStringLiteral("[扫描] ") + odd + QStringLiteral(" -> 1 个视频")))
        << text(r.out);
    // A staged clip has two paths: "original" is the user's file, while "path" is the staged one
    // whose name starts with src_.
    const QJsonObject b0 = groups[1].toObject().value("clips").toArray()[0].toObject();
    EXPECT_EQ(b0.value("original").toString().toStdString(),
              (odd + QStringLiteral("/b0.mp4")).toStdString());
    EXPECT_TRUE(QFileInfo(b0.value("path").toString()).fileName().startsWith("src_"));
}

TEST(CliProgram, EstimatePrintsItsFramingLinesAndResult) {
    const ClipLibrary lib({QStringList{"a0", "a1"}});
    {
        SCOPED_TRACE("a result");
        // Strict dedupe uses each clip once, so a folder of two clips gives two outputs of the
        // five asked for, and the third is the first that cannot be made.
        const CliRun r = run_cli(lib.folders + args_of({"--estimate", "--folder-dedupe", "strict",
                                                        "--output-count", "5", "--out"})
                                 << lib.out);
        EXPECT_EQ(r.exit_code, 0) << text(r.err);
        ASSERT_GE(r.out.size(), 3);
        // The estimate opens with a rule of 48 dashes and its own start line, and its result is
        // the last line of stdout.
        EXPECT_EQ(r.out[0].toStdString(), std::string(48, '-'));
        EXPECT_EQ(r.out[1].toStdString(), "[预估] 开始模拟，不输出视频文件…");
        EXPECT_EQ(r.out.back().toStdString(),
                  "[预估] 按当前设置，预计最多可生成：2 个 |  | "
                  "第 3 条开始无法再生成不重复片单（素材耗尽或重选上限）。");
        // The engine's own lines come in between.
        EXPECT_TRUE(r.out.contains(QStringLiteral("[错误] 素材耗尽（严格不重复）。")));
        EXPECT_TRUE(mp4_files(lib.out).isEmpty());
    }
    {
        SCOPED_TRACE("tasks that cannot be prepared");
        // This audio folder exists but is empty, so the settings are accepted and preparing the
        // tasks fails with code 1. A folder that does not exist is refused earlier with code 2, as
        // the test of bad settings shows.
        const QString empty_audio = cwtest::new_temp_dir(QStringLiteral("no_audio"));
        const CliRun r = run_cli(lib.folders + args_of({"--estimate", "--unique-composition",
                                                        "--audio-batch", "--audio-dir"})
                                 << empty_audio << QStringLiteral("--out") << lib.out);
        EXPECT_EQ(r.exit_code, 1);
        ASSERT_FALSE(r.out.isEmpty());
        EXPECT_EQ(r.out.back().toStdString(), "[预估失败] 任务准备失败，请检查素材或音频设置。");
    }
}

TEST(CliProgram, AMissingToolIsOneFatalLineBeforeAnythingIsMade) {
    const QString root = cwtest::new_temp_dir(QStringLiteral("no_tools"));
    cwtest::copy_clip(root + QStringLiteral("/素材/a.mp4"));
    // No ffmpeg anywhere: an empty PATH, and a current folder without one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set to an empty string rather than removed, since a missing PATH may make a lookup fall back
    // on a default one.
    env.insert(QStringLiteral("PATH"), QString());
    for (const QStringList& mode : {QStringList{}, QStringList{QStringLiteral("--scan")},
                                    QStringList{QStringLiteral("--estimate")}}) {
        SCOPED_TRACE(mode.join(u' ').toStdString());
        // The run starts in root because the current folder is searched as well, and the test's
        // own folder could hold an ffmpeg.
        const CliRun r = run_cli(QStringList{root + QStringLiteral("/素材")} + mode, root, env);
        EXPECT_EQ(r.exit_code, 1);
        // One line in all three modes: no scan log, no estimate frame and no summary may come with
        // it.
        ASSERT_EQ(r.out.size(), 1) << r.out.join(u'\n').toStdString();
        const QString program_dir = QFileInfo(cli_path()).absolutePath();
        // The message names the places searched, below the program's folder (%1) and the current
        // one (%2). The two-argument arg() fills both in one pass, so a percent sign inside the
        // first path is not replaced by the second.
        EXPECT_EQ(r.out[0],
                  QStringLiteral("[致命错误] 找不到 ffmpeg 和 ffprobe（查找过：%1/ffmpeg；"
                                 "%1/ffmpeg/bin；%2/ffmpeg；%2/ffmpeg/bin；%2）")
                      .arg(program_dir, root));
        // Nothing was scanned, staged or made, beside the library or in it.
        EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("素材")});
        // Hidden entries are listed too, so a state folder or a lock left inside the library would
        // show.
        EXPECT_EQ(QDir(root + QStringLiteral("/素材"))
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("a.mp4")});
    }
}

TEST(CliProgram, AnErrorThatEndsTheRunIsFatal) {
    const QString empty = cwtest::new_temp_dir(QStringLiteral("no_video"));
    // The folder is not empty: it holds a file that is no video, so the failure comes from finding
    // no clip and not from a missing folder.
    cwtest::write_file(empty + QStringLiteral("/notes.txt"), "no clips here\n");
    const CliRun r = run_cli({empty, QStringLiteral("--out"), empty + QStringLiteral("/out")});
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_FALSE(r.out.isEmpty());
    // A normal run puts the fatal line on stdout, where its log goes, and leaves just the short
    // final status on stderr.
    EXPECT_EQ(r.out.back().toStdString(), "[致命错误] 所有文件夹中都没有可用视频。");
    ASSERT_FALSE(r.err.isEmpty());
    EXPECT_EQ(r.err.back().toStdString(), "错误");

    // A scan reports the same failure as a bare message on stderr.
    const CliRun scan =
        run_cli({empty, QStringLiteral("--scan"), QStringLiteral("--out"), empty + "/out"});
    EXPECT_EQ(scan.exit_code, 1);
    ASSERT_FALSE(scan.err.isEmpty());
    EXPECT_EQ(scan.err.back().toStdString(), "所有文件夹中都没有可用视频。");
}

TEST(CliProgram, RunsIntoARelativeOutputFolder) {
    const ClipLibrary lib({{"a0"}, {"b0"}});
    // The folders and the output are given relative to the library's root, which is the child's
    // working folder, so the child has to resolve them against its own current folder.
    const CliRun r = run_cli(args_of({"G0", "G1", "--out", "out", "--preset", "ultrafast",
                                      "--enable-duration", "--target-sec", "1.5"}),
                             lib.root);
    EXPECT_EQ(r.exit_code, 0) << text(r.out);
    EXPECT_EQ(text(mp4_files(lib.out)), "output_001.mp4");
    ASSERT_FALSE(r.out.isEmpty());
    // The finished path is printed in absolute form although "out" was typed.
    EXPECT_TRUE(r.out.contains(QStringLiteral("[完成] 输出：") + lib.out +
                               QStringLiteral("/output_001.mp4")));
    EXPECT_EQ(r.out.back().toStdString(), "[汇总] 成功 1 个，失败 0 个，跳过 0 个");
    // stderr is not a terminal here: one plain status line per change.
    EXPECT_EQ(text(r.err), text({"开始生成…", "准备生成（共 1 条）…", "生成中 1/1：正在整理片单…",
                                 "生成中 1/1：正在合成视频…", "生成中 1/1：正在收尾…",
                                 "生成中 1/1：已完成 output_001.mp4", "完成"}));
}

TEST(CliProgram, AuditListsTheMostAlikePairsAndWritesEveryPair) {
    const ClipLibrary lib({{"a0", "a1"}, {"b0"}}, {.seconds = 1});
    // Two outputs are made first, so the audit finds a manifest with known fingerprints to read.
    const CliRun made = run_cli(
        lib.folders + args_of({"--out", "out", "--preset", "ultrafast", "--output-count", "2"}),
        lib.root);
    ASSERT_EQ(made.exit_code, 0) << text(made.out);
    EXPECT_TRUE(made.out.contains("[相似度] 与 output_001.mp4 最接近：1.00")) << text(made.out);
    // A video the manifest does not know is fingerprinted from its picture.
    cwtest::copy_clip(lib.out + "/其他.mp4",
                      {.seconds = 1, .audio = false, .picture = QStringLiteral("smptebars")});

    const CliRun r = run_cli(args_of({"--audit", "out"}), lib.root);
    EXPECT_EQ(r.exit_code, 0) << text(r.err);
    // One progress line means that just the added file was decoded; the two made outputs did not
    // need it.
    EXPECT_EQ(text(r.err), "计算画面指纹：其他.mp4");
    // Three videos give 3 * 2 / 2 = 3 pairs.
    EXPECT_TRUE(r.out.contains("[审计] 输出 3 个（其中 1 个由画面重新计算指纹），共 3 对。"))
        << text(r.out);
    EXPECT_TRUE(r.out.contains("  1.00  output_001.mp4 ↔ output_002.mp4")) << text(r.out);
    // The first three bytes, the length of a UTF-8 byte order mark, are dropped so that the
    // heading can be compared exactly. Rows end in CR LF, and the empty piece after the last one
    // is skipped.
    const QStringList rows =
        QString::fromUtf8(read_all(lib.out + "/clipweave-similarity.csv").mid(3))
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The heading and three pairs. The file has four decimals where the printed list has two.
    ASSERT_EQ(rows.size(), 4) << text(rows);
    EXPECT_EQ(rows[0], "文件A,文件B,相似度");
    EXPECT_EQ(rows[1], "output_001.mp4,output_002.mp4,1.0000");
    // The remaining two pairs both contain the added file; which comes first is left open.
    EXPECT_TRUE(rows[2].contains("其他.mp4") && rows[3].contains("其他.mp4")) << text(rows);

    const CliRun missing = run_cli(args_of({"--audit", "nowhere"}), lib.root);
    // A folder that is not there is an error in the arguments, with code 2, and its path is shown
    // in absolute form.
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(text(missing.err), ("找不到文件夹：" + lib.root + "/nowhere").toStdString());
}

TEST(CliProgram, CtrlCStopsTheRunAndCleansUp) {
    const ClipLibrary lib({{"a0", "a1"}, {"b0"}});
    // Declared before the process, so it is destroyed after it: when an assertion fails, QProcess
    // ends the program first and then the gate opens for commands still held.
    const GatedFfmpeg ffmpeg;
    QProcess p;
    p.setProcessEnvironment(ffmpeg.env);
    p.start(cli_path(), lib.folders + args_of({"--out"})
                            << lib.out
                            << args_of({"--preset", "ultrafast", "--output-count", "3"}));
    ASSERT_TRUE(p.waitForStarted(30000));

    // Each log line arrives as it is written, while the run goes on.
    const QString first_task = QStringLiteral("[任务] 输出 1/3  | 总进度 1/3");
    QByteArray out;
    bool seen = false;
    // Reading takes the bytes out of the process, so they are gathered in `out`. A line that has
    // half arrived does not match, as the comparison is with whole lines; the loop also ends if
    // the program does.
    while (!seen && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        out += p.readAllStandardOutput();
        seen = split_lines(out).contains(first_task);
    }
    ASSERT_TRUE(seen) << "the task line did not arrive while the run was going";
    // The signal lands while the first output's render is held.
    ASSERT_TRUE(ffmpeg.wait_until_held(p)) << out.toStdString();
    // The signal goes to the program's id alone, not to its process group, so ffmpeg does not get
    // it directly as it could from a terminal.
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGINT), 0);
    // The first Ctrl-C lets the running command finish: once the stop is
    // announced, the held command goes on.
    QByteArray err;
    // Waiting for the announcement before opening the gate fixes the order. Otherwise the render
    // could finish before the program had noticed the signal.
    while (!err.contains("请求停止…") && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        err += p.readAllStandardError();
    }
    ffmpeg.open();
    p.waitForFinished(-1);
    out += p.readAllStandardOutput();
    err += p.readAllStandardError();

    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // 130 is 128 + 2, the shell's number for SIGINT. The program has to return it by a normal exit
    // rather than die of the signal.
    EXPECT_EQ(p.exitCode(), 130);
    const QStringList lines = cwtest::program_lines(split_lines(out));
    // Needed before taking the last three lines. The summary's counts add up to the three outputs
    // asked for: none made, none failed, two skipped and one stopped.
    ASSERT_GE(lines.size(), 3);
    // The output the stop ended counts as stopped, not failed.
    EXPECT_EQ(text(lines.mid(lines.size() - 3)),
              text({"已停止。", "[清理] 已删除临时目录",
                    "[汇总] 成功 0 个，失败 0 个，跳过 2 个，已停止 1 个"}));
    EXPECT_FALSE(out.contains("[失败]"));
    EXPECT_EQ(split_lines(err).back().toStdString(), "已停止");
    // Both work folders must be gone, and the next check covers files left beside them.
    EXPECT_FALSE(QFileInfo::exists(lib.out + QStringLiteral("/~merge_work")));
    EXPECT_FALSE(QFileInfo::exists(lib.out + QStringLiteral("/~ascii_tmp")));
    EXPECT_EQ(text(unfinished_files(lib.out)), "");
    // Looks at the held commands with their children, so a shell or an ffmpeg that outlived the
    // program would be named.
    EXPECT_EQ(ffmpeg.left_running(), QStringList());
}

TEST(CliProgram, ASecondCtrlCOrSigtermEndsTheRunningChild) {
    // The render is held and never let go: only the second Ctrl-C or SIGTERM
    // can end the run. ffprobe stays the real one, later on the path.
    const ClipLibrary lib({{"a0"}});
    // One gate serves both passes and stays closed through them; it opens when the object is
    // destroyed at the end of the test.
    const GatedFfmpeg ffmpeg;

    for (const bool term : {false, true}) {
        SCOPED_TRACE(term ? "SIGTERM" : "second Ctrl-C");
        QProcess p;
        p.setProcessEnvironment(ffmpeg.env);
        p.start(cli_path(), lib.folders + args_of({"--out"}) << lib.out);
        ASSERT_TRUE(p.waitForStarted(30000));
        // Files of the commands held in the first pass are still in the folder, so the second pass
        // must wait for the count to grow. wait_until_held() would return at once there.
        const int held_before = ffmpeg.held().size();
        while (ffmpeg.held().size() == held_before && p.state() == QProcess::Running)
            p.waitForFinished(50);
        ASSERT_GT(ffmpeg.held().size(), held_before) << p.readAllStandardOutput().toStdString();

        ASSERT_EQ(::kill(pid_t(p.processId()), term ? SIGTERM : SIGINT), 0);
        // The first request waits for the child; the announcement shows it arrived.
        QByteArray err;
        // The loop also ends when the program does, so a SIGTERM pass that finishes quickly does
        // not hang here.
        while (!err.contains("请求停止…") && p.state() == QProcess::Running) {
            p.waitForReadyRead(200);
            err += p.readAllStandardError();
        }
        // Ctrl-C has to be sent twice, and the second one must follow the announcement or the two
        // could merge into one. SIGTERM ends the child with a single signal.
        if (!term) {
            ASSERT_TRUE(err.contains("请求停止…"));
            ASSERT_EQ(::kill(pid_t(p.processId()), SIGINT), 0);
        }
        // waitForFinished() returns false for a process that has already ended, hence the state
        // test first. The 60 s limit matters because the held command would otherwise keep a
        // failed stop waiting for ever.
        ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(60000))
            << "the child was not ended";
        const QByteArray out = p.readAllStandardOutput();

        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        // 143 is 128 + 15 for SIGTERM, and 130 is 128 + 2 for SIGINT.
        EXPECT_EQ(p.exitCode(), term ? 143 : 130);
        const QStringList lines = cwtest::program_lines(split_lines(out));
        // The only output was ended by the stop: no failure line anywhere.
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(text(lines.mid(lines.size() - 3)),
                  text({"已停止。", "[清理] 已删除临时目录",
                        "[汇总] 成功 0 个，失败 0 个，跳过 0 个，已停止 1 个"}));
        EXPECT_FALSE(out.contains("[失败]") || out.contains("[错误]"));
        // The second pass uses the same output folder, so the first must leave it clean for both
        // to start alike.
        EXPECT_EQ(text(unfinished_files(lib.out)), "");
        EXPECT_EQ(ffmpeg.left_running(), QStringList());
    }
}

TEST(CliProgram, AKilledRunLeavesNoFileUnderAFinalNameAndTheNextRunCleansUp) {
    // The join runs the real ffmpeg to its end and then hangs, so the kill
    // surely lands while the join's output is still the run's work in hand.
    const ClipLibrary lib({{"a0"}, {"b0"}});
    const QString bin = cwtest::new_temp_dir(QStringLiteral("slow_join_bin"));
    const QString real = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    ASSERT_FALSE(real.isEmpty());
    // The script passes its arguments to the real ffmpeg and keeps the exit code. For a command
    // containing "-f concat" it then becomes a long sleep instead of returning; other commands
    // return the code at once.
    cwtest::write_file(bin + QStringLiteral("/ffmpeg"),
                       ("#!/bin/sh\n\"" + real +
                        "\" \"$@\"; rc=$?\n"
                        "case \"$*\" in *\"-f concat\"*) exec sleep 600;; esac\nexit $rc\n")
                           .toUtf8());
    QFile::setPermissions(bin + QStringLiteral("/ffmpeg"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The script's folder goes first on the path, so ffmpeg is found there, while ffprobe is still
    // found further on.
    env.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));

    QProcess p;
    p.setProcessEnvironment(env);
    p.start(cli_path(), lib.folders + args_of({"--out"})
                            << lib.out << args_of({"--preset", "ultrafast"}));
    ASSERT_TRUE(p.waitForStarted(30000));
    QByteArray out;
    bool joining = false;
    while (!joining && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        out += p.readAllStandardOutput();
        // The logged command must start with the script's folder, which proves that the program
        // picked the script and not the real tool.
        for (const QString& l : split_lines(out))
            joining = joining || (l.startsWith(QStringLiteral("CMD> ") + bin) &&
                                  l.contains(QStringLiteral("-f concat")));
    }
    ASSERT_TRUE(joining) << out.toStdString();
    // The join's file is there, under its temporary name only.
    const auto partials = [&] {
        return QDir(lib.out).entryList({QStringLiteral(".partial-*.mp4")},
                                       QDir::Files | QDir::Hidden);
    };
    // The command line is logged before ffmpeg has created its file, so the file is polled for,
    // with a limit of 60 s.
    QDeadlineTimer give_up(60000);
    while (partials().isEmpty() && p.state() == QProcess::Running && !give_up.hasExpired())
        p.waitForFinished(100);
    ASSERT_EQ(partials().size(), 1);
    // SIGKILL cannot be caught, so the program gets no chance to clean up; what is on the disk now
    // is what a crash would leave.
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGKILL), 0);
    p.waitForFinished(-1);
    EXPECT_TRUE(mp4_files(lib.out).isEmpty());
    // The killed run's lock on the folder is left behind; the next run takes
    // it over, as its process is gone.
    EXPECT_TRUE(QFileInfo::exists(lib.out + QStringLiteral("/.clipweave-run.lock")));

    // This run uses the ordinary environment and so the real ffmpeg. It must take over the lock,
    // use the first output name and remove the partial file and work folder of the killed run.
    const CliRun next =
        run_cli(lib.folders + args_of({"--out"}) << lib.out << args_of({"--preset", "ultrafast"}));
    EXPECT_EQ(next.exit_code, 0) << text(next.out);
    EXPECT_EQ(text(mp4_files(lib.out)), "output_001.mp4");
    EXPECT_TRUE(partials().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(lib.out + QStringLiteral("/~merge_work")));
}

namespace {

// Every entry under `dir` with its size, hidden ones included.
QStringList tree_of(const QString& dir) {
    QStringList entries;
    // A folder that is missing gets a marker, so it does not compare equal to one that exists and
    // is empty.
    if (!QFileInfo(dir).isDir())
        return {QStringLiteral("<missing>")};
    // With an error code, failing to open the folder gives an empty listing in place of an
    // exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.toStdString(), ec))
        entries << QString::fromStdString(e.path().string()) + QStringLiteral(" ") +
                       QString::number(e.is_regular_file() ? e.file_size() : -1);
    // The iterator's order is unspecified, and two listings can be compared only when sorted.
    // Entries other than regular files carry the size -1.
    entries.sort();
    return entries;
}

}  // namespace

TEST(CliProgram, ScanAndEstimateLeaveTheOutputFolderAsItWas) {
    const ClipLibrary lib({QStringList{"a0", "a1"}, QStringList{"b0"}});
    // A clip that needs a staging link, and audio that the estimate stages too.
    cwtest::copy_clip(lib.folders[1] + QStringLiteral("/海边 (2).mp4"));
    const QString audio = cwtest::make_audio(lib.root + QStringLiteral("/歌.mp3"), 1.0);
    // A temporary folder of its own lets the test see whether the staging files put there are
    // removed again.
    const QString tmp = cwtest::new_temp_dir("tmpdir");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp);

    const QString existing = lib.root + QStringLiteral("/existing out");
    cwtest::write_file(existing + QStringLiteral("/keep.txt"), "mine");
    // A work folder with the program's usual name is already there, empty; a scan or an estimate
    // must not clear it away.
    QDir().mkpath(existing + QStringLiteral("/~ascii_tmp"));
    // Damaged history: the estimate names it and leaves it exactly as it is.
    const QString pos_index = existing + QStringLiteral("/.dedupe_state/pos_index.json");
    const QString seen = existing + QStringLiteral("/.dedupe_state/seen_compositions.json");
    cwtest::write_file(pos_index, R"({"0:deadbeef": 7})");
    cwtest::write_file(seen, "[[");
    // Neither the folder nor its parent exists, so creating just the parent would show as well.
    const QString absent = lib.root + QStringLiteral("/absent/out");
    const QStringList estimate = args_of({"--estimate", "--unique-composition", "--cross-run",
                                          "--use-audio", "--enable-duration", "--audio-path"})
                                 << audio;
    for (const QString& out_dir : {existing, absent}) {
        // Taken once for both modes, so the estimate is compared with the state before the scan
        // too.
        const QStringList before = tree_of(out_dir);
        for (const QStringList& mode : {args_of({"--scan"}), estimate}) {
            const CliRun r = run_cli(lib.folders + mode + QStringList{"--out", out_dir}, {}, env);
            const std::string what = (mode[0] + u' ' + out_dir).toStdString();
            EXPECT_EQ(r.exit_code, 0) << what << text(r.err) << text(r.out);
            // The number 0004 fits the clip's place after a0, a1 and b0, and the line proves that
            // staging really took place in both modes.
            EXPECT_TRUE(r.out.contains(QStringLiteral("[兼容] 海边 (2).mp4 → src_0004.mp4")))
                << what << text(r.out);
            EXPECT_EQ(tree_of(out_dir), before) << what;
            if (out_dir == existing) {
                EXPECT_EQ(read_all(pos_index), R"({"0:deadbeef": 7})");
                EXPECT_EQ(read_all(seen), "[[");
                if (mode == estimate) {
                    // One warning for each of the two damaged files.
                    EXPECT_EQ(r.out.filter(QStringLiteral("[警告] 去重状态文件已损坏：")).size(), 2)
                        << text(r.out);
                }
            }
            EXPECT_EQ(tree_of(lib.root + QStringLiteral("/absent")).value(0), "<missing>");
            // The staging folder lives under TMPDIR and must be gone when the program ends.
            EXPECT_TRUE(QDir(tmp).isEmpty()) << what << text(tree_of(tmp));
        }
    }
    // The clips themselves are untouched by the staging links' removal.
    EXPECT_TRUE(QFileInfo(lib.folders[1] + QStringLiteral("/海边 (2).mp4")).size() > 0);
}

TEST(CliProgram, ParallelScansMatchAScanOfOneClipAfterAnotherAndShareOneCache) {
    // Clips of different kinds and lengths, so that results landing at the
    // wrong clip would show; one needs staging.
    const QString root = cwtest::new_temp_dir("pscan");
    const QStringList folders{root + QStringLiteral("/a"), root + QStringLiteral("/b")};
    cwtest::copy_clip(folders[0] + QStringLiteral("/1.mp4"), {.seconds = 0.5});
    cwtest::copy_clip(folders[0] + QStringLiteral("/2.mp4"), {.seconds = 1.5});
    cwtest::copy_clip(folders[0] + QStringLiteral("/3.mp4"), {.audio = false});
    cwtest::copy_clip(folders[0] + QStringLiteral("/4.mov"), {.rotate = 90});
    cwtest::copy_clip(folders[1] + QStringLiteral("/5 海.mp4"), {.seconds = 2.0});
    cwtest::copy_clip(folders[1] + QStringLiteral("/6.mp4"), {.rate = "30000/1001"});
    cwtest::write_file(folders[1] + QStringLiteral("/7.mkv"), "not a video");
    const QStringList args = folders + args_of({"--scan", "--out"})
                             << root + QStringLiteral("/out");

    // Each scan stages into its own temporary folder.
    const auto stdout_of = [](const CliRun& r) {
        // The random part of the staging folder's name becomes a fixed one, so the output of
        // separate runs can be compared as text.
        return r.out.join(u'\n').replace(QRegularExpression(QStringLiteral("clipweave-\\w+/")),
                                         QStringLiteral("clipweave-X/"));
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The reference uses one worker and no cache, so neither the order in which probes finish nor
    // a stored result can affect it.
    env.insert(QStringLiteral("CLIPWEAVE_PROBE_WORKERS"), QStringLiteral("1"));
    const CliRun one_by_one = run_cli(args + args_of({"--no-probe-cache"}), {}, env);
    ASSERT_EQ(one_by_one.exit_code, 0) << text(one_by_one.err);
    const QString expected = stdout_of(one_by_one);
    // The reference itself measured every clip.
    const QJsonObject library =
        QJsonDocument::fromJson(expected.mid(expected.indexOf(u'{')).toUtf8()).object();
    const QJsonArray groups = library.value("groups").toArray();
    ASSERT_EQ(groups.size(), 2) << expected.toStdString();
    const auto duration = [&](int g, int j) {
        return groups[g].toObject().value("clips").toArray()[j].toObject().value("duration");
    };
    // The three lengths differ by far more than the tolerance, so results swapped between these
    // clips would be noticed.
    EXPECT_NEAR(duration(0, 0).toDouble(), 0.5, 0.05);
    EXPECT_NEAR(duration(0, 1).toDouble(), 1.5, 0.05);
    EXPECT_NEAR(duration(1, 0).toDouble(), 2.0, 0.05);
    // The file that is no video is named and left out of the library.
    EXPECT_EQ(groups[1].toObject().value("clips").toArray().size(), 2);
    EXPECT_TRUE(expected.contains(QStringLiteral("[警告] 无法读取，不是可用的视频，已跳过：") +
                                  folders[1] + QStringLiteral("/7.mkv")));

    // Two programs at once on one empty cache, then one on the warm cache.
    const QString cache = cwtest::new_temp_dir("pscan-cache");
    // Held by pointer because a QProcess can be neither copied nor moved into the vector.
    std::vector<std::unique_ptr<QProcess>> both;
    for (const char* workers : {"2", "8"}) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("CLIPWEAVE_CACHE_DIR"), cache);
        e.insert(QStringLiteral("CLIPWEAVE_PROBE_WORKERS"), QString::fromLatin1(workers));
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(e);
        // Both programs are started before either is waited for, so they fill the empty cache side
        // by side, with 2 and 8 workers.
        p->start(cli_path(), args);
        both.push_back(std::move(p));
    }
    for (auto& p : both) {
        ASSERT_TRUE(p->waitForFinished(-1));
        CliRun r;
        r.exit_code = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        r.out = split_lines(p->readAllStandardOutput());
        r.err = split_lines(p->readAllStandardError());
        EXPECT_EQ(r.exit_code, 0) << text(r.err);
        // The whole text is compared, so the log lines must come in clip order as well, whichever
        // probe finished first.
        EXPECT_EQ(stdout_of(r).toStdString(), expected.toStdString());
    }
    QProcessEnvironment warm = QProcessEnvironment::systemEnvironment();
    warm.insert(QStringLiteral("CLIPWEAVE_CACHE_DIR"), cache);
    const CliRun again = run_cli(args, {}, warm);
    EXPECT_EQ(again.exit_code, 0) << text(again.err);
    EXPECT_EQ(stdout_of(again).toStdString(), expected.toStdString());
    // Two writers at once must not make the cache look damaged; a file set aside under a .damaged-
    // name would show that.
    EXPECT_TRUE(QDir(cache).entryList({QStringLiteral("*.damaged-*")}).isEmpty());

    // A cache overwritten with noise: one warning, the same library.
    QByteArray noise(8192, '\0');
    // The bytes follow a formula, so each run of the test writes the same ones: 13, then (7919 +
    // 13) % 251 = 151, and so on.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    // SQLite's side files go first, so that leftover log pages are not combined with the
    // overwritten database.
    QFile::remove(cache + QStringLiteral("/probe-cache.sqlite-wal"));
    QFile::remove(cache + QStringLiteral("/probe-cache.sqlite-shm"));
    cwtest::write_file(cache + QStringLiteral("/probe-cache.sqlite"), noise);
    const CliRun damaged = run_cli(args, {}, warm);
    EXPECT_EQ(damaged.exit_code, 0) << text(damaged.err);
    QStringList lines = damaged.out;
    const QStringList warnings = lines.filter(QStringLiteral("[警告] 探测缓存已损坏"));
    EXPECT_EQ(warnings.size(), 1) << text(lines);
    // Without the one warning, the log and the library must equal the reference again: a broken
    // cache costs time but changes no result.
    lines.removeAll(warnings.value(0));
    EXPECT_EQ(stdout_of({0, lines, {}}).toStdString(), expected.toStdString());
    // The broken file is set aside under another name, once, and not deleted.
    EXPECT_EQ(QDir(cache).entryList({QStringLiteral("*.damaged-*")}).size(), 1);
}

namespace {

// A 1 s clip made with explicit ffmpeg arguments for what the shared fixtures
// cannot express (odd sizes, other sample rates, front index).
void make_custom_clip(const QString& path, const QStringList& video_args,
                      const QStringList& audio_input, double seconds = 1.0) {
    QStringList args{"-v",
                     "error",
                     "-y",
                     "-f",
                     "lavfi",
                     "-i",
                     QStringLiteral("testsrc=size=160x120:rate=30:duration=%1").arg(seconds)};
    // The list goes right after -i, so its first element is the lavfi source; an empty list gives
    // a clip without sound.
    if (!audio_input.isEmpty())
        args << "-f"
             << "lavfi"
             << "-i" << audio_input;
    // Placed after the inputs, the caller's arguments act on the output file, such as a scale
    // filter or a pixel format.
    args << video_args << "-c:v"
         << "libx264"
         << "-preset"
         << "ultrafast";
    if (!audio_input.isEmpty())
        args << "-c:a"
             << "aac"
             << "-shortest";
    // The index goes to the front of the file, so a clip cut at its end can still be opened and
    // promises its full length.
    args << "-movflags"
         << "+faststart" << path;
    QString out;
    // An ASSERT returns from this helper alone; the test is marked as failed, but its caller goes
    // on.
    ASSERT_EQ(cwtest::run(QStringLiteral("ffmpeg"), args, &out), 0) << out.toStdString();
}

// The loudest sample of one channel of `path` from `from_sec` on, in dB
// (about -91 for silence).
double max_volume_db(const QString& path, int channel, double from_sec) {
    QString out;
    // Seeking before -i skips to from_sec. The pan filter keeps the one channel, counted from 0,
    // and volumedetect reports its peak while the result goes to the null muxer.
    cwtest::run(QStringLiteral("ffmpeg"),
                {"-ss", QString::number(from_sec), "-i", path, "-af",
                 QStringLiteral("pan=mono|c0=c%1,volumedetect").arg(channel), "-f", "null", "-"},
                &out);
    const QRegularExpression re(QStringLiteral("max_volume: (-?[0-9.]+|-inf) dB"));
    const auto m = re.match(out);
    // With no report, or with a peak of minus infinity, the result is -200, which fails a "louder
    // than" check.
    return m.hasMatch() && m.captured(1) != QStringLiteral("-inf") ? m.captured(1).toDouble()
                                                                   : -200.0;
}

// The two output options drop the section wrapper and the key, so the text is the bare value, such
// as "2" for channels. `stream` is an ffprobe specifier like "a:0".
QString stream_field(const QString& path, const QString& stream, const QString& field) {
    QString out;
    cwtest::run(QStringLiteral("ffprobe"),
                {"-v", "error", "-select_streams", stream, "-show_entries", "stream=" + field,
                 "-of", "default=nw=1:nk=1", path},
                &out);
    return out.trimmed();
}

}  // namespace

TEST(CliProgram, DamagedInputsAreReportedNeverPassedOffAsOutputs) {
    const struct Case {
        const char* name;
        // Fills the two folders G0 and G1.
        std::function<void(const QString& g0, const QString& g1)> make;
        // Added after the common arguments of the run below; an empty list keeps the default
        // strategy.
        QStringList extra_args;
        int exit_code;
        QStringList files;
        // A line the log must hold (prefix match).
        QString line;
        std::function<void(const QString& out)> check;
    } cases[] = {
        {"truncated clip: the index promises 3.5 s, the data stops early",
         [](const QString& g0, const QString& g1) {
             const QString clip = g0 + QStringLiteral("/cut.mp4");
             make_custom_clip(clip, {}, {QStringLiteral("sine=duration=3.5")}, 3.5);
             QFile f(clip);
             // Keeps the first fifth of the file. The index at its front survives and still
             // announces 3.5 s, but most of the picture data is gone.
             ASSERT_TRUE(f.resize(f.size() / 5));
             cwtest::copy_clip(g1 + QStringLiteral("/b.mp4"));
         },
         {},
         0,
         {"output_001.mp4"},
         QStringLiteral("[警告] 文件不完整（画面只读到 "),
         {}},
        {"an audio-only .mp4 among the clips",
         [](const QString& g0, const QString& g1) {
             // The container matches the name, but there is no picture stream in it, so the name
             // alone cannot reveal the problem.
             cwtest::make_audio(g0 + QStringLiteral("/voice.mp4"), 1.0);
             cwtest::copy_clip(g1 + QStringLiteral("/b.mp4"));
         },
         {},
         0,
         {"output_001.mp4"},
         QStringLiteral("[警告] 只有声音没有画面，已跳过："),
         {}},
        {"44.1 kHz after 48 kHz is not joined by stream copy",
         [](const QString& g0, const QString& g1) {
             // The two clips differ in their sample rate alone, which must be enough to turn down
             // a join by stream copy.
             make_custom_clip(g0 + QStringLiteral("/a.mp4"), {},
                              {QStringLiteral("sine=sample_rate=48000:duration=1")});
             make_custom_clip(g1 + QStringLiteral("/b.mp4"), {},
                              {QStringLiteral("sine=sample_rate=44100:duration=1")});
         },
         {"--strategy", "fast_concat"},
         0,
         {"output_001.mp4"},
         QStringLiteral("[提示] 素材规格不一致，自动从“快速拼接”切换到“兼容拼接（统一规格）”。"),
         [](const QString& out) {
             const cwtest::Probe p = cwtest::probe(out + QStringLiteral("/output_001.mp4"));
             // Both lengths are optionals and are read below. The ASSERT leaves just this lambda.
             ASSERT_TRUE(p.audio_duration && p.video_duration);
             EXPECT_NEAR(*p.audio_duration, *p.video_duration, 0.1);
             EXPECT_NEAR(*p.video_duration, 2.0, 0.1);
         }},
        {"mono after a clip without sound plays on both channels",
         [](const QString& g0, const QString& g1) {
             // The silent clip comes first, so the track of silence added to it must not set a
             // layout in which the mono sound after it fills one side.
             cwtest::copy_clip(g0 + QStringLiteral("/silent.mp4"), {.audio = false});
             cwtest::copy_clip(g1 + QStringLiteral("/mono.mp4"));
         },
         {},
         0,
         {"output_001.mp4"},
         QStringLiteral("[拼接] part_001.mp4 无音频轨，自动补静音轨后再拼接"),
         [](const QString& out) {
             const QString file = out + QStringLiteral("/output_001.mp4");
             EXPECT_EQ(stream_field(file, "a:0", "channels"), "2");
             // Channel 1 is the second one, and 1.2 s lies within the second clip, which starts at
             // about 1 s. The limit of -40 dB is far above the -91 dB of silence.
             EXPECT_GT(max_volume_db(file, 1, 1.2), -40.0);
         }},
        {"odd first-clip size is rounded down to even",
         [](const QString& g0, const QString& g1) {
             // The pixel format is 4:4:4 because x264 refuses odd sizes with 4:2:0 colour. The
             // size 321x241 must come out as 320x240.
             make_custom_clip(g0 + QStringLiteral("/odd.mp4"),
                              {"-vf", "scale=321:241", "-pix_fmt", "yuv444p"},
                              {QStringLiteral("sine=duration=1")});
             cwtest::copy_clip(g1 + QStringLiteral("/b.mp4"));
         },
         {},
         0,
         {"output_001.mp4"},
         QStringLiteral("[规格] 320x240 @ 30.0fps"),
         [](const QString& out) {
             const cwtest::Probe p = cwtest::probe(out + QStringLiteral("/output_001.mp4"));
             EXPECT_EQ(std::pair(p.width, p.height), std::pair(320, 240));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so that no clip or output of one reaches the next and each
        // starts at output_001.mp4.
        const QString root = cwtest::new_temp_dir(QStringLiteral("damaged"));
        const QString g0 = root + QStringLiteral("/G0");
        const QString g1 = root + QStringLiteral("/G1");
        QDir().mkpath(g0);
        QDir().mkpath(g1);
        c.make(g0, g1);
        const QString out = root + QStringLiteral("/out");
        const CliRun r =
            run_cli(QStringList{g0, g1, "--out", out, "--preset", "ultrafast"} + c.extra_args);
        EXPECT_EQ(r.exit_code, c.exit_code) << text(cwtest::program_lines(r.out));
        EXPECT_EQ(text(mp4_files(out)), text(c.files));
        // Hidden files would be partial outputs or a lock that the run did not remove.
        EXPECT_TRUE(
            QDir(out).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden).isEmpty());
        bool found = false;
        // Matched by prefix, as the rest of the line holds paths or measured seconds.
        for (const QString& l : r.out)
            found = found || l.startsWith(c.line);
        EXPECT_TRUE(found) << c.line.toStdString() << "\n" << text(cwtest::program_lines(r.out));
        ASSERT_FALSE(r.out.isEmpty());
        // One output is asked for by default, so what was not made is the one failure: with one
        // file in the list the summary reads 1 and 0.
        const long long made = c.files.size();
        EXPECT_EQ(
            r.out.back(),
            QStringLiteral("[汇总] 成功 %1 个，失败 %2 个，跳过 0 个").arg(made).arg(1 - made));
        if (c.check)
            c.check(out);
    }
}

TEST(CliProgram, DamagedFilesStayOutOfEveryPlanInEveryStrategy) {
    // One folder of good clips, one of files that are no clips: sound alone,
    // a still image named like a video, a copy cut short at the end (its
    // index promises more) and one missing its front (its header gone).
    const QString root = cwtest::new_temp_dir(QStringLiteral("defects"));
    const QString good = root + QStringLiteral("/good"), bad = root + QStringLiteral("/bad");
    cwtest::copy_clip(good + QStringLiteral("/a0.mp4"));
    cwtest::copy_clip(good + QStringLiteral("/a1.mp4"));
    cwtest::make_audio(bad + QStringLiteral("/voice.mp4"), 1.0);
    // The image2 muxer is forced, so the file holds a single image in spite of its name.
    ASSERT_EQ(cwtest::run("ffmpeg",
                          {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120",
                           "-frames:v", "1", "-f", "image2", bad + QStringLiteral("/still.mp4")}),
              0);
    make_custom_clip(bad + QStringLiteral("/cut end.mp4"), {}, {QStringLiteral("sine")}, 2.0);
    {
        QFile f(bad + QStringLiteral("/cut end.mp4"));
        // Keeps 60 % of a 2 s clip whose index is at the front, so it opens and then ends early.
        ASSERT_TRUE(f.resize(f.size() * 6 / 10));
    }
    {
        // The whole copy lies in the root, outside both scanned folders, so it is not picked up as
        // a clip itself.
        const QString whole =
            cwtest::copy_clip(root + QStringLiteral("/whole.mp4"), {.seconds = 2});
        QFile in(whole), out(bad + QStringLiteral("/cut front.mp4"));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        const QByteArray bytes = in.readAll();
        // Drops the first 30 % of the bytes, and the header with them.
        out.write(bytes.mid(bytes.size() * 3 / 10));
    }
    // Listed in the order of the file names: cut end, cut front, still, voice. The first is cut
    // before the measured seconds, and its end is checked separately below.
    const QStringList warnings{
        QStringLiteral("[警告] 文件不完整（画面只读到 "),
        QStringLiteral("[警告] 无法读取，不是可用的视频，已跳过：%1/cut front.mp4").arg(bad),
        QStringLiteral("[警告] 只有一张静止图片，不是视频，已跳过：%1/still.mp4").arg(bad),
        QStringLiteral("[警告] 只有声音没有画面，已跳过：%1/voice.mp4").arg(bad),
    };
    for (const char* strategy : {"fast_concat", "transcode_concat", "single_pass"}) {
        SCOPED_TRACE(strategy);
        // Each strategy writes into a folder of its own, so output numbers start at 001 each time.
        const QString out = root + QStringLiteral("/out_") + QString::fromLatin1(strategy);
        const CliRun r = run_cli({good, bad, "--out", out, "--preset", "ultrafast", "--strategy",
                                  QString::fromLatin1(strategy), "--output-count", "2"});
        EXPECT_EQ(r.exit_code, 0) << text(cwtest::program_lines(r.out));
        QStringList seen;
        for (const QString& line : r.out)
            if (line.startsWith(QStringLiteral("[警告]")))
                seen << line;
        // The sizes must agree before the loop uses one index for both lists; a fifth warning
        // would fail here.
        ASSERT_EQ(seen.size(), warnings.size()) << text(seen);
        for (qsizetype i = 0; i < seen.size(); ++i)
            EXPECT_TRUE(seen[i].startsWith(warnings[i])) << seen[i].toStdString();
        EXPECT_TRUE(seen[0].endsWith(QStringLiteral("已跳过：%1/cut end.mp4").arg(bad)));
        // No command of the run reads a file of the damaged folder.
        for (const QString& line : r.out) {
            if (line.startsWith(QStringLiteral("CMD> "))) {
                EXPECT_FALSE(line.contains(bad)) << line.toStdString();
            }
        }
        EXPECT_EQ(text(mp4_files(out)), "output_001.mp4\noutput_002.mp4");
        for (const QString& name : mp4_files(out)) {
            const cwtest::Probe p = cwtest::probe(out + u'/' + name);
            ASSERT_TRUE(p.video_duration);
            // A plan takes one clip from each folder that has one, so each output is a single 1 s
            // clip. Anything added from the damaged folder would make it longer.
            EXPECT_NEAR(*p.video_duration, 1.0, 0.05) << name.toStdString();
        }
    }
}

TEST(CliProgram, ARunTouchesOnlyItsOwnFilesAndAnyNameThatFitsIsWritten) {
    // Batch outputs named after an audio file whose name takes 246 of the
    // 255 bytes a name may have, into a folder that already holds the user's
    // files, some of them named like this program's intermediate files.
    const ClipLibrary lib({{"a0"}, {"b0"}});
    const QString stem = QString(82, u'长');
    // 82 characters of three bytes each make 246. With ".mp4" the final name takes 250 bytes, so a
    // temporary name made by adding a prefix such as ".partial-" would pass 255.
    ASSERT_EQ(stem.toUtf8().size(), 246);
    const QString music = lib.root + QStringLiteral("/music");
    cwtest::make_audio(music + u'/' + stem + QStringLiteral(".m4a"), 1.0);
    const QStringList users{"holiday.mp4", "holiday.fixed.mp4", "song.mp4", "song.with_audio.mp4",
                            ".partial-notes.mp4"};
    // Each file holds its own name, so the last loop can tell whether its content was replaced.
    for (const QString& name : users)
        cwtest::write_file(lib.out + u'/' + name, name.toUtf8());

    const CliRun r = run_cli(lib.folders + QStringList{"--out", lib.out, "--preset", "ultrafast",
                                                       "--audio-batch", "--audio-dir", music});
    EXPECT_EQ(r.exit_code, 0) << text(cwtest::program_lines(r.out));
    const QString made = stem + QStringLiteral(".mp4");
    EXPECT_TRUE(QFileInfo::exists(lib.out + u'/' + made));
    QStringList expected = users;
    // Beside the user's files the run may add exactly two: the output and the manifest.
    expected << made << QStringLiteral("clipweave-manifest.jsonl");
    expected.sort();
    // Hidden files are included, since one of the user's files starts with a dot and a leftover
    // partial file would too.
    QStringList all = QDir(lib.out).entryList(QDir::Files | QDir::Hidden);
    all.sort();
    EXPECT_EQ(text(all), text(expected));
    for (const QString& name : users)
        EXPECT_EQ(read_all(lib.out + u'/' + name), name.toUtf8()) << name.toStdString();
}

TEST(CliProgram, HistoryThatCannotBeSavedIsSaidAndGivesExitCode3) {
    cwtest::TinyFileSystem disk;
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const ClipLibrary lib({{"a0", "a1"}, {"b0"}});
    disk.fill();
    // One page is left for the run's lock on the folder: a folder that takes
    // no file at all refuses the run before it starts; this one fills up
    // once the run is under way.
    ASSERT_TRUE(QFile::resize(disk.path() + QStringLiteral("/filler"),
                              QFileInfo(disk.path() + QStringLiteral("/filler")).size() - 4096));
    // The videos go to an ordinary folder and only the history goes to the full disk, so the
    // output succeeds while saving the history fails.
    const CliRun r =
        run_cli(lib.folders + QStringList{"--out", lib.out, "--preset", "ultrafast", "--strategy",
                                          "fast_concat", "--unique-composition", "--cross-run",
                                          "--state-dir", disk.path()});
    EXPECT_EQ(r.exit_code, 3) << text(cwtest::program_lines(r.out));
    EXPECT_EQ(text(mp4_files(lib.out)), "output_001.mp4");
    // A single warning covers the history, although three files could not be written.
    EXPECT_EQ(r.out.filter(QStringLiteral("[警告] 去重历史无法写入")).size(), 1);
    EXPECT_EQ(r.out.back(), QStringLiteral("[汇总] 成功 1 个，失败 0 个，跳过 0 个"));
    // No state file may exist under its final name, as an empty or half-written one would be read
    // by the next run.
    for (const char* name : {"seen_compositions.json", "pos_index.json", "folder_state.json"})
        EXPECT_FALSE(QFileInfo::exists(disk.path() + u'/' + QLatin1String(name))) << name;
}

TEST(CliProgram, AFullDiskLeavesNoPartialOutputAndExitCode3) {
    // Three clips a folder: the rotation's third output is no repeat of the
    // first, which the run would skip.
    const ClipLibrary lib({{"a0", "a1", "a2"}, {"b0", "b1", "b2"}});
    const QString mnt = cwtest::new_temp_dir(QStringLiteral("small_disk"));
    if (cwtest::run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=3m", "tmpfs", mnt}) != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    // Unmounts on each way out of the test, a failed assertion included. It is declared after the
    // mount succeeded, so a skipped test unmounts nothing.
    struct Unmount {
        QString dir;
        ~Unmount() { cwtest::run(QStringLiteral("umount"), {dir}); }
    } unmount{mnt};

    // The disk fills up just before the second output's join: a real ffmpeg
    // then meets a real "No space left on device".
    const QString bin = cwtest::new_temp_dir(QStringLiteral("filling_bin"));
    const QString real = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    ASSERT_FALSE(real.isEmpty());
    const QString counter = bin + QStringLiteral("/joins");
    // The script counts the joins in a file, as each call is a new process. The first join stores
    // 1 and runs as usual; from the second on, dd first writes zeros until the small disk is full.
    // In each case the real ffmpeg then takes the script's place.
    cwtest::write_file(bin + QStringLiteral("/ffmpeg"),
                       ("#!/bin/sh\ncase \"$*\" in *\"-f concat\"*)\n  n=$(cat '" + counter +
                        "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + counter +
                        "'\n  [ $n -ge 2 ] && dd if=/dev/zero of='" + mnt +
                        "/filler' bs=64k 2>/dev/null;;\nesac\nexec \"" + real + "\" \"$@\"\n")
                           .toUtf8());
    QFile::setPermissions(bin + QStringLiteral("/ffmpeg"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));

    // The output folder is on the 3 MB disk, while the clips, the script and its counter are
    // elsewhere and stay usable when it is full.
    const QString out = mnt + QStringLiteral("/out");
    const CliRun r = run_cli(
        lib.folders + QStringList{"--out", out, "--preset", "ultrafast", "--output-count", "3"}, {},
        env);
    // Code 3 stands although one output was made; a history that cannot be saved gives the same
    // code above.
    EXPECT_EQ(r.exit_code, 3) << text(cwtest::program_lines(r.out));
    EXPECT_EQ(text(mp4_files(out)), "output_001.mp4");
    EXPECT_TRUE(QDir(out).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden).isEmpty());
    ASSERT_FALSE(r.out.isEmpty());
    // Once the disk is full, the second and the third output both fail, and 1 + 2 accounts for the
    // three asked for. The first stays as it was.
    EXPECT_EQ(r.out.back().toStdString(), "[汇总] 成功 1 个，失败 2 个，跳过 0 个");
}
