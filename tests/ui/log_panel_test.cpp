#include "ui/log_panel.h"
#include "media/run_cmd.h"
#include "ui_harness.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace cwtest {
namespace {

using cw::LogPanel;

TEST(KeyLogLines, ProgramLinesAreKeptAndFfmpegOutputIsNot) {
    struct Case {
        const char* line;
        bool key;
    };
    const Case cases[] = {
        {"[任务] 1/3 输出：/videos/output_001.mp4", true},
        {"[重编码-裁剪] clip.mp4 -> part_002.mp4 (2.500s)", true},
        {"[完成] 输出：/videos/output_001.mp4", true},
        {"[失败] 第 2 条", true},
        {"[错误] 重编码失败。", true},
        {"CMD> ffmpeg -hide_banner -y -i a.mp4 out.mp4", false},
        {"[命令] 执行失败（退出码 1）", true},
        {"------------------------------------------------", true},
        {"使用 ffmpeg: /usr/bin/ffmpeg", true},
        {"已停止。", true},
        {"ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers", false},
        {"  built with gcc 12 (Debian 12.2.0-14)", false},
        {"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'part_001.mp4':", false},
        {"  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p", false},
        {"[libx264 @ 0x55d5c1e0a2c0] using cpu capabilities: MMX2 SSE2Fast SSSE3", false},
        {"[aac @ 0x5581e3c0] Qavg: 1234.567", false},
        {"[Parsed_scale_0 @ 0x5581e3c0] w:160 h:120", false},
        {"frame=   30 fps=0.0 q=-1.0 Lsize=      12kB time=00:00:01.00 bitrate=  98.3kbits/s "
         "speed=12.5x",
         false},
        {"video:10kB audio:2kB subtitle:0kB other streams:0kB global headers:0kB muxing "
         "overhead: 8.5%",
         false},
        {"-----", false},
        {"[in#0 ", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cw::is_key_log_line(QString::fromUtf8(c.line)), c.key) << c.line;
}

class LogPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        panel.resize(600, 300);
        panel.show();
    }
    QStringList shown() const {
        const QString text = panel.view()->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }
    void add(const QStringList& lines) {
        for (const QString& l : lines)
            panel.append_line(l);
        panel.flush();
    }
    // Declared before the panel: the application must exist first.
    struct QtFirst {
        QtFirst() { qt_app(); }
    } qt_first_;
    LogPanel panel;
};

TEST_F(LogPanelTest, FilterChangesWhatIsShownNeverWhatIsKept) {
    const QStringList lines = {QStringLiteral("[任务] 1/1"), QStringLiteral("ffmpeg version 5.1"),
                               QStringLiteral("CMD> ffmpeg -y"),
                               QStringLiteral("frame=   30 fps=0.0 time=00:00:01.00")};
    add(lines);
    EXPECT_FALSE(panel.key_only());
    EXPECT_EQ(shown(), lines);

    panel.key_only_box()->click();
    EXPECT_EQ(shown(), (QStringList{lines[0]}));
    // Lines that arrive while filtering are filtered too; all are kept.
    add({QStringLiteral("  Stream #0:0: Video: h264"), QStringLiteral("[完成] 输出：a.mp4")});
    EXPECT_EQ(shown(), (QStringList{lines[0], QStringLiteral("[完成] 输出：a.mp4")}));
    EXPECT_EQ(panel.lines().size(), 6);

    panel.key_only_box()->click();
    EXPECT_EQ(shown(), panel.lines());
}

// Planning lines as the engine writes them: a row of re-planning lines is
// one line in the key steps, and the repetition settings are said in words
// there while the whole log keeps the line as written.
TEST_F(LogPanelTest, KeyStepsFoldRePlanningAndSayTheRepetitionSettingsInWords) {
    struct Case {
        QStringList in;
        QStringList key_steps;
    };
    const QString error =
        QStringLiteral("[错误] 无法生成可用片单（可能素材耗尽或重选上限）。跳过该输出。");
    const QString clash = QStringLiteral("[去重] 撞车，重选（%1/30）");
    const QString same = QStringLiteral("[去重] 与已有成品相同（output_001.mp4），重选（%1/30）");
    QStringList thirty;
    for (int i = 1; i <= 30; ++i)
        thirty << (i % 3 == 0 ? same.arg(i) : clash.arg(i));
    const Case cases[] = {
        {thirty + QStringList{error},
         {QStringLiteral("[去重] 重选 30 次（撞车 20 次，与已有成品相同 10 次）"), error}},
        // One is shown as it is; tool output between does not end the row.
        {{clash.arg(1), QStringLiteral("frame=1"), same.arg(2), QStringLiteral("[片单] 共 2 段")},
         {QStringLiteral("[去重] 重选 2 次（撞车 1 次，与已有成品相同 1 次）"),
          QStringLiteral("[片单] 共 2 段")}},
        {{same.arg(1), QStringLiteral("[片单] 共 2 段")},
         {same.arg(1), QStringLiteral("[片单] 共 2 段")}},
        {{QStringLiteral("[去重] folder=cycle | unique=True | pos=2 | cross_run=False")},
         {QStringLiteral("[去重] 素材池去重：文件夹内不重复（用完一轮再循环）；成品组合不重复：开；"
                         "位置去重：两段位置一致跳过；跨次运行：关")}},
        {{QStringLiteral("[去重] folder=none | unique=False | pos=0 | cross_run=True")},
         {QStringLiteral(
             "[去重] 素材池去重：不启用；成品组合不重复：关；位置去重：关闭；跨次运行：开")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.first().toStdString());
        LogPanel fresh;
        fresh.set_key_only(true);
        for (const QString& l : c.in)
            fresh.append_line(l);
        fresh.flush();
        EXPECT_EQ(fresh.view()->toPlainText().split(u'\n'), c.key_steps);
        fresh.set_key_only(false);
        EXPECT_EQ(fresh.view()->toPlainText().split(u'\n'), c.in);
    }
}

// Real commands, one that works and one that fails: the key steps show
// nothing of the first and all of the second, whether the lines come while
// the filter is on or it is turned on afterwards.
TEST_F(LogPanelTest, KeyStepsShowTheWholeOutputOfAFailedCommandOnly) {
    QStringList lines;
    const cw::LogFn log = [&](const QString& l) { lines << l; };
    lines << QStringLiteral("[任务] 输出 1/1  | 总进度 1/1");
    EXPECT_EQ(cw::run_cmd({QStringLiteral("ffmpeg"), "-hide_banner", "-f", "lavfi", "-i",
                           "color=s=16x16:d=0.2", "-f", "null", "-"},
                          log),
              0);
    const qsizetype failed_from = lines.size();
    EXPECT_NE(cw::run_cmd({QStringLiteral("ffmpeg"), "-hide_banner", "-i",
                           QStringLiteral("/nonexistent/clip.mp4"), "-f", "null", "-"},
                          log),
              0);
    lines << QStringLiteral("[失败] 合并失败。");
    ASSERT_TRUE(cw::is_command_failed_line(lines[lines.size() - 2]));
    const QStringList expected =
        QStringList{lines.first()} + lines.mid(failed_from, lines.size() - failed_from);
    ASSERT_TRUE(expected[1].startsWith(QStringLiteral("CMD> ")));
    ASSERT_GT(expected.size(), 4);  // the echo, ffmpeg's words, the failure, the last line

    panel.set_key_only(true);
    add(lines);
    EXPECT_EQ(shown(), expected);
    panel.set_key_only(false);
    EXPECT_EQ(shown(), lines);
    panel.set_key_only(true);
    EXPECT_EQ(shown(), expected);
}

TEST_F(LogPanelTest, FollowsTheEndOnlyWhileTheUserIsThere) {
    QStringList many;
    for (int i = 0; i < 500; ++i)
        many << QStringLiteral("[预估] 第 %1 次尝试").arg(i);
    add(many);
    QScrollBar* bar = panel.view()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Scrolled up to read: the place holds while lines keep arriving.
    bar->setValue(10);
    add({QStringLiteral("[任务] 新行"), QStringLiteral("[完成] 输出：x.mp4")});
    EXPECT_EQ(bar->value(), 10);
    EXPECT_EQ(panel.lines().size(), 502);

    // Back at the end: it follows again.
    bar->setValue(bar->maximum());
    add({QStringLiteral("[任务] 再一行")});
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(shown().last(), QStringLiteral("[任务] 再一行"));
}

TEST_F(LogPanelTest, KeepsFollowingWhenTheRangeGrowsLate) {
    // The view lays out new lines when the event loop runs, so the range can
    // grow after the view was put at the end (a long line also brings the
    // horizontal scroll bar, which takes height). A run's lines arrive that
    // way, a few at a time with events in between.
    QScrollBar* bar = panel.view()->verticalScrollBar();
    for (int i = 0; i < 60; ++i) {
        add({QStringLiteral("[任务] 第 %1 行").arg(i),
             i == 20 ? QStringLiteral("CMD> ffmpeg ") + QString(2000, u'x')
                     : QStringLiteral("frame=%1").arg(i)});
        pump();
    }
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
}  // namespace cwtest
