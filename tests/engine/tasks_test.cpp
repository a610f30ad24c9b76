/*
 * Checks how the planner turns the audio and duration options into tasks, each with an audio path,
 * an optional file name prefix and an optional target length. The length of the audio plus its
 * tail pad comes first, then the manual target, then no target at all. Single mode gives one task
 * without a prefix, while batch mode gives one per audio file in a folder. The tests set options
 * on a freshly built library, call the planner directly and compare both the tasks and the exact
 * lines logged since construction.
 */
#include "engine/tasks.h"
#include "base/paths.h"
#include "planning_fixture.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <cmath>
#include <limits>

using cwtest::planning_options;
using cwtest::PlanningLibrary;

namespace {

// Audio files made once per test process.
struct AudioFiles {
    QString tone;        // 2.0 s of sound, plain name
    QString staged;      // 2.0 s of sound, a name that needs a staging copy
    QString video_only;  // 1.0 s clip without a sound stream
    QString missing;     // nothing at this path
};

// Made on the first call and shared by later ones, so a test must not change or delete these
// files.
const AudioFiles& audio_files() {
    static const AudioFiles files = [] {
        const QString dir = cwtest::new_temp_dir(QStringLiteral("audio"));
        AudioFiles f;
        f.tone = cwtest::make_audio(dir + QStringLiteral("/tone.wav"), 2.0);
        f.staged = cwtest::make_audio(dir + QStringLiteral("/音乐 (1).wav"), 2.0);
        cwtest::ClipRecipe silent;
        silent.audio = false;
        f.video_only = cwtest::make_clip(dir + QStringLiteral("/picture.mp4"), silent);
        f.missing = dir + QStringLiteral("/deleted.wav");
        return f;
    }();
    return files;
}

// One clip is enough, as the tests look at targets and not at clip choice. Each call builds a new
// library, so changed options and logged lines do not carry over.
PlanningLibrary make_library() {
    return PlanningLibrary({{"a0"}}, planning_options());
}

}  // namespace

// The steps run in a fixed order: drop the last suffix, trim white space, replace unsafe
// characters, strip outer dots, and fall back to "audio" if nothing is left. Trimming comes before
// replacing, or the leading tab of the seventh case would turn into an underscore. It is not
// repeated after the dots go: ". x . " is trimmed to ". x ." and then stripped to " x ", blanks
// kept. A leading dot starts no suffix, so ".mp3" gives "mp3".
TEST(AudioPrefix, StemIsTrimmedMadeSafeAndNeverEmpty) {
    const struct {
        QString name;
        QString prefix;
    } cases[] = {
        {"song.mp3", "song"},
        {"song.wav", "song"},
        {"a.b.mp3", "a.b"},
        {"noext", "noext"},
        {".mp3", "mp3"},
        {"\u3000song\u3000.mp3", "song"},
        {"\t 歌曲 \u00a0.m4a", "歌曲"},
        {"live: part 1?.mp3", "live_ part 1_"},
        {"a<b>c:d\"e/f\\g|h?i*j.flac", "a_b_c_d_e_f_g_h_i_j"},
        {"...intro....wav", "intro"},
        {"....mp3", "audio"},
        {"   .mp3", "audio"},
        {". x . .mp3", " x "},
        {"line\nbreak\ttab\x7f.mp3", "line_break_tab_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cw::audio_prefix_from_name(c.name), c.prefix) << c.name.toStdString();
}

TEST(DurationTargets, ManualTargetAndTailPad) {
    PlanningLibrary lib = make_library();
    // NaN needs its own case because each ordered comparison with it is false, so a plain test for
    // "zero or less" would let it through as a target.
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // A manual target counts only when it is enabled and greater than zero; otherwise there is
    // none, which is not the same as a target of 0 s.
    const struct {
        bool enable;
        double target;
        std::optional<double> expected;
    } manual_cases[] = {
        {true, 12.5, 12.5},         {false, 12.5, std::nullopt}, {true, 0.0, std::nullopt},
        {true, -3.0, std::nullopt}, {true, nan, std::nullopt},
    };
    for (const auto& c : manual_cases) {
        lib.fa->options().enable_duration = c.enable;
        lib.fa->options().target_sec = c.target;
        EXPECT_EQ(lib.fa->planner()._calc_manual_target(), c.expected)
            << c.enable << " " << c.target;
    }

    // The pad extends a known audio length and is no target by itself, so the last case stays
    // empty. A pad that is off, zero, negative or NaN leaves the length alone and logs nothing.
    const struct {
        std::optional<double> sec;
        bool enable;
        double pad;
        std::optional<double> expected;
        QString line;
    } pad_cases[] = {
        {30.5, true, 1.0, 31.5, "[补尾] 音频时长 30.50s + 补尾 1.00s -> 目标 31.50s"},
        {30.5, false, 1.0, 30.5, {}},
        {30.5, true, 0.0, 30.5, {}},
        {30.5, true, -1.0, 30.5, {}},
        {30.5, true, nan, 30.5, {}},
        {std::nullopt, true, 1.0, std::nullopt, {}},
    };
    for (const auto& c : pad_cases) {
        lib.fa->options().audio_tail_pad_enable = c.enable;
        lib.fa->options().audio_tail_pad_sec = c.pad;
        // All cases share one log, so only the lines added after this point belong to the current
        // one.
        const qsizetype before = lib.logs.lines().size();
        EXPECT_EQ(lib.fa->planner()._apply_audio_tail_pad(c.sec), c.expected)
            << c.enable << " " << c.pad;
        const QStringList expected_lines = c.line.isEmpty() ? QStringList{} : QStringList{c.line};
        EXPECT_EQ(lib.logs.lines().mid(before), expected_lines);
    }
}

TEST(Tasks, SingleModeTargetAndLogLines) {
    const AudioFiles& files = audio_files();
    const QString audio_line = QStringLiteral("[音频] 使用音频控制时长: %1");
    const QString warning =
        QStringLiteral("[警告] 无法获取音频时长，将使用手动时长设置（如已开启）。");
    const QString hint = QStringLiteral(
        "[提示] 未启用时长控制，将使用完整素材进行合并（只控制顺序，不控制总时长）。");

    struct Case {
        const char* name;
        std::optional<QString> audio;
        bool use_audio;
        bool pad_enable;
        double pad_sec;
        bool enable_duration;
        double target_sec;
        std::optional<double> expected;
        QStringList lines;  // "{audio}" stands for the audio line of the chosen file
    };
    // The first case adds up as 2.00 + 1.00 = 3.00 s. When the audio cannot be measured the manual
    // 7 s is used as it stands, without the 1 s pad; if that is off too, the hint about
    // full-length material is logged. A file with just a picture still gives its own length, 1.00
    // s.
    const std::vector<Case> cases = {
        {"audio plus pad",
         files.tone,
         true,
         true,
         1.0,
         false,
         0,
         3.0,
         {"{audio}", "[补尾] 音频时长 2.00s + 补尾 1.00s -> 目标 3.00s",
          "[时长] 按音频时长: 3.00s"}},
        {"pad disabled",
         files.tone,
         true,
         false,
         1.0,
         false,
         0,
         2.0,
         {"{audio}", "[时长] 按音频时长: 2.00s"}},
        {"pad zero",
         files.tone,
         true,
         true,
         0.0,
         false,
         0,
         2.0,
         {"{audio}", "[时长] 按音频时长: 2.00s"}},
        {"audio wins over the manual target",
         files.tone,
         true,
         false,
         0.0,
         true,
         7.0,
         2.0,
         {"{audio}", "[时长] 按音频时长: 2.00s"}},
        {"name that needs staging",
         files.staged,
         true,
         true,
         0.5,
         false,
         0,
         2.5,
         {"{audio}", "[补尾] 音频时长 2.00s + 补尾 0.50s -> 目标 2.50s",
          "[时长] 按音频时长: 2.50s"}},
        {"only a video stream",
         files.video_only,
         true,
         false,
         0.0,
         false,
         0,
         1.0,
         {"{audio}", "[时长] 按音频时长: 1.00s"}},
        {"missing file, manual target",
         files.missing,
         true,
         true,
         1.0,
         true,
         7.0,
         7.0,
         {"{audio}", warning, "[时长] 目标总时长: 7.00s"}},
        {"missing file, no manual target",
         files.missing,
         true,
         true,
         1.0,
         false,
         7.0,
         std::nullopt,
         {"{audio}", warning, hint}},
        {"audio chosen, duration by audio off",
         files.tone,
         false,
         true,
         1.0,
         false,
         0,
         std::nullopt,
         {hint}},
        {"manual target only",
         std::nullopt,
         true,
         true,
         1.0,
         true,
         12.5,
         12.5,
         {"[时长] 目标总时长: 12.50s"}},
        {"manual target zero", std::nullopt, false, true, 1.0, true, 0.0, std::nullopt, {hint}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanningLibrary lib = make_library();
        cw::Options& opt = lib.fa->options();
        opt.audio_path = c.audio;
        opt.use_audio = c.use_audio;
        opt.audio_tail_pad_enable = c.pad_enable;
        opt.audio_tail_pad_sec = c.pad_sec;
        opt.enable_duration = c.enable_duration;
        opt.target_sec = c.target_sec;

        const std::vector<cw::Task> tasks = lib.fa->planner()._prepare_tasks();
        ASSERT_EQ(tasks.size(), 1u);
        // The task keeps the chosen audio even when its length was not used or could not be read.
        EXPECT_EQ(tasks[0].audio_path, c.audio);
        EXPECT_FALSE(tasks[0].prefix);
        // Checked with ASSERT so that the comparison below does not dereference an empty target.
        ASSERT_EQ(tasks[0].target_sec.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_NEAR(*tasks[0].target_sec, *c.expected, 1e-3);
        }

        // A case without the placeholder, such as the one with duration by audio off, expects no
        // audio line and passes through unchanged.
        QStringList lines = c.lines;
        if (c.audio)
            lines.replaceInStrings(QStringLiteral("{audio}"), audio_line.arg(*c.audio));
        EXPECT_EQ(lib.lines_since_construction(), lines);
    }
}

TEST(Tasks, AudioWithAwkwardNameIsMeasuredThroughAStagingCopy) {
    const AudioFiles& files = audio_files();
    PlanningLibrary lib = make_library();
    // An absent result turns into -1 and fails the comparison instead of being dereferenced.
    EXPECT_NEAR(lib.fa->planner()._probe_audio_target(files.staged).value_or(-1), 2.0, 1e-3);
    // The copy keeps the suffix of the original and takes a fixed number, whereas staged clips are
    // numbered by their place in the scan.
    EXPECT_TRUE(QFileInfo::exists(cw::join_path(lib.fa->library().tmp_ascii, "src_999999.wav")));

    // When the copy cannot be made the file is measured where it is.
    const QString blocker = cwtest::new_temp_dir(QStringLiteral("blk")) + "/file";
    cwtest::write_file(blocker, "x");
    lib.fa->library().tmp_ascii = blocker + "/sub";
    EXPECT_NEAR(lib.fa->planner()._probe_audio_target(files.staged).value_or(-1), 2.0, 1e-3);

    // No choice, an empty path and a file that is gone all give no target rather than a length of
    // zero.
    EXPECT_FALSE(lib.fa->planner()._probe_audio_target(std::nullopt));
    EXPECT_FALSE(lib.fa->planner()._probe_audio_target(QString()));
    EXPECT_FALSE(lib.fa->planner()._probe_audio_target(files.missing));
}

TEST(Tasks, BatchModeMakesOneTaskPerAudioFileInCodePointOrder) {
    const QString dir = cwtest::new_temp_dir(QStringLiteral("batch"));
    cwtest::make_audio(dir + "/A.wav", 1.0);
    cwtest::make_audio(dir + "/Z.wav", 1.5);
    cwtest::make_audio(dir + "/b.mp3", 2.0);
    cwtest::make_audio(dir + "/d.FLAC", 1.0);
    cwtest::write_file(dir + "/c.txt", "not audio");
    cwtest::write_file(dir + "/broken.m4a", "not audio either");
    // Files are picked by suffix in either case, so d.FLAC is in and c.txt is out, and broken.m4a
    // gets a task although it cannot be read. Code-point order puts upper-case Z before lower-case
    // b.
    const QStringList names = {"A.wav", "Z.wav", "b.mp3", "broken.m4a", "d.FLAC"};
    const QStringList prefixes = {"A", "Z", "b", "broken", "d"};
    // MP3 stores sound in whole frames with some padding, so the file may not last exactly 2 s;
    // its measured length is used instead.
    const double mp3_sec = cwtest::probe(dir + "/b.mp3").audio_duration.value_or(-1);
    const std::optional<double> none;

    struct Case {
        const char* name;
        bool use_audio;
        double pad_sec;  // 0: pad off
        bool manual;     // a 9 s manual target
        std::vector<std::optional<double>> targets;
        QStringList lines;
    };
    // Targets follow the order of the names. In the first case 1.0 + 0.5 gives 1.5 and 1.5 + 0.5
    // gives 2.0, while the unreadable file falls back to the manual 9.0, which gets no pad. That
    // is why five tasks log four pad lines. Unlike single mode, batch mode logs no line for the
    // chosen audio, the final target or a failed measurement.
    const std::vector<Case> cases = {
        {"audio targets with pad, manual for the unreadable file",
         true,
         0.5,
         true,
         {1.5, 2.0, mp3_sec + 0.5, 9.0, 1.5},
         {"[补尾] 音频时长 1.00s + 补尾 0.50s -> 目标 1.50s",
          "[补尾] 音频时长 1.50s + 补尾 0.50s -> 目标 2.00s",
          QStringLiteral("[补尾] 音频时长 %1s + 补尾 0.50s -> 目标 %2s")
              .arg(cw::fixed_text(mp3_sec, 2), cw::fixed_text(mp3_sec + 0.5, 2)),
          "[补尾] 音频时长 1.00s + 补尾 0.50s -> 目标 1.50s"}},
        {"audio targets without pad or manual",
         true,
         0.0,
         false,
         {1.0, 1.5, mp3_sec, none, 1.0},
         {}},
        {"duration by audio off, manual target", false, 0.5, true, {9.0, 9.0, 9.0, 9.0, 9.0}, {}},
        {"duration by audio off, no target", false, 0.5, false, {none, none, none, none, none}, {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanningLibrary lib = make_library();
        cw::Options& opt = lib.fa->options();
        opt.audio_batch = true;
        opt.audio_dir = dir;
        opt.use_audio = c.use_audio;
        opt.audio_tail_pad_enable = c.pad_sec > 0;
        opt.audio_tail_pad_sec = c.pad_sec;
        opt.enable_duration = c.manual;
        // Set even when the manual target is off, so the cases that expect no target show that the
        // switch decides and not the number.
        opt.target_sec = 9.0;

        const std::vector<cw::Task> tasks = lib.fa->planner()._prepare_tasks();
        // Must stop the test on a mismatch, because the loop uses the task index to read the
        // names, prefixes and expected targets.
        ASSERT_EQ(tasks.size(), std::size_t(names.size()));
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            SCOPED_TRACE(names[qsizetype(i)].toStdString());
            EXPECT_EQ(tasks[i].audio_path, cw::join_path(dir, names[qsizetype(i)]));
            EXPECT_EQ(tasks[i].prefix, prefixes[qsizetype(i)]);
            ASSERT_EQ(tasks[i].target_sec.has_value(), c.targets[i].has_value());
            if (c.targets[i]) {
                EXPECT_NEAR(*tasks[i].target_sec, *c.targets[i], 1e-3);
            }
        }
        EXPECT_EQ(lib.lines_since_construction(), c.lines);
    }
}

TEST(Tasks, BatchModeWithoutUsableAudioGivesNoTasks) {
    const QString no_dir = QStringLiteral("[错误] 已开启多音频批量，但未设置有效的音频文件夹。");
    const QString no_audio = QStringLiteral("[错误] 音频文件夹中没有可用音频。");
    const QString empty_dir = cwtest::new_temp_dir(QStringLiteral("noaudio"));
    cwtest::write_file(empty_dir + "/notes.txt", "x");
    // One text file serves two cases: as a path that is not a folder, and as the sole content of a
    // folder without audio.
    const QString a_file = empty_dir + "/notes.txt";

    const struct {
        const char* name;
        std::optional<QString> audio_dir;
        QString line;
    } cases[] = {
        {"no folder set", std::nullopt, no_dir},
        {"folder gone", empty_dir + "/gone", no_dir},
        {"a file, not a folder", a_file, no_dir},
        {"no audio file in the folder", empty_dir, no_audio},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanningLibrary lib = make_library();
        lib.fa->options().audio_batch = true;
        lib.fa->options().use_audio = true;
        lib.fa->options().audio_dir = c.audio_dir;
        // A valid manual target is set on purpose: it must not stand in for missing audio, so
        // batch mode still gives no task and logs just the one error.
        lib.fa->options().enable_duration = true;
        lib.fa->options().target_sec = 5.0;
        EXPECT_TRUE(lib.fa->planner()._prepare_tasks().empty());
        EXPECT_EQ(lib.lines_since_construction(), QStringList{c.line});
    }
}
