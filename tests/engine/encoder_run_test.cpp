// The run's encoder: which one a setting comes to on each system, "auto" on
// this machine (no graphics chip), a named encoder that cannot work, and
// whole runs through a fake ffmpeg whose NVENC works (as libx264) or breaks
// down, so every strategy's commands and the move to the CPU can be seen.

#include "engine/encoder_choice.h"
#include "engine/folder_assembler.h"
#include "engine/planner.h"
#include "engine/source_library.h"
#include "support/fake_ffmpeg.h"
#include "support/fixtures.h"
#include "support/run_harness.h"
#include "support/scope_guards.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>

using namespace cw;
using cwtest::ClipLibrary;
using cwtest::text;

namespace {

// Lets the table below write a verdict in one line. The reason and the device default to empty, as
// with a working or stopped encoder that has nothing to report, and the braces fill EncoderProof
// in the order encoder, verdict, reason, device.
EncoderProof proof(VideoEncoder e, ProofVerdict v, const QString& reason = {},
                   const QString& device = {}) {
    return {e, v, reason, device};
}

// The choice is a function of the setting, the system and the verdicts, so Windows and macOS cases
// run here too and no ffmpeg is started. Each case hands choose_encoder ready-made verdicts and
// compares all four parts of its answer.
TEST(EncoderChoiceRules, SettingSystemAndVerdictsGiveTheEncoder) {
    // This reason comes back word for word in the refusal expected for a named nvenc, so changing
    // it here means changing that text as well.
    const auto nvenc_fails =
        proof(VideoEncoder::Nvenc, ProofVerdict::Fails, "Cannot load nvcuda.dll");
    const auto qsv_works = proof(VideoEncoder::Qsv, ProofVerdict::Works);
    // The one proof with a device. Its case checks that the render node found while testing
    // travels on into the choice; everywhere else the device must stay empty.
    const auto vaapi_works =
        proof(VideoEncoder::Vaapi, ProofVerdict::Works, {}, "/dev/dri/renderD128");
    const struct {
        const char* setting;
        HostOs os;
        // Verdicts in the order the encoders were tried. They may end early: the first auto case
        // stops at QSV, which works, and has no verdict for AMF or MF. An empty list means that
        // nothing was there to try or that the setting needs no trial.
        std::vector<EncoderProof> proofs;
        // X264 is also expected where the run is refused or was stopped, so this value alone does
        // not say that x264 was chosen; read it together with the lines and the refusal.
        VideoEncoder encoder;
        QString device;
        // The complete log lines, in order. An empty list is a check too: plain x264, a named
        // encoder that works and a stopped test must add nothing to the log.
        QStringList lines;
        // An empty pair of braces in this place gives no refusal at all, not an empty text. With a
        // value, the run must not start and the text is what the user gets to read.
        std::optional<QString> refusal;
    } cases[] = {
        {"x264", HostOs::Linux, {}, VideoEncoder::X264, {}, {}, {}},
        {"auto",
         HostOs::Windows,
         {nvenc_fails, qsv_works},
         VideoEncoder::Qsv,
         {},
         {"[编码器] 自动（auto）：使用 h264_qsv。"},
         {}},
        {"auto",
         HostOs::Linux,
         {proof(VideoEncoder::Nvenc, ProofVerdict::Fails, "Cannot load libcuda.so.1"),
          proof(VideoEncoder::Qsv, ProofVerdict::Hangs, "试编码 10 秒内未完成"), vaapi_works},
         VideoEncoder::Vaapi,
         "/dev/dri/renderD128",
         {"[编码器] 自动（auto）：使用 h264_vaapi。"},
         {}},
        // A session limit is no proof that the encoder works.
        {"auto",
         HostOs::Windows,
         {proof(VideoEncoder::Nvenc, ProofVerdict::SessionLimit, "OpenEncodeSessionEx failed"),
          proof(VideoEncoder::Qsv, ProofVerdict::Fails, "unsupported (-3)"),
          proof(VideoEncoder::Amf, ProofVerdict::Fails, "DLL amfrt64.dll failed to open"),
          proof(VideoEncoder::Mf, ProofVerdict::Fails, "could not find any MFT")},
         VideoEncoder::X264,
         {},
         {"[编码器] 自动（auto）：没有可用的硬件编码器（h264_nvenc：OpenEncodeSessionEx failed；"
          "h264_qsv：unsupported (-3)；h264_amf：DLL amfrt64.dll failed to open；h264_mf：could "
          "not find any MFT），使用 x264。"},
         {}},
        {"auto",
         HostOs::Other,
         {},
         VideoEncoder::X264,
         {},
         {"[编码器] 自动（auto）：本系统 上没有可试的硬件编码器，使用 x264。"},
         {}},
        // Stopped while testing: the run ends without a word on encoders.
        {"nvenc",
         HostOs::Linux,
         {proof(VideoEncoder::Nvenc, ProofVerdict::Stopped)},
         VideoEncoder::X264,
         {},
         {},
         {}},
        {"auto",
         HostOs::Linux,
         {nvenc_fails, proof(VideoEncoder::Qsv, ProofVerdict::Stopped)},
         VideoEncoder::X264,
         {},
         {},
         {}},
        {"videotoolbox",
         HostOs::MacOs,
         {proof(VideoEncoder::VideoToolbox, ProofVerdict::Works)},
         VideoEncoder::VideoToolbox,
         {},
         {},
         {}},
        // Named and at the session limit: used; the outputs it fails go to
        // the CPU one by one.
        {"nvenc",
         HostOs::Windows,
         {proof(VideoEncoder::Nvenc, ProofVerdict::SessionLimit, "OpenEncodeSessionEx failed")},
         VideoEncoder::Nvenc,
         {},
         {"[编码器] h264_nvenc 检测时编码会话已满，仍按所选使用；失败的输出改用 CPU 编码。"},
         {}},
        {"nvenc",
         HostOs::Windows,
         {nvenc_fails},
         VideoEncoder::X264,
         {},
         {},
         "所选编码器 h264_nvenc 在本机不可用：Cannot load nvcuda.dll。请改选 x264 或 auto；"
         "更换显卡或驱动后，用“检测硬件编码”（--list-encoders）重新检测。"},
        {"amf",
         HostOs::Linux,
         {},
         VideoEncoder::X264,
         {},
         {},
         "编码器 amf（h264_amf）不适用于 Linux；可选：auto、x264、nvenc、qsv、vaapi。"},
        {"videotoolbox",
         HostOs::Windows,
         {},
         VideoEncoder::X264,
         {},
         {},
         "编码器 videotoolbox（h264_videotoolbox）不适用于 Windows；可选：auto、x264、nvenc、qsv、"
         "amf、mf。"},
    };
    for (const auto& c : cases) {
        // Several cases share a setting, so the trace names the system as well.
        SCOPED_TRACE(std::string(c.setting) + " on " + host_os_name(c.os).toStdString());
        const EncoderChoice choice = choose_encoder(QString::fromLatin1(c.setting), c.os, c.proofs);
        // Compared through the codec names that go into ffmpeg's commands, such as h264_qsv, so a
        // failure shows a name.
        EXPECT_EQ(encoder_codec(choice.encoder), encoder_codec(c.encoder));
        EXPECT_EQ(choice.device, c.device);
        EXPECT_EQ(choice.lines, c.lines);
        // Two optionals are equal when both are empty or both hold the same text, so an unexpected
        // refusal fails here just as a missing one does.
        EXPECT_EQ(choice.refusal, c.refusal);
    }
    // Which encoders get a trial encode: none for x264, the system's whole list for auto (on
    // Windows the four that the session-limit case gives verdicts for), just the named one
    // otherwise. A name foreign to the system gets none, which is why the amf case on Linux has no
    // proofs and is still refused.
    EXPECT_TRUE(encoders_to_survey("x264", HostOs::Windows).empty());
    EXPECT_EQ(encoders_to_survey("auto", HostOs::Windows).size(), 4u);
    EXPECT_EQ(encoders_to_survey("mf", HostOs::Windows),
              std::vector<VideoEncoder>{VideoEncoder::Mf});
    EXPECT_TRUE(encoders_to_survey("mf", HostOs::Linux).empty());
}

// Verdicts and probes in an empty cache folder of the test's own.
struct FreshCacheDir {
    // Declared before the guard, whose initializer reads it: members are set up in the order they
    // are declared, and the other way round the guard would use a string not yet built.
    const QString dir = cwtest::new_temp_dir("cache");
    // Holds for the life of this object, so a test creates it ahead of its runs. Runs inside one
    // test then share one cache, while verdicts from other tests or from the user's own cache stay
    // out.
    const cwtest::EnvGuard env{"CLIPWEAVE_CACHE_DIR", dir.toUtf8()};
};

// One run's log and how it ended, with ways to cut the log into the parts the tests compare.
// Nothing clears the log or the error, so every run gets an object of its own; a second run in the
// same object would add to the first one's lines.
struct RecordedRun {
    cwtest::LogCapture logs;
    std::optional<QString> error;  // a run that could not start

    void run(const ClipLibrary& lib, const QString& out, const Options& opt,
             const QString& ffmpeg = {}) {
        // Covers the constructor as well as build_all. A RunError is kept for the test to inspect;
        // an exception of another kind passes through and fails the test.
        try {
            FolderAssembler fa(lib.folders, out, opt, logs.fn(), std::make_shared<StopEvent>());
            // The program is swapped before build_all, so that the trial encodes and the outputs
            // both go through the fake. An empty path keeps the library's own setting.
            if (!ffmpeg.isEmpty())
                fa.library().ffmpeg = ffmpeg;
            fa.build_all();
        } catch (const RunError& e) {
            // The messages hold Chinese text in UTF-8, so they are decoded as such before being
            // compared.
            error = QString::fromUtf8(e.what());
        }
    }
    // Program lines before the start line.
    QStringList setup_lines() const {
        // Stops at the start line, which keeps later encoder lines out. For a run refused before
        // that line, the loop goes to the end of the log and returns all the encoder lines there
        // are.
        QStringList out;
        for (const QString& l : cwtest::program_lines(logs.lines())) {
            if (l.startsWith(QStringLiteral("[开始]")))
                break;
            if (l.startsWith(QStringLiteral("[编码器]")))
                out << l;
        }
        return out;
    }
    // Empty when the log has no start line; the refusal test relies on this to show that the run
    // never began.
    QString start_line() const {
        for (const QString& l : logs.lines())
            if (l.startsWith(QStringLiteral("[开始]")))
                return l;
        return {};
    }
    // Every line of output `n` (1-based), its commands included.
    QStringList block(int n) const {
        QStringList b;
        // Counts the separators met so far. What comes before the first one is block 0, the lines
        // after the second belong to block(2), and the separators themselves are left out. The
        // cleanup line ends the search, so the last output's block does not take in the end of the
        // run. A number past the last output gives an empty list.
        int seen = 0;
        for (const QString& l : logs.lines()) {
            if (l == cwtest::separator_line())
                ++seen;
            else if (l.startsWith(QStringLiteral("[清理]")))
                break;
            else if (seen == n)
                b << l;
        }
        return b;
    }
    // The commands with the output folder and the numbers of the temporary
    // output names (which differ from one run to the next) left out.
    QStringList commands(const QString& out_dir) const {
        // For example, ".partial-0a1b2c3d-12-1" becomes ".partial-N". With that and the folder
        // replaced by OUT, two runs into different folders give equal texts if their commands are
        // the same.
        static const QRegularExpression partial(QStringLiteral(R"(\.partial-[0-9a-f]{8}-\d+-\d+)"));
        QStringList c;
        // The captured line is const and replace() works in place, hence the copy.
        for (const QString& l : logs.starting_with(QStringLiteral("CMD> ")))
            c << QString(l)
                     .replace(out_dir, QStringLiteral("OUT"))
                     .replace(partial, QStringLiteral(".partial-N"));
        return c;
    }
};

// The preset and the quality are tied to the literal arguments further down: ultrafast appears
// there as p1 and 23 as both -cq and -crf. Changing either here means changing as_x264 and the
// expected NVENC arguments too.
Options quick_options() {
    Options opt = default_options();
    opt.preset = QStringLiteral("ultrafast");
    // What libx264 does when the fake's NVENC drops its own options.
    opt.crf = 23;
    return opt;
}

// Sorted by name, so the result can be compared with a plain list. A folder that does not exist
// gives an empty one.
QStringList mp4_files(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name);
}

TEST(EncoderRun, AutoOnThisMachineTakesX264AndSaysWhy) {
    const FreshCacheDir cache;
    const ClipLibrary lib({{"a0"}, {"b0"}});
    Options opt = quick_options();
    opt.encoder = QStringLiteral("auto");
    RecordedRun first;
    first.run(lib, lib.out, opt);
    ASSERT_FALSE(first.error) << first.error->toStdString();
    const QStringList setup = first.setup_lines();
    // The heading, one line for each of the three encoders tried on Linux, and the choice. A fatal
    // check, because the lines are read by index from here on.
    ASSERT_EQ(setup.size(), 5) << text(setup);
    EXPECT_TRUE(setup[0].startsWith(QStringLiteral("[编码器] 检测硬件编码：用 ffmpeg ")));
    EXPECT_EQ(setup[1], QStringLiteral("[编码器] h264_nvenc：不可用（Cannot load libcuda.so.1）"));
    EXPECT_TRUE(setup[2].startsWith(QStringLiteral("[编码器] h264_qsv：不可用（")));
    EXPECT_TRUE(setup[3].startsWith(QStringLiteral("[编码器] h264_vaapi：不可用（")));
    // The closing line repeats the reasons in the order tried. NVENC's is checked in full; those
    // of QSV and VAAPI are left open between this start and the end checked next.
    EXPECT_TRUE(setup[4].startsWith(QStringLiteral(
        "[编码器] 自动（auto）：没有可用的硬件编码器（h264_nvenc：Cannot load libcuda.so.1；")));
    EXPECT_TRUE(setup[4].endsWith(QStringLiteral("），使用 x264。")));
    EXPECT_TRUE(first.start_line().endsWith(QStringLiteral(" | 编码器: x264")));
    EXPECT_EQ(mp4_files(lib.out), QStringList{"output_001.mp4"});
    // No logged command may name a hardware codec, which covers the trial encodes as well as the
    // output itself.
    for (const QString& cmd : first.commands(lib.out))
        EXPECT_FALSE(cmd.contains(QStringLiteral("h264_"))) << cmd.toStdString();

    // The next run keeps the verdicts of the graphics encoders that were
    // tested; the render node is looked for again (it costs nothing).
    RecordedRun second;
    second.run(lib, lib.out, opt);
    const QStringList again = second.setup_lines();
    // A lower bound, not five: how many lines a run with kept verdicts writes is left open, and
    // the first and last are what is read.
    ASSERT_GE(again.size(), 2);
    EXPECT_TRUE(again[0].contains(QStringLiteral("沿用检测结果")));
    for (const QString& l : again)
        EXPECT_FALSE(l.contains(QStringLiteral("逐个试编码"))) << l.toStdString();
    // The same closing line, reasons included, so the cache has to keep the text of a failure and
    // not just the verdict.
    EXPECT_EQ(again.back(), setup.back());
    EXPECT_EQ(mp4_files(lib.out), (QStringList{"output_001.mp4", "output_002.mp4"}));
}

TEST(EncoderRun, ANamedEncoderThatCannotWorkHereStopsTheRunBeforeItStarts) {
    const FreshCacheDir cache;
    const ClipLibrary lib({{"a0"}, {"b0"}});
    // Two ways to be refused: nvenc belongs to this system and fails its trial encode, while
    // videotoolbox is turned down by the system's list alone.
    const struct {
        const char* setting;
        QString refusal;
    } cases[] = {
        {"nvenc", QStringLiteral("所选编码器 h264_nvenc 在本机不可用：Cannot load libcuda.so.1。"
                                 "请改选 x264 或 auto；更换显卡或驱动后，用“检测硬件编码”"
                                 "（--list-encoders）重新检测。")},
        {"videotoolbox", QStringLiteral("编码器 videotoolbox（h264_videotoolbox）不适用于 Linux；"
                                        "可选：auto、x264、nvenc、qsv、vaapi。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        Options opt = quick_options();
        opt.encoder = QString::fromLatin1(c.setting);
        RecordedRun r;
        r.run(lib, lib.out, opt);
        // Fatal, since the next line reads the text out of the optional.
        ASSERT_TRUE(r.error);
        EXPECT_EQ(*r.error, c.refusal);
        EXPECT_TRUE(r.start_line().isEmpty());
        // Nothing made, no working folder left, no silent x264 output.
        EXPECT_EQ(QDir(lib.out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{});
    }
}

// `cmd` with NVENC's arguments for the quick options put back as x264's.
QString as_x264(QString cmd) {
    // Replaces the whole run of arguments or nothing. If a command has another preset, quality or
    // order, its h264_nvenc stays in the text and the comparison with the x264 run fails. The -b:v
    // 0 has no counterpart on the x264 side and simply goes.
    return cmd.replace(QStringLiteral("-c:v h264_nvenc -preset p1 -rc vbr -cq 23 -b:v 0"),
                       QStringLiteral("-c:v libx264 -preset ultrafast -crf 23"));
}

// Makes the same output twice, with x264 and with the fake NVENC, and expects the two runs to
// differ in the encoder's arguments alone. Both use the same clips, options and script, and each
// writes into a new folder, so both start from the same state.
TEST(EncoderRun, EveryStrategyEncodesWithTheWorkingGraphicsEncoder) {
    const FreshCacheDir cache;
    const ClipLibrary lib({{"a0", "a1"}, {"b0"}});
    const QString audio = cwtest::make_audio(cwtest::new_temp_dir() + "/song.m4a", 1.5);
    const QString dir = cwtest::new_temp_dir("fake");
    // Its path goes into the wrapper below. The exec there hands the remaining commands on with
    // their arguments untouched, and ffmpeg's exit code comes back as it is.
    const cwtest::FakeFfmpeg nvenc = cwtest::fake_nvenc_ffmpeg(dir);
    // The same ffmpeg, but it will not copy the picture when the chosen
    // audio goes in, so that step encodes too.
    const QString no_copy =
        cwtest::write_script(dir + "/ffmpeg-no-copy",
                             QStringLiteral("#!/bin/sh\ncase \"$*\" in *\"-map 1:a:0 -c:v copy\"*) "
                                            "echo 'copy refused' >&2; exit 1;; esac\n"
                                            "exec '%1' \"$@\"\n")
                                 .arg(nvenc.path));
    const struct {
        const char* what;
        std::function<void(Options&)> set;
        // Goes into the environment variable set in the loop: 6 lets the single pass decode these
        // clips inside one command, 0 makes it use decoder children.
        int graph_clips;  // how the single pass decodes
        // In the first case 5 is three segments, the compatibility pass and the step that adds the
        // audio, which has to encode because the wrapper refuses its copy. A single pass encodes
        // once, however it decodes.
        int encodes;      // commands that encode pictures
    } cases[] = {
        {"three segments (the last cut to the audio), the compatibility pass and the audio "
         "re-encoded",
         [&](Options& o) {
             o.use_audio = true;
             o.audio_path = audio;
         },
         6, 5},
        {"crossfades", [](Options& o) { o.enable_xfade = true; }, 6, 4},
        {"single pass in one command with the chosen audio",
         [&](Options& o) {
             o.strategy = QStringLiteral("single_pass");
             o.use_audio = true;
             o.audio_path = audio;
         },
         6, 1},
        {"single pass fed by decoder children",
         [](Options& o) { o.strategy = QStringLiteral("single_pass"); }, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const cwtest::EnvGuard graph("CLIPWEAVE_SINGLE_PASS_GRAPH_CLIPS",
                                     QByteArray::number(c.graph_clips));
        Options opt = quick_options();
        c.set(opt);
        const QString x264_out = cwtest::new_temp_dir("x264") + "/out";
        const QString nvenc_out = cwtest::new_temp_dir("nvenc") + "/out";
        RecordedRun x264;
        x264.run(lib, x264_out, opt, no_copy);
        // The one option that changes between the two runs.
        opt.encoder = QStringLiteral("nvenc");
        RecordedRun hw;
        hw.run(lib, nvenc_out, opt, no_copy);
        ASSERT_FALSE(hw.error) << hw.error->toStdString();
        EXPECT_TRUE(hw.start_line().endsWith(QStringLiteral(" | 编码器: h264_nvenc")));
        EXPECT_EQ(mp4_files(nvenc_out), QStringList{"output_001.mp4"});

        // Every encode of pictures went to NVENC, with the user's quality
        // and speed in its terms...
        const QStringList hw_cmds = hw.commands(nvenc_out);
        int encodes = 0;
        for (const QString& cmd : hw_cmds) {
            EXPECT_FALSE(cmd.contains(QStringLiteral("libx264"))) << cmd.toStdString();
            // Adds one for a command with exactly these arguments. As libx264 is ruled out just
            // above, an encode that went to NVENC with other settings would show as a count that
            // is too low.
            encodes +=
                int(cmd.contains(QStringLiteral("-c:v h264_nvenc -preset p1 -rc vbr -cq 23 "
                                                "-b:v 0 -pix_fmt yuv420p")));
        }
        EXPECT_EQ(encodes, c.encodes);
        // ...and nothing else of the run changed: the same commands with
        // x264's arguments, the same log after the start line.
        QStringList back;
        for (const QString& cmd : hw_cmds)
            back << as_x264(cmd);
        EXPECT_EQ(text(back), text(x264.commands(x264_out)));
        // Cuts the log up to and including the start line, since the lines before it tell of the
        // encoder test and the start line itself names the encoder. A log without a start line
        // comes out empty, and the second isEmpty check keeps removeFirst off an empty list.
        auto after_start = [](const RecordedRun& r, const QString& out) {
            QStringList lines = cwtest::program_lines(r.logs.lines());
            while (!lines.isEmpty() && !lines.front().startsWith(QStringLiteral("[开始]")))
                lines.removeFirst();
            if (!lines.isEmpty())
                lines.removeFirst();
            return lines.join(u'\n').replace(out, QStringLiteral("OUT"));
        };
        EXPECT_EQ(after_start(hw, nvenc_out).toStdString(),
                  after_start(x264, x264_out).toStdString());
    }
}

// Three outputs, because the run gives NVENC up after two failures: the first two each try it and
// fall back, and the third shows that it is no longer tried.
TEST(EncoderRun, AFailingGraphicsEncoderHandsItsOutputsToTheCpu) {
    const FreshCacheDir cache;
    const ClipLibrary lib({{"a0", "a1", "a2"}, {"b0", "b1", "b2"}});
    // The second argument makes the fake break down during the run, though its trial encode still
    // passes.
    const cwtest::FakeFfmpeg fake = cwtest::fake_nvenc_ffmpeg(cwtest::new_temp_dir("fake"), true);
    Options opt = quick_options();
    opt.encoder = QStringLiteral("nvenc");
    opt.output_count = 3;
    RecordedRun r;
    r.run(lib, lib.out, opt, fake.path);
    ASSERT_FALSE(r.error) << r.error->toStdString();
    // The test encode passed, so the run starts on NVENC.
    EXPECT_TRUE(r.start_line().endsWith(QStringLiteral(" | 编码器: h264_nvenc")));
    EXPECT_EQ(mp4_files(lib.out),
              (QStringList{"output_001.mp4", "output_002.mp4", "output_003.mp4"}));

    // A full session gets its own wording in front of ffmpeg's message; the other failure below
    // shows ffmpeg's message alone.
    const QString session_limit = QStringLiteral(
        "[提示] 硬件编码失败（编码会话已满：OpenEncodeSessionEx failed: out of memory (10): (no "
        "details)），本条改用 CPU 编码。");
    const QString broken = QStringLiteral(
        "[提示] 硬件编码失败（EncodePicture failed!: generic error (20)），本条改用 CPU 编码。");
    // Both kinds of failure count towards the 2: here one is a full session and the other a broken
    // encode.
    const QString given_up =
        QStringLiteral("[提示] 硬件编码本次运行已失败 2 次，余下的输出都用 CPU 编码（x264）。");
    const auto tagged = [&](int n) { return cwtest::program_lines(r.block(n)); };
    // Counts the commands of output n that contain a text. Given a bare codec name it finds
    // attempts, failed ones included.
    const auto encodes_with = [&](int n, const QString& codec) {
        int count = 0;
        for (const QString& l : r.block(n))
            count += int(l.startsWith(QStringLiteral("CMD> ")) && l.contains(codec));
        return count;
    };
    // Output 1: the session limit, named as such; output 2: the broken
    // encoder, after which the run gives NVENC up. Each is made on the CPU.
    EXPECT_TRUE(tagged(1).contains(session_limit)) << text(tagged(1));
    EXPECT_TRUE(tagged(2).contains(broken)) << text(tagged(2));
    EXPECT_TRUE(tagged(2).contains(given_up)) << text(tagged(2));
    for (int n : {1, 2}) {
        // Exactly one, because the first segment that fails moves the whole output to the CPU; the
        // second segment and the compatibility pass do not try NVENC again. The failed segment is
        // then encoded anew, which makes 2 + 1 = 3 CPU encodes.
        EXPECT_EQ(encodes_with(n, QStringLiteral("h264_nvenc")), 1) << n;
        // Two segments and the compatibility pass, on the CPU.
        EXPECT_EQ(encodes_with(n, QStringLiteral("-c:v libx264")), 3) << n;
        // On a list, endsWith compares the last element, so the success line must be the output's
        // final program line, with nothing about the failure after it.
        EXPECT_TRUE(tagged(n).endsWith(
            QStringLiteral("[完成] 输出：%1/output_00%2.mp4").arg(lib.out).arg(n)));
    }
    // Output 3 does not try NVENC again.
    EXPECT_EQ(encodes_with(3, QStringLiteral("h264_nvenc")), 0);
    for (const QString& l : tagged(3))
        EXPECT_FALSE(l.startsWith(QStringLiteral("[提示] 硬件编码"))) << l.toStdString();
    // The outputs made after a failure must be whole files, with one picture and one sound stream,
    // and not just names in the folder.
    for (const QString& name : mp4_files(lib.out)) {
        const cwtest::Probe p = cwtest::probe(lib.out + u'/' + name);
        EXPECT_EQ(p.video_streams, 1) << name.toStdString();
        EXPECT_EQ(p.audio_streams, 1) << name.toStdString();
    }
}

TEST(EncoderRun, ASinglePassOrCrossfadeOnAFailingEncoderIsMadeAgainOnTheCpu) {
    const FreshCacheDir cache;
    const ClipLibrary lib({{"a0"}, {"b0"}});
    for (const bool single_pass : {true, false}) {
        SCOPED_TRACE(single_pass ? "single pass" : "crossfades");
        // A new fake in a folder of its own for each round. Both rounds expect the session-limit
        // failure, which in the test above comes with the first output and not with the second.
        const cwtest::FakeFfmpeg fake =
            cwtest::fake_nvenc_ffmpeg(cwtest::new_temp_dir("fake"), true);
        Options opt = quick_options();
        opt.encoder = QStringLiteral("nvenc");
        if (single_pass)
            opt.strategy = QStringLiteral("single_pass");
        else
            opt.enable_xfade = true;
        const QString out = cwtest::new_temp_dir("out") + "/out";
        RecordedRun r;
        r.run(lib, out, opt, fake.path);
        ASSERT_FALSE(r.error) << r.error->toStdString();
        EXPECT_EQ(mp4_files(out), QStringList{"output_001.mp4"});
        const QStringList tagged = cwtest::program_lines(r.block(1));
        // One notice and no more: the output fails once on NVENC and is then finished on the CPU.
        EXPECT_EQ(tagged.filter(QStringLiteral("[提示] 硬件编码失败（编码会话已满：")).size(), 1)
            << text(tagged);
        // The same way on the CPU, not a retry on the broken encoder by
        // other means.
        for (const QString& l : tagged) {
            // The first text announces a switch to re-encoding in segments, the second a retry
            // that decodes clip by clip. Either would mean that the encoder's failure was taken
            // for a failure of the strategy.
            EXPECT_FALSE(l.contains(QStringLiteral("改用分段重编码"))) << l.toStdString();
            EXPECT_FALSE(l.contains(QStringLiteral("改为逐段解码重试"))) << l.toStdString();
        }
        // The encodes of pictures (the output's sound is made apart).
        const QStringList cmds =
            r.block(1).filter(QStringLiteral("CMD> ")).filter(QStringLiteral(" -c:v "));
        // Fatal, because front() and back() must not be called on an empty list.
        ASSERT_FALSE(cmds.isEmpty());
        // Together these three fix the order: NVENC comes first, is not tried a second time, and
        // the last encode is libx264's.
        EXPECT_TRUE(cmds.front().contains(QStringLiteral("h264_nvenc")));
        EXPECT_EQ(cmds.filter(QStringLiteral("h264_nvenc")).size(), 1);
        EXPECT_TRUE(cmds.back().contains(QStringLiteral("-c:v libx264")));
    }
}

}  // namespace
