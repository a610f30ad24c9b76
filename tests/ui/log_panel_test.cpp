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
