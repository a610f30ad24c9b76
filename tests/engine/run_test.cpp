// Whole runs with the real ffmpeg on tiny clips: names, timing, log lines,
// progress and status, repetition control, failures and stop requests.

#include "base/paths.h"
#include "engine/folder_assembler.h"
#include "engine/manifest.h"
#include "engine/planner.h"
#include "engine/source_library.h"
#include "support/fixtures.h"
#include "support/run_harness.h"
#include "support/scope_guards.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using cwtest::ClipLibrary;
using cwtest::program_lines;
using cwtest::separator_line;
using cwtest::text;

namespace {

// These lines are compared with the log character by character, so a changed wording in the
// program has to be changed here too. kCleanup also marks the end of the last output's block in
// output_block().
const QString kCleanup = QStringLiteral("[清理] 已删除临时目录");
const QString kStopped = QStringLiteral("已停止。");
const QString kFailed = QStringLiteral("[失败] 合并失败。");
const QString kSkipped =
    QStringLiteral("[错误] 无法生成可用片单（可能素材耗尽或重选上限）。跳过该输出。");
const QString kExhausted = QStringLiteral("[错误] 素材耗尽（严格不重复）。");

// The fastest x264 preset keeps the many small encodes short. The rest stays at the program's
// defaults, so a test shows each option it depends on.
cw::Options run_options() {
    cw::Options opt = cw::default_options();
    opt.preset = QStringLiteral("ultrafast");
    return opt;
}

// Everything a run reports, and hooks that let a test set the stop event at a
// chosen step.
struct Recorder {
    // The four callbacks' results gather here. The lambdas made in assembler() hold a pointer to
    // this Recorder, so it must stay in place and outlive the assembler it made.
    cwtest::LogCapture logs;
    std::vector<double> progress;
    QStringList statuses;
    // The assembler shares this event, so setting it from a hook, or before build_all(), is what
    // asks the run to stop.
    cw::StopEventPtr stop = std::make_shared<cw::StopEvent>();
    // The hooks are looked up at each report, not copied when the assembler is made, so a test may
    // set them after calling assembler().
    std::function<void(const QString&)> on_status;
    std::function<void(const QString&)> on_log;

    std::unique_ptr<cw::FolderAssembler> assembler(const QStringList& folders, const QString& out,
                                                   const cw::Options& opt) {
        // The recording function is taken once and copied into the log callback below.
        auto capture = logs.fn();
        return std::make_unique<cw::FolderAssembler>(
            folders, out, opt,
            [this, capture](const QString& line) {
                // The line is recorded before the hook runs, so a line that triggers a stop is
                // itself in the log that the test then checks.
                capture(line);
                if (on_log)
                    on_log(line);
            },
            stop, [this](double v) { progress.push_back(v); },
            [this](const QString& s) {
                // As with the log, the status is stored first and the hook may set the stop event
                // afterwards.
                statuses << s;
                if (on_status)
                    on_status(s);
            });
    }

    // The values the run reports at its steps, without those that move the
    // bar during encodes: each output's 0, 5, 20, 78, 92 and 100 per cent.
    std::vector<double> step_progress(int total) const {
        // Each output owns an equal span of the bar. With 4 outputs the span is 25, so a report of
        // 26.25 leaves 1.25 after fmod, which is 0.05 of the span: a step.
        const double span = 100.0 / total;
        std::vector<double> out;
        for (double v : progress) {
            const double at = std::fmod(v, span) / span;
            // The end of one span is the start of the next, so 0 and 100 per cent look alike here.
            // Rounding can leave fmod just under a whole span instead of at 0, hence the test
            // against 1.0 as well.
            const bool step = std::abs(at) < 1e-9 || std::abs(at - 1.0) < 1e-9 ||
                              std::abs(at - 0.05) < 1e-9 || std::abs(at - 0.2) < 1e-9 ||
                              std::abs(at - 0.78) < 1e-9 || std::abs(at - 0.92) < 1e-9;
            if (step)
                out.push_back(v);
        }
        return out;
    }

    QStringList lines() const { return program_lines(logs.lines()); }

    // The program lines from the run's start line on.
    QStringList run_lines() const {
        // Drops what is logged before the run starts, such as lines from the scan. Without a start
        // line the result is empty, so callers that use front() assert that it is not.
        const QStringList all = lines();
        for (qsizetype i = 0; i < all.size(); ++i)
            if (all[i].startsWith(QStringLiteral("[开始]")))
                return all.mid(i);
        return {};
    }
};

// The program lines of output `n` (1-based): from its separator up to the
// next separator or the clean-up line.
QStringList output_block(const QStringList& run_lines, int n) {
    // `seen` counts separators. For n = 2 the lines from the second separator on are collected,
    // that separator included, and the third ends the loop. The last output has no separator after
    // it, so the clean-up line ends its block. Fewer than n separators give an empty list.
    QStringList block;
    int seen = 0;
    for (const QString& l : run_lines) {
        if (l == separator_line())
            ++seen;
        if (seen == n + 1 || l == kCleanup)
            break;
        if (seen == n)
            block << l;
    }
    return block;
}

// Sorting by name makes the list comparable with a literal one. A folder that does not exist gives
// an empty list, which suits runs that made nothing.
QStringList mp4_files(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name);
}

// Both working folders lie inside the output folder and must be gone after a run, whether it made
// its outputs, failed or was stopped.
void expect_no_working_folders(const QString& out) {
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/~ascii_tmp")));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/~merge_work")));
}

// EXPECT is used because gtest's ASSERT macros need a function that returns void. On a missing or
// broken file the test is marked as failed and goes on with a null document, whose array and
// object are empty.
QJsonDocument read_json(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << path.toStdString();
    return doc;
}

}  // namespace

// Checks one plain run from end to end: files, one complete log block, the bar and the statuses.
// Changing a step, its order or its wording in the program will show up here first.
TEST(AssemblyRun, SingleModeTimedOutputsAreExactInFilesLogProgressAndStatus) {
    // Three clips a folder: the rotation's third output repeats none before
    // it (a repeat of an output the folder holds is skipped).
    const ClipLibrary lib({{"a0", "a1", "a2"}, {"b0", "b1", "b2"}});
    cw::Options opt = run_options();
    // The clips last one second, so a 1.5 s target takes one whole clip and half of a second one.
    // That gives both the plain and the cut re-encode line in the block below.
    opt.enable_duration = true;
    opt.target_sec = 1.5;
    opt.output_count = 3;
    Recorder rec;
    rec.assembler(lib.folders, lib.out, opt)->build_all();

    EXPECT_EQ(text(mp4_files(lib.out)),
              text(QStringList({"output_001.mp4", "output_002.mp4", "output_003.mp4"})));
    for (const QString& name : mp4_files(lib.out)) {
        SCOPED_TRACE(name.toStdString());
        const cwtest::Probe p = cwtest::probe(lib.out + u'/' + name);
        ASSERT_TRUE(p.video_duration && p.audio_duration);
        // One frame at 30 fps is the tolerance, since a video stream can only end on a frame
        // boundary.
        EXPECT_NEAR(*p.video_duration, 1.5, 1.0 / 30);
        EXPECT_EQ(p.r_frame_rate, QStringLiteral("30/1"));
        EXPECT_EQ(p.avg_frame_rate, QStringLiteral("30/1"));
        EXPECT_EQ(p.width, 160);
        EXPECT_NEAR(*p.audio_duration, *p.video_duration, 1.0 / 30);
    }
    expect_no_working_folders(lib.out);

    const QStringList lines = rec.run_lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(
        lines.front(),
        QStringLiteral(
            "[开始] 输出: 3（每音频 3） | 模式: 顺序轮换 | 策略: transcode_concat | 编码器: x264"));
    EXPECT_EQ(lines.back().toStdString(), kCleanup.toStdString());
    // Output 2 starts in the second folder, one clip further: b1 whole, a1 cut.
    const QString out2 = lib.out + QStringLiteral("/output_002.mp4");
    // The whole block is compared, so an added, missing or reordered line fails the test. Clip
    // names follow from the rotation, which is why output 2 begins with b1.
    const QStringList expected_block{
        separator_line(),
        QStringLiteral("[任务] 输出 2/3  | 总进度 2/3"),
        QStringLiteral("[片单] 规划 2 段，总时长约 1.50s"),
        QStringLiteral("[片单] 共 2 段，将输出到：") + out2,
        QStringLiteral("[规格] 160x120 @ 30.0fps"),
        QStringLiteral("[重编码] b1.mp4 → part_001.mp4"),
        QStringLiteral("[重编码-裁剪] a1.mp4 → part_002.mp4（0.50s）"),
        QStringLiteral("[拼接] 合并统一规格片段…（精确时长）"),
        QStringLiteral("[兼容修复] video=…"),
        QStringLiteral("[兼容修复] 已应用 CFR+音频补齐。"),
        // Every clip shows the same picture.
        QStringLiteral("[相似度] 与 output_001.mp4 最接近：1.00"),
        QStringLiteral("[完成] 输出：") + out2,
    };
    // The compatibility pass reports the lengths that ffmpeg measured.
    QStringList block = output_block(lines, 2);
    // The measured lengths may vary slightly with the ffmpeg in use, so the rest of that line is
    // replaced by the mark that the expected block carries.
    for (QString& l : block)
        if (l.startsWith(QStringLiteral("[兼容修复] video=")))
            l = QStringLiteral("[兼容修复] video=…");
    EXPECT_EQ(text(block), text(expected_block));

    // Each output owns a third of the range and reports 5, 20, 78, 92 and
    // 100 per cent of it.
    const std::vector<double> expected_progress{
        0.0,  5.0 / 3,   20.0 / 3,  26.0,      92.0 / 3,  100.0 / 3, 35.0,  40.0, 178.0 / 3,
        64.0, 200.0 / 3, 205.0 / 3, 220.0 / 3, 278.0 / 3, 292.0 / 3, 100.0, 100.0};
    const std::vector<double> steps = rec.step_progress(3);
    // The sizes must agree before the loop indexes both vectors.
    ASSERT_EQ(steps.size(), expected_progress.size());
    for (std::size_t i = 0; i < expected_progress.size(); ++i)
        EXPECT_NEAR(steps[i], expected_progress[i], 1e-9) << "value " << i;
    // Between the steps ffmpeg's encoded time moves the bar, forward only:
    // each output's encodes (20 to 78 per cent of its third) report values
    // of their own.
    for (std::size_t i = 1; i < rec.progress.size(); ++i)
        EXPECT_GE(rec.progress[i], rec.progress[i - 1]) << "value " << i;
    // For the first output the encodes lie between 6.67 and 26. The margin of 1e-9 keeps the step
    // reports at both ends from passing as encode progress.
    for (int n = 0; n < 3; ++n) {
        const double from = (n + 0.2) * 100.0 / 3;
        const double to = (n + 0.78) * 100.0 / 3;
        EXPECT_TRUE(std::any_of(rec.progress.begin(), rec.progress.end(),
                                [&](double v) { return v > from + 1e-9 && v < to - 1e-9; }))
            << "output " << n + 1;
    }

    // One opening status and four for each output make 13. They are compared in order, so a status
    // sent too early fails as well.
    QStringList expected_status{QStringLiteral("准备生成（共 3 条）…")};
    for (int n = 1; n <= 3; ++n) {
        const QString head = QStringLiteral("生成中 %1/3：").arg(n);
        expected_status << head + QStringLiteral("正在整理片单…")
                        << head + QStringLiteral("正在合成视频…")
                        << head + QStringLiteral("正在收尾…")
                        << head + QStringLiteral("已完成 output_00%1.mp4").arg(n);
    }
    EXPECT_EQ(text(rec.statuses), text(expected_status));
}

// Covers names built from the audio's stem and a number, the per-audio and overall counters, and
// the bar over the total of all tasks.
TEST(AssemblyRun, AudioBatchNamesOutputsAfterTheirAudioAndCountsAcrossTasks) {
    // Enough clips for four outputs of four compositions.
    const ClipLibrary lib({{"a0", "a1", "a2"}, {"b0", "b1", "b2"}});
    const QString audio_dir = cwtest::new_temp_dir(QStringLiteral("audio"));
    cwtest::make_audio(audio_dir + QStringLiteral("/a.wav"), 1.0);
    // A name that holds a placeholder of Qt's text formatting.
    cwtest::make_audio(audio_dir + QStringLiteral("/b%2.wav"), 1.0);
    // Two audio files with two outputs each make four outputs. No target length is set and the
    // tail pad is off, so the one-second audio decides how long each video is.
    cw::Options opt = run_options();
    opt.audio_batch = true;
    opt.use_audio = true;
    opt.audio_dir = audio_dir;
    opt.audio_tail_pad_enable = false;
    opt.output_count = 2;
    Recorder rec;
    rec.assembler(lib.folders, lib.out, opt)->build_all();

    // "b%2" must come through unchanged. Text put together with chained arg() calls would take the
    // "%2" in the file name for a placeholder and fill in the next argument.
    EXPECT_EQ(text(mp4_files(lib.out)),
              text(QStringList({"a_01.mp4", "a_02.mp4", "b%2_01.mp4", "b%2_02.mp4"})));
    for (const QString& name : mp4_files(lib.out)) {
        SCOPED_TRACE(name.toStdString());
        const cwtest::Probe p = cwtest::probe(lib.out + u'/' + name);
        ASSERT_TRUE(p.video_duration && p.audio_duration);
        EXPECT_NEAR(*p.video_duration, 1.0, 1.0 / 30);
        // The audio file replaced the sound; "-shortest" lets it run a few
        // audio frames past the picture.
        EXPECT_NEAR(*p.audio_duration, *p.video_duration, 0.1);
    }
    // One such line for each of the 2 * 2 outputs.
    EXPECT_EQ(rec.logs.lines().count(QStringLiteral("[音频] 已写入选择的音频。")), 4);

    const QStringList lines = rec.run_lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(
        lines.front(),
        QStringLiteral(
            "[开始] 输出: 4（每音频 2） | 模式: 顺序轮换 | 策略: transcode_concat | 编码器: x264"));
    QStringList task_lines;
    for (const QString& l : lines)
        if (l.startsWith(QStringLiteral("[任务]")))
            task_lines << l;
    // The output counter starts again with each audio file, while the overall one goes on from 2/4
    // to 3/4. Both sides of the name are checked, so a broken "b%2" would show here too.
    EXPECT_EQ(text(task_lines), text(QStringList({
                                    QStringLiteral("[任务] a.wav  | 输出 1/2  | 总进度 1/4"),
                                    QStringLiteral("[任务] a.wav  | 输出 2/2  | 总进度 2/4"),
                                    QStringLiteral("[任务] b%2.wav  | 输出 1/2  | 总进度 3/4"),
                                    QStringLiteral("[任务] b%2.wav  | 输出 2/2  | 总进度 4/4"),
                                })));
    // The third block is the first output of the second audio file, which shows that blocks are
    // counted over the whole run and not per task.
    EXPECT_TRUE(output_block(lines, 3).contains(QStringLiteral("[完成] 输出：") + lib.out +
                                                QStringLiteral("/b%2_01.mp4")));

    // Output 2 of 4 owns 25 to 50.
    const double output_2[] = {26.25, 30, 44.5, 48, 50};
    const std::vector<double> steps = rec.step_progress(4);
    // Index 0 is the opening 0 and 1 to 5 belong to output 1, so output 2 has 6 to 10 and at least
    // 11 values are needed.
    ASSERT_GE(steps.size(), 11u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(steps[6 + i], output_2[i], 1e-9) << "value " << i;
    // After the opening status at index 0 each output sends four, so index 8 is the last one of
    // output 2. value() gives an empty string, not a crash, if there are fewer.
    EXPECT_EQ(rec.statuses.value(8).toStdString(),
              QStringLiteral("生成中 2/4：已完成 a_02.mp4").toStdString());
}

// The same job is done with one worker and with two, and the run with one serves as the reference.
// Names and clip choice must not depend on which worker finishes first.
TEST(AssemblyRun, SideBySideMakesWhatOneAtATimeMakesWithWholeLogBlocks) {
    const ClipLibrary lib({{"a0", "a1", "a2"}, {"b0", "b1"}});
    const QString audio_dir = cwtest::new_temp_dir(QStringLiteral("audio"));
    cwtest::make_audio(audio_dir + QStringLiteral("/歌.wav"), 1.5);
    cwtest::make_audio(audio_dir + QStringLiteral("/b.wav"), 1.0);
    cw::Options opt = run_options();
    opt.audio_batch = true;
    opt.use_audio = true;
    opt.audio_dir = audio_dir;
    opt.audio_tail_pad_enable = false;
    opt.output_count = 2;
    opt.unique_composition = true;
    // Each run writes to a folder named after its number of jobs. Neither run therefore sees the
    // other's files or manifest, which would change its names and its choice of clips.
    const auto made_with = [&](int jobs, Recorder& rec) {
        cw::Options o = opt;
        o.jobs = jobs;
        const QString out = lib.root + QStringLiteral("/jobs%1").arg(jobs);
        auto fa = rec.assembler(lib.folders, out, o);
        fa->build_all();
        EXPECT_EQ(fa->counts().made, 4) << jobs;
        // One sum covers the three other ways an output can end; together with made == 4 each
        // output is accounted for.
        EXPECT_EQ(fa->counts().failed + fa->counts().skipped + fa->counts().stopped, 0) << jobs;
        return out;
    };
    Recorder one, two;
    const QString out1 = made_with(1, one);
    const QString out2 = made_with(2, two);

    // The same names and the same clips in each.
    EXPECT_EQ(mp4_files(out2), mp4_files(out1));
    // Maps each file to its clip paths in playing order. Keying by file name makes the comparison
    // independent of the order in which the workers added their manifest entries.
    const auto clips_of = [](const QString& out) {
        QMap<QString, QStringList> by_file;
        for (const cw::ManifestEntry& e : cw::read_manifest(out).entries)
            for (const cw::ManifestClip& c : e.clips)
                by_file[e.file] << c.path;
        return by_file;
    };
    EXPECT_EQ(clips_of(out2), clips_of(out1));
    for (const QString& name : mp4_files(out2)) {
        const cwtest::Probe p = cwtest::probe(out2 + u'/' + name);
        // Exactly one stream of each kind: the chosen audio has to replace the clip's own sound,
        // not join it as a second track.
        EXPECT_EQ(p.video_streams, 1) << name.toStdString();
        EXPECT_EQ(p.audio_streams, 1) << name.toStdString();
    }
    expect_no_working_folders(out2);

    // Each output's lines stay together: from its heading to its "[完成]"
    // no other output is named.
    const QStringList lines = two.lines();
    // Blocks come in the order the outputs end, not their numbers.
    qsizetype start = -1;
    // Skips the lines before the first block heading. If none is found, start stays at -1 and the
    // assertion below prints the log.
    for (qsizetype i = 0; i < lines.size() && start < 0; ++i)
        if (lines[i].startsWith(QStringLiteral("[任务] 总进度 ")))
            start = i;
    ASSERT_GE(start, 0) << text(lines);
    int blocks = 0;
    // Tracks the open block: empty means between blocks, "?" means a heading was seen but no
    // target yet, and otherwise it holds the target path. A heading that arrives while it is not
    // empty means that two outputs' lines were mixed.
    QString current;
    for (qsizetype i = start; i < lines.size(); ++i) {
        const QString& l = lines[i];
        if (l.startsWith(QStringLiteral("[任务] 总进度 "))) {
            EXPECT_TRUE(current.isEmpty()) << "block not closed before line " << i;
            current = QStringLiteral("?");
            ++blocks;
        } else if (l.startsWith(QStringLiteral("[片单]")) && current == QStringLiteral("?")) {
            current = l.section(QStringLiteral("将输出到："), 1);
        } else if (l.startsWith(QStringLiteral("[完成] 输出："))) {
            // The prefix "[完成] 输出：" is 8 characters long, so mid(8) is the path. It must be the
            // one that the same block announced in its "[片单]" line.
            EXPECT_EQ(l.mid(8), current) << text(lines);
            current.clear();
        }
    }
    EXPECT_EQ(blocks, 4);
    // The bar only moves forward and ends full.
    ASSERT_FALSE(two.progress.empty());
    // With two outputs moving the bar at once, a worker that reported just its own share could
    // pull it back; equal neighbours are allowed.
    EXPECT_TRUE(std::is_sorted(two.progress.begin(), two.progress.end()));
    EXPECT_DOUBLE_EQ(two.progress.back(), 100.0);
}

TEST(AssemblyRun, SideBySideHistoryLearnsEachPublishedOutputOnce) {
    // Three outputs at a time settle into one history kept across runs: it
    // ends holding exactly the outputs made, each once, however their
    // workers met.
    const ClipLibrary lib({{"a0", "a1", "a2"}, {"b0", "b1", "b2"}});
    // With three workers, plans are made while other outputs are still unfinished. Unique
    // compositions and the position limit make those plans depend on a shared history, and
    // cross_run has it written to disk for the checks below.
    cw::Options opt = run_options();
    opt.jobs = 3;
    opt.output_count = 6;
    opt.cross_run = true;
    opt.unique_composition = true;
    opt.pos_threshold = 3;
    Recorder rec;
    auto fa = rec.assembler(lib.folders, lib.out, opt);
    fa->build_all();
    EXPECT_EQ(fa->counts().made, 6) << text(rec.lines());

    // Signatures come from the manifest, which lists the published files, and are sorted because
    // outputs may finish in any order.
    QStringList made;
    for (const cw::ManifestEntry& e : cw::read_manifest(lib.out).entries)
        made << e.signature;
    made.sort();
    QStringList kept;
    for (const QJsonValue& v :
         read_json(lib.out + QStringLiteral("/.dedupe_state/seen_compositions.json")).array())
        kept << v.toString();
    // `kept` is not sorted here, so this also requires the history file to hold its signatures in
    // sorted order.
    EXPECT_EQ(kept, made);
    // Turning the list into a set would drop repeats, so a size of 6 proves that no composition
    // was made twice.
    EXPECT_EQ(QSet<QString>(made.begin(), made.end()).size(), 6);
    // Every position of every output is indexed under its signature once.
    const QJsonObject positions =
        read_json(lib.out + QStringLiteral("/.dedupe_state/pos_index.json")).object();
    int entries = 0;
    for (const QJsonValue& list : positions)
        entries += list.toArray().size();
    // Six outputs of two clips each, one from each folder, give 12 entries. An output recorded
    // twice would push the sum above that.
    EXPECT_EQ(entries, 6 * 2);
    expect_no_working_folders(lib.out);
}

// song.mp3 and song.wav share the stem "song", and with one output each there is no number to tell
// them apart. The second has to take "song_2" instead of replacing the first.
TEST(AssemblyRun, AudioFilesWithTheSameStemGiveDistinctOutputs) {
    const ClipLibrary lib({{"a0"}});
    const QString audio_dir = cwtest::new_temp_dir(QStringLiteral("audio"));
    cwtest::make_audio(audio_dir + QStringLiteral("/song.mp3"), 1.0);
    cwtest::make_audio(audio_dir + QStringLiteral("/song.wav"), 1.0);
    cw::Options opt = run_options();
    opt.audio_batch = true;
    opt.use_audio = true;
    opt.audio_dir = audio_dir;
    opt.audio_tail_pad_enable = false;
    opt.mux_audio = false;
    Recorder rec;
    rec.assembler(lib.folders, lib.out, opt)->build_all();

    EXPECT_EQ(text(mp4_files(lib.out)), text(QStringList({"song.mp4", "song_2.mp4"})));
    // The order of these lines shows which output got the plain name: the one made first.
    EXPECT_EQ(
        rec.logs.starting_with(QStringLiteral("[完成]")),
        QStringList({QStringLiteral("[完成] 输出：") + lib.out + QStringLiteral("/song.mp4"),
                     QStringLiteral("[完成] 输出：") + lib.out + QStringLiteral("/song_2.mp4")}));
}

TEST(AssemblyRun, ASecondRunIntoTheSameFolderKeepsTheFirstRunsOutputs) {
    // Reads a file's bytes so that the first run's output can be compared before and after; a file
    // that cannot be opened gives an empty array.
    const auto content = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    {
        // Enough clips that the second run has new compositions to make.
        const ClipLibrary lib({{"a0", "a1", "a2"}, {"b0", "b1", "b2"}});
        cw::Options opt = run_options();
        opt.output_count = 2;
        Recorder first;
        first.assembler(lib.folders, lib.out, opt)->build_all();
        ASSERT_EQ(text(mp4_files(lib.out)), text({"output_001.mp4", "output_002.mp4"}));
        // Comparing names alone would not notice an output_001.mp4 that had been made anew, so its
        // bytes are kept.
        const QByteArray before = content(lib.out + QStringLiteral("/output_001.mp4"));

        // A new Recorder and a new assembler share nothing in memory with the first run; what they
        // know of it comes from the output folder. Numbering therefore goes on at 003.
        Recorder second;
        second.assembler(lib.folders, lib.out, opt)->build_all();
        EXPECT_EQ(text(mp4_files(lib.out)),
                  text({"output_001.mp4", "output_002.mp4", "output_003.mp4", "output_004.mp4"}));
        EXPECT_EQ(content(lib.out + QStringLiteral("/output_001.mp4")), before);
        EXPECT_EQ(text(second.logs.starting_with(QStringLiteral("[完成]"))),
                  text({QStringLiteral("[完成] 输出：") + lib.out + "/output_003.mp4",
                        QStringLiteral("[完成] 输出：") + lib.out + "/output_004.mp4"}));
        // Filtering leaves the two "done" statuses, and value(1) is the second. The counter is per
        // run, 2/2, although the file is number 4.
        EXPECT_EQ(second.statuses.filter(QStringLiteral("已完成")).value(1).toStdString(),
                  "生成中 2/2：已完成 output_004.mp4");
    }
    {
        // A batch name that a file already holds moves on to "_2", "_3", ...
        const ClipLibrary lib({{"a0"}});
        const QString audio_dir = cwtest::new_temp_dir(QStringLiteral("audio"));
        cwtest::make_audio(audio_dir + QStringLiteral("/song.wav"), 1.0);
        cw::Options opt = run_options();
        opt.audio_batch = true;
        opt.use_audio = true;
        opt.audio_dir = audio_dir;
        opt.mux_audio = false;
        opt.output_count = 1;
        // The library's output folder may not exist before a run, so it is made here for the two
        // files placed in it.
        QDir().mkpath(lib.out);
        cwtest::write_file(lib.out + QStringLiteral("/song.mp4"), "the user's own file");
        cwtest::write_file(lib.out + QStringLiteral("/song_2.mp4"), "another one");
        Recorder rec;
        rec.assembler(lib.folders, lib.out, opt)->build_all();
        EXPECT_EQ(text(mp4_files(lib.out)), text({"song.mp4", "song_2.mp4", "song_3.mp4"}));
        EXPECT_EQ(content(lib.out + QStringLiteral("/song.mp4")), "the user's own file");
        // The plan line already names song_3.mp4, so the free name is settled before rendering and
        // the log does not promise a path that is later changed.
        const QStringList plan_lines = rec.logs.starting_with(QStringLiteral("[片单]"));
        ASSERT_FALSE(plan_lines.isEmpty());
        EXPECT_TRUE(plan_lines.back().endsWith(QStringLiteral("将输出到：") + lib.out +
                                               QStringLiteral("/song_3.mp4")));
        EXPECT_TRUE(rec.logs.contains(QStringLiteral("[完成] 输出：") + lib.out +
                                      QStringLiteral("/song_3.mp4")));
    }
}

// Many file systems treat "song" and "Song" as one name, so stems that differ just in case would
// overwrite each other there.
TEST(AssemblyRun, BatchStemsAreMadeUniqueIgnoringCase) {
    const auto task = [](const char* prefix) {
        return cw::Task{std::nullopt, std::nullopt, QString::fromUtf8(prefix)};
    };
    // "Song" meets "song" and becomes "Song_2". "song_2" meets that and becomes "song_2_2". The
    // last "song" finds "_2" taken and moves on to "song_3". A suffixed name is thus checked
    // against the earlier results, not just against the original stems.
    EXPECT_EQ(
        text(cw::unique_task_stems({task("song"), task("Song"), task("song_2"), task("song")})),
        text(QStringList({"song", "Song_2", "song_2_2", "song_3"})));
    // Single mode has no prefix and keeps its empty stem.
    EXPECT_EQ(cw::unique_task_stems({cw::Task{}}).size(), 1);
}

// A strict pool hands out each clip once. Running dry must cost just the output that needed the
// pool, not the rest of the run.
TEST(AssemblyRun, StrictPoolsThatRunOutSkipOutputsAndLaterOnesAreStillMade) {
    // A 0.5 s target takes one clip, from the first folder for odd outputs and
    // from the second for even ones; the first folder's single clip runs out.
    const ClipLibrary lib({{"a0"}, {"b0", "b1", "b2"}});
    cw::Options opt = run_options();
    opt.enable_duration = true;
    opt.target_sec = 0.5;
    opt.output_count = 4;
    opt.folder_dedupe = QStringLiteral("strict");
    Recorder rec;
    rec.assembler(lib.folders, lib.out, opt)->build_all();

    // Output 1 uses a0, output 2 a clip of the second folder, output 3 finds the first folder's
    // pool empty, and output 4 is served by the second folder again. The number 003 stays unused.
    EXPECT_EQ(text(mp4_files(lib.out)),
              text(QStringList({"output_001.mp4", "output_002.mp4", "output_004.mp4"})));
    EXPECT_EQ(text(output_block(rec.run_lines(), 3)),
              text(QStringList({separator_line(), QStringLiteral("[任务] 输出 3/4  | 总进度 3/4"),
                                kExhausted, kSkipped})));
    EXPECT_FALSE(rec.statuses.contains(QStringLiteral("生成中 3/4：正在合成视频…")));
    // The skipped output leaves the bar at 5 % of its span.
    EXPECT_EQ(std::count(rec.progress.begin(), rec.progress.end(), 51.25), 1);
}

TEST(AssemblyRun, AFailedRenderRollsThePoolsBackAndTheRunGoesOn) {
    // "bad.mp4" is a good clip for the scan; an ffmpeg that fails every
    // command reading it makes its render fail.
    const QString bin = cwtest::new_temp_dir(QStringLiteral("failing_bin"));
    // The real ffmpeg must be looked up before PATH is changed. Afterwards the lookup would find
    // the script itself, which would then start itself without end.
    const QString real = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    ASSERT_FALSE(real.isEmpty());
    // The script joins its arguments and refuses when "bad.mp4" occurs in them. Other commands
    // replace the shell through exec, so their output and exit code come straight from the real
    // ffmpeg.
    cwtest::write_file(bin + QStringLiteral("/ffmpeg"),
                       ("#!/bin/sh\ncase \"$*\" in *bad.mp4*) echo 'refused' >&2; exit 1;; esac\n"
                        "exec \"" +
                        real + "\" \"$@\"\n")
                           .toUtf8());
    // Without the execute permission a search of PATH would pass over the script and the real
    // ffmpeg would be used.
    QFile::setPermissions(bin + QStringLiteral("/ffmpeg"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The script's folder goes first, so it wins over the real program, and the rest of PATH stays
    // usable.
    const cwtest::EnvGuard path("PATH", (bin + u':' + qEnvironmentVariable("PATH")).toUtf8());
    // Both files hold a valid picture and sound; the name alone decides which render fails. By
    // name "bad" comes before "good", so the rotation takes it first.
    const auto make_library = [] {
        ClipLibrary lib({{"good"}});
        cwtest::copy_clip(lib.folders[0] + QStringLiteral("/bad.mp4"));
        return lib;
    };
    {
        SCOPED_TRACE("no pools: the next output is made");
        const ClipLibrary lib = make_library();
        cw::Options opt = run_options();
        opt.output_count = 2;
        Recorder rec;
        rec.assembler(lib.folders, lib.out, opt)->build_all();
        // Output 1 takes bad.mp4 and fails, output 2 takes good.mp4. The failed output keeps its
        // number, so the single file is output_002.mp4.
        EXPECT_EQ(text(mp4_files(lib.out)), text(QStringList({"output_002.mp4"})));
        const QStringList first = output_block(rec.run_lines(), 1);
        ASSERT_FALSE(first.isEmpty());
        EXPECT_EQ(first.back(), kFailed);
        EXPECT_TRUE(rec.logs.contains(QStringLiteral("[完成] 输出：") + lib.out +
                                      QStringLiteral("/output_002.mp4")));
        EXPECT_TRUE(rec.statuses.contains(QStringLiteral("生成中 1/2：本条失败，继续后续任务…")));
        // The finishing stage must not be announced for an output whose render failed.
        EXPECT_FALSE(rec.statuses.contains(QStringLiteral("生成中 1/2：正在收尾…")));
        // With two outputs the span is 50, so the steps are 0, 2.5 and 10, and then 50 at index 3.
        // A failed output goes from 20 per cent to the end of its span and leaves out 78 and 92.
        EXPECT_EQ(rec.step_progress(2).at(3), 50.0);
        expect_no_working_folders(lib.out);
    }
    {
        SCOPED_TRACE("pools: the failed pick is handed out again, nothing is committed");
        const ClipLibrary lib = make_library();
        cw::Options opt = run_options();
        opt.output_count = 2;
        opt.folder_dedupe = QStringLiteral("cycle");
        opt.unique_composition = true;
        Recorder rec;
        auto fa = rec.assembler(lib.folders, lib.out, opt);
        ASSERT_TRUE(fa->planner().dedupe);
        ASSERT_EQ(fa->planner().dedupe->folder_state.size(), 1u);
        const QString bad_uid = fa->library().folder_uids[0][0];
        const QString good_uid = fa->library().folder_uids[0][1];
        // Puts the failing clip at the head of the pool, with index 0 as the next to hand out, so
        // the result does not depend on a shuffle. This has to happen before build_all() starts
        // planning.
        fa->planner().dedupe->folder_state[0].second = cw::PoolState{{bad_uid, good_uid}, 0};
        fa->build_all();

        // No file at all is the proof of the rollback: had the index stayed at 1 after the first
        // failure, output 2 would have taken the good clip and been made.
        EXPECT_TRUE(mp4_files(lib.out).isEmpty());
        EXPECT_EQ(rec.logs.lines().count(kFailed), 2);
        EXPECT_EQ(fa->planner().dedupe->folder_state[0].second,
                  (cw::PoolState{{bad_uid, good_uid}, 0}));
        // A composition may enter the history once its file exists. Recording a failed one would
        // bar it from later outputs.
        EXPECT_TRUE(fa->planner().dedupe->seen_compositions.isEmpty());
    }
}

// Each case stops the run at a different point and gives the files and closing log lines that must
// result. The number of stop lines tells which loops noticed the request: the one over tasks, the
// one over a task's outputs, both or neither.
TEST(AssemblyRun, AStopRequestEndsTheLoopsWhereTheyTestIt) {
    const QString audio_dir = cwtest::new_temp_dir(QStringLiteral("audio"));
    cwtest::make_audio(audio_dir + QStringLiteral("/a.wav"), 1.0);
    cwtest::make_audio(audio_dir + QStringLiteral("/b.wav"), 1.0);

    struct Case {
        const char* name;
        std::function<void(cw::Options&)> setup;
        // This one is looked at first, then stop_at_log; if both are null the stop is set before
        // the run begins.
        const char* stop_at_status;  // nullptr: stopped before build_all
        const char* stop_at_log;
        QStringList files;
        // A function, because the output folder is known only once the case's library has been
        // made.
        std::function<QStringList(const QString& out)> tail;  // last program lines
    };
    const std::vector<Case> cases{
        {"before the first output, with two tasks: the task test logs it once",
         [&](cw::Options& o) {
             o.audio_batch = true;
             o.use_audio = true;
             o.audio_dir = audio_dir;
             o.output_count = 2;
         },
         nullptr,
         nullptr,
         {},
         [](const QString&) {
             return QStringList{QStringLiteral("[开始] 输出: 4（每音频 2） | 模式: 顺序轮换 | "
                                               "策略: transcode_concat | 编码器: x264"),
                                kStopped, kCleanup};
         }},
        {"before the first output, with more outputs in all than an int holds",
         [&](cw::Options& o) {
             o.audio_batch = true;
             o.use_audio = true;
             o.audio_dir = audio_dir;
             // Two tasks of 2147483647 outputs make 4294967294, more than a 32-bit int can hold.
             // The start line must show the true total, and nothing may be set up for each output
             // in advance.
             o.output_count = 2147483647;
         },
         nullptr,
         nullptr,
         {},
         [](const QString&) {
             return QStringList{
                 QStringLiteral("[开始] 输出: 4294967294（每音频 2147483647） | "
                                "模式: 顺序轮换 | 策略: transcode_concat | 编码器: x264"),
                 kStopped, kCleanup};
         }},
        {"while rendering an output that has more in its task and a task after it",
         [&](cw::Options& o) {
             o.audio_batch = true;
             o.use_audio = true;
             o.audio_dir = audio_dir;
             o.output_count = 2;
         },
         "生成中 1/4：正在合成视频…",
         nullptr,
         {},
         [](const QString&) {
             // The output the stop ended is no failure; both loops then say
             // they stopped.
             return QStringList{QStringLiteral("[规格] 160x120 @ 30.0fps"), kStopped, kStopped,
                                kCleanup};
         }},
        {"after a finished output",
         [](cw::Options& o) {
             // Outputs 2 and 3 are still due when the stop arrives, so the output loop logs it.
             // There is a single task, hence a single stop line.
             o.output_count = 3;
             o.strategy = QStringLiteral("fast_concat");
         },
         "生成中 1/3：已完成 output_001.mp4",
         nullptr,
         {"output_001.mp4"},
         [](const QString& out) {
             return QStringList{
                 QStringLiteral("[完成] 输出：") + out + QStringLiteral("/output_001.mp4"),
                 kStopped, kCleanup};
         }},
        {"during the fast concat of the last output",
         [](cw::Options& o) { o.strategy = QStringLiteral("fast_concat"); },
         "生成中 1/1：正在合成视频…",
         nullptr,
         {"output_001.mp4"},
         [](const QString& out) {
             // The concat under way is finished and its file kept. No further output is due, so no
             // loop comes to test the event and there is no stop line.
             return QStringList{
                 QStringLiteral("[完成] 输出：") + out + QStringLiteral("/output_001.mp4"),
                 kCleanup};
         }},
        {"while re-planning a repeated composition",
         [](cw::Options& o) {
             // The library has one clip, so output 2 can only repeat output 1 and goes into
             // re-planning, where the hook sets the stop.
             o.output_count = 2;
             o.strategy = QStringLiteral("fast_concat");
             o.unique_composition = true;
             o.max_reroll = 5;
         },
         // One clip: its one plan is the only place of the rotation to try.
         nullptr,
         "[去重] 撞车，重选（1/1）",
         {"output_001.mp4"},
         [](const QString&) {
             // The planner gives up and the output counts as skipped. It was the last one, so no
             // stop line follows.
             return QStringList{QStringLiteral("[去重] 撞车，重选（1/1）"), kSkipped, kCleanup};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new library for each case, so files and manifest entries of an earlier case cannot
        // influence names or plans.
        const ClipLibrary lib({{"a0"}});
        cw::Options opt = run_options();
        c.setup(opt);
        Recorder rec;
        auto fa = rec.assembler(lib.folders, lib.out, opt);
        // The hooks can still be set here, after the assembler was made, because its callbacks
        // read them from the Recorder.
        if (c.stop_at_status)
            rec.on_status = [&](const QString& s) {
                if (s == QString::fromUtf8(c.stop_at_status))
                    rec.stop->set();
            };
        else if (c.stop_at_log)
            rec.on_log = [&](const QString& l) {
                if (l == QString::fromUtf8(c.stop_at_log))
                    rec.stop->set();
            };
        else
            rec.stop->set();
        fa->build_all();

        const QStringList lines = rec.run_lines();
        const QStringList tail = c.tail(lib.out);
        ASSERT_GE(lines.size(), tail.size());
        // Just the last lines are compared, as each case is about how the run ends. On a mismatch
        // the whole log is printed.
        EXPECT_EQ(text(lines.mid(lines.size() - tail.size())), text(tail))
            << lines.join(u'\n').toStdString();
        EXPECT_EQ(text(mp4_files(lib.out)), text(c.files));
        // A render cut off by a stop also gives no file, but it must not be reported as a failure.
        EXPECT_FALSE(lines.contains(kFailed));
        // The bar stays where the stop left it; only a run whose every
        // output was made ends full.
        EXPECT_TRUE(std::is_sorted(rec.progress.begin(), rec.progress.end()));
        // Both sides must agree: a full bar with outputs missing is as wrong as a complete run
        // below 100. In the cases with two audio files output_count is per file, but no file is
        // made there, so the right side is false as it should be.
        EXPECT_EQ(rec.progress.back() == 100.0, c.files.size() == opt.output_count)
            << rec.progress.back();
        expect_no_working_folders(lib.out);
    }
}

TEST(AssemblyRun, CrossRunHistoryKeepsTheSecondRunOffTheFirstRunsCompositions) {
    const ClipLibrary lib({QStringList{"a0", "a1"}});
    cw::Options opt = run_options();
    opt.strategy = QStringLiteral("fast_concat");
    opt.unique_composition = true;
    opt.cross_run = true;
    opt.max_reroll = 3;
    // The history lies under the output folder, so a run into another folder starts without it.
    const QString state = lib.out + QStringLiteral("/.dedupe_state");

    Recorder first;
    opt.output_count = 1;
    first.assembler(lib.folders, lib.out, opt)->build_all();
    ASSERT_EQ(mp4_files(lib.out), QStringList({"output_001.mp4"}));
    // Kept to show later that the second run adds to the stored signatures and does not replace
    // them.
    const QJsonArray seen_after_first =
        read_json(state + QStringLiteral("/seen_compositions.json")).array();
    ASSERT_EQ(seen_after_first.size(), 1);

    // The second run goes on with the sequential rotation: its first output
    // is the next composition, and its second comes round to the first
    // run's again, which the stored history rejects even though its file is
    // gone; the next place holds the first output's, and the rotation has
    // no third, so nothing new is left.
    QFile::remove(lib.out + QStringLiteral("/output_001.mp4"));
    Recorder second;
    opt.output_count = 2;
    second.assembler(lib.folders, lib.out, opt)->build_all();
    // With its file removed, the name output_001.mp4 is free again and the second run's first
    // output takes it, although it holds another composition.
    EXPECT_EQ(text(mp4_files(lib.out)), text(QStringList({"output_001.mp4"})));
    EXPECT_TRUE(second.logs.contains(QStringLiteral("[提示] 接着上次的顺序继续（从第 2 条）")));
    // max_reroll is 3, yet the lines count to 2: the rotation of two clips has just two places to
    // try. Neither is new, so the output is skipped.
    EXPECT_EQ(text(output_block(second.run_lines(), 2)),
              text(QStringList({separator_line(), QStringLiteral("[任务] 输出 2/2  | 总进度 2/2"),
                                QStringLiteral("[去重] 撞车，重选（1/2）"),
                                QStringLiteral("[去重] 撞车，重选（2/2）"), kSkipped})));

    const QJsonArray seen = read_json(state + QStringLiteral("/seen_compositions.json")).array();
    // One signature from each run; the skipped output adds none.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen.contains(seen_after_first[0]));
    for (const QJsonValue& sig : seen)
        EXPECT_EQ(sig.toString().size(), 40);
    // No position limit is set in this test, so the index has no entries, but its file is written
    // all the same and must be valid JSON.
    EXPECT_TRUE(read_json(state + QStringLiteral("/pos_index.json")).object().isEmpty());
    const QJsonObject pools = read_json(state + QStringLiteral("/folder_state.json")).object();
    // Pools are stored under the folder's path, and the order lists both clips of the folder, not
    // just those used.
    ASSERT_EQ(pools.size(), 1);
    EXPECT_EQ(pools.value(lib.folders[0]).toObject().value("order").toArray().size(), 2);
}

// Without a setting for unique compositions, what is carried from run to run here is the pool: its
// order and the index of the next clip.
TEST(AssemblyRun, PoolsAloneContinueAcrossRuns) {
    const ClipLibrary lib({QStringList{"a0", "a1"}});
    cw::Options opt = run_options();
    opt.strategy = QStringLiteral("fast_concat");
    opt.folder_dedupe = QStringLiteral("strict");
    opt.cross_run = true;
    const QString pools_file = lib.out + QStringLiteral("/.dedupe_state/folder_state.json");

    QStringList order;
    // Each turn has a new Recorder and assembler, so the pool's position can reach the next run
    // only through the state file.
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        Recorder rec;
        rec.assembler(lib.folders, lib.out, opt)->build_all();
        if (run < 3) {
            // The first run's output keeps its name; the second takes the next.
            EXPECT_TRUE(rec.logs.contains(QStringLiteral("[完成] 输出：") + lib.out +
                                          QStringLiteral("/output_00%1.mp4").arg(run)));
            const QJsonObject pool =
                read_json(pools_file).object().value(lib.folders[0]).toObject();
            // One output takes one clip from the pool, so after run 1 the index is 1 and after run
            // 2 it is 2, the end of the order.
            EXPECT_EQ(pool.value("idx").toInt(), run);
            QStringList stored;
            for (const QJsonValue& v : pool.value("order").toArray())
                stored << v.toString();
            // The first run's order is the reference. Shuffling again in run 2 could hand out the
            // same clip twice, so the stored order must stay as it was.
            if (run == 1)
                order = stored;
            EXPECT_EQ(stored, order);
        } else {
            // Both clips were handed out in the two earlier runs.
            EXPECT_TRUE(rec.logs.contains(kExhausted));
            // The index already stands at the end of the two clips, and a strict pool does not
            // start over, so the third run's output is skipped.
            EXPECT_TRUE(rec.logs.contains(kSkipped));
        }
    }
}
