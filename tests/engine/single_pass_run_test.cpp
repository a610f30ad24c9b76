// Whole runs with the single-pass strategy: what the run logs around it,
// the sound it writes in the same encode, the moving progress and Stop.

#include "engine/folder_assembler.h"
#include "engine/planner.h"
#include "engine/source_library.h"
#include "support/fixtures.h"
#include "support/run_harness.h"

#include <gtest/gtest.h>

#include <QDir>

using cwtest::ClipLibrary;
using cwtest::separator_line;
using cwtest::text;

namespace {

struct SinglePassRun {
    cwtest::LogCapture logs;
    std::vector<double> progress;
    cw::StopEventPtr stop = std::make_shared<cw::StopEvent>();
    std::function<void(double)> on_progress;

    void run(const ClipLibrary& lib, const cw::Options& opt) {
        cw::FolderAssembler fa(lib.folders, lib.out, opt, logs.fn(), stop, [this](double v) {
            progress.push_back(v);
            if (on_progress)
                on_progress(v);
        });
        fa.build_all();
    }
    QStringList run_lines() const {
        const QStringList all = cwtest::program_lines(logs.lines());
        for (qsizetype i = 0; i < all.size(); ++i)
            if (all[i].startsWith(QStringLiteral("[开始]")))
                return all.mid(i);
        return {};
    }
};

cw::Options single_pass_options() {
    cw::Options opt = cw::default_options();
    opt.preset = QStringLiteral("ultrafast");
    opt.strategy = QStringLiteral("single_pass");
    return opt;
}

}  // namespace

TEST(SinglePassRun, TimedToAudioWritesTheSoundInTheSameEncode) {
    // Frames large enough that an encode lasts several progress reports.
    const ClipLibrary lib({{"a0", "a1"}, {"b0"}}, {.w = 640, .h = 480, .seconds = 2.0});
    const QString audio = cwtest::make_audio(cwtest::new_temp_dir() + "/song.m4a", 2.0);
    cw::Options opt = single_pass_options();
    opt.use_audio = true;
    opt.audio_path = audio;
    opt.output_count = 2;
    SinglePassRun r;
    r.run(lib, opt);

    EXPECT_EQ(QDir(lib.out).entryList({"*.mp4"}, QDir::Files),
              QStringList({"output_001.mp4", "output_002.mp4"}));
    for (const QString& name : QStringList{"output_001.mp4", "output_002.mp4"}) {
        SCOPED_TRACE(name.toStdString());
        const cwtest::Probe p = cwtest::probe(lib.out + u'/' + name);
        // The audio's 2 s and the tail pad's 1 s.
        EXPECT_EQ(p.nb_frames, 90);
        EXPECT_EQ(p.avg_frame_rate, "30/1");
        ASSERT_TRUE(p.video_duration && p.audio_duration);
        EXPECT_NEAR(*p.audio_duration, *p.video_duration, 1024.0 / 48000);
    }

    const QStringList lines = r.run_lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(
        lines.front(),
        QStringLiteral(
            "[开始] 输出: 2（每音频 2） | 模式: 顺序轮换 | 策略: single_pass | 编码器: x264"));
    const QString out1 = lib.out + QStringLiteral("/output_001.mp4");
    const QStringList block = lines.mid(lines.indexOf(separator_line()), 9);
    EXPECT_EQ(text(block), text(QStringList{
                               separator_line(),
                               QStringLiteral("[任务] song.m4a  | 输出 1/2  | 总进度 1/2"),
                               QStringLiteral("[片单] 规划 2 段，总时长约 3.00s"),
                               QStringLiteral("[片单] 共 2 段，将输出到：") + out1,
                               QStringLiteral("[单次编码] 2 段，统一为 640x480 @ 30.0fps"),
                               QStringLiteral("[音频] 写入选择的音频（替换原音轨，尾部不足自动补"
                                              "静音）：") +
                                   audio,
                               QStringLiteral("[音频] 已写入选择的音频。"),
                               QStringLiteral("[相似度] 暂无可比较的输出。"),
                               QStringLiteral("[完成] 输出：") + out1,
                           }));
    // Per output one encode of its picture and one of its sound, which the
    // picture's copies in: no compatibility pass, no separate audio pass.
    EXPECT_EQ(r.logs.starting_with("CMD> ").size(), 4);

    // The bar moves inside the render step of output 1 (20 % to 78 % of 50).
    const auto inside = std::count_if(r.progress.begin(), r.progress.end(),
                                      [](double v) { return v > 10.0 && v < 39.0; });
    EXPECT_GE(inside, 3);
    EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
}

TEST(SinglePassRun, StopDuringThePassStopsTheOutputAndEndsTheRun) {
    const ClipLibrary lib({{"a0"}, {"b0"}});
    cw::Options opt = single_pass_options();
    opt.output_count = 2;
    SinglePassRun r;
    // Half way through output 1's encode.
    r.on_progress = [&](double v) {
        if (v > 25.0)
            r.stop->set();
    };
    r.run(lib, opt);

    const QStringList lines = r.run_lines();
    ASSERT_GE(lines.size(), 3);
    // A stopped output, not a failed one.
    EXPECT_EQ(text(lines.mid(lines.size() - 3)),
              text({QStringLiteral("[单次编码] 2 段，统一为 160x120 @ 30.0fps"),
                    QStringLiteral("已停止。"), QStringLiteral("[清理] 已删除临时目录")}));
    EXPECT_FALSE(lines.contains(QStringLiteral("[失败] 合并失败。")));
    EXPECT_EQ(r.logs.starting_with(QStringLiteral("已停止。")).size(), 1);
    EXPECT_FALSE(r.logs.contains(QStringLiteral("[单次编码] 失败，改用分段重编码。")));
    EXPECT_EQ(QDir(lib.out).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

TEST(CrossfadeRuns, OutputsLastTheirTargetInEveryStrategyThatCrossfades) {
    // Fourteen clips with 0.3 s crossfades filled to 10 s: the single pass
    // decodes them in children, the other strategy joins normalised segments.
    for (const char* strategy : {"single_pass", "transcode_concat"}) {
        SCOPED_TRACE(strategy);
        const ClipLibrary lib({{"a0", "a1"}, {"b0", "b1"}});
        cw::Options opt = single_pass_options();
        opt.strategy = QString::fromLatin1(strategy);
        opt.enable_duration = true;
        opt.target_sec = 10.0;
        opt.enable_xfade = true;
        opt.xfade_sec = 0.3;
        SinglePassRun r;
        r.run(lib, opt);
        EXPECT_TRUE(r.logs.contains(QStringLiteral("[片单] 规划 14 段，总时长约 10.00s")));
        EXPECT_FALSE(r.logs.contains(QStringLiteral("[单次编码] 失败，改用分段重编码。")));
        const cwtest::Probe p = cwtest::probe(lib.out + QStringLiteral("/output_001.mp4"));
        EXPECT_EQ(p.nb_frames, 300);
        ASSERT_TRUE(p.video_duration && p.audio_duration);
        EXPECT_NEAR(*p.video_duration, 10.0, 1.0 / 30);
        EXPECT_NEAR(*p.audio_duration, *p.video_duration, 1024.0 / 48000);
    }
}
