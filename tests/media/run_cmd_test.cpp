#include "media/run_cmd.h"
#include "media/process.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

using namespace cw;

TEST(RunCmd, EchoQuotesOnlySpacedNonOptionWords) {
    const struct {
        QStringList cmd;
        QString echo;
    } cases[] = {
        {{"ffmpeg", "-i", "C:\\My Clips\\a.mp4"}, "ffmpeg -i \"C:\\My Clips\\a.mp4\""},
        {{"ffmpeg", "-metadata:s:v:0", "rotate=0"}, "ffmpeg -metadata:s:v:0 rotate=0"},
        {{"ffmpeg", "-vf", "scale=w=1:h=2,fps=30.0"}, "ffmpeg -vf scale=w=1:h=2,fps=30.0"},
        {{"ffmpeg", "-odd option", "x"}, "ffmpeg -odd option x"},
        {{"/opt/my tools/ffmpeg", "-y"}, "\"/opt/my tools/ffmpeg\" -y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_command_echo(c.cmd), c.echo);
}

TEST(RunCmd, LineSplitterEndsLinesAtLfCrlfAndLoneCr) {
    LineSplitter splitter;
    QStringList lines;
    auto sink = [&](const QString& l) { lines << l; };
    // A CRLF split across two reads is still one line end.
    splitter.feed("frame=  1\rframe=  2\rdone  \r", sink);
    splitter.feed("\nnext\n\nbad\xff\xfe bytes\xe4\xbd\xa0\tend", sink);
    splitter.finish(sink);
    EXPECT_EQ(lines, (QStringList{"frame=  1", "frame=  2", "done", "next", "",
                                  QString::fromUtf8("bad bytes\xe4\xbd\xa0\tend")}));
}

TEST(RunCmd, EchoesStreamsLinesAndReturnsExitCode) {
    const QString dir = cwtest::new_temp_dir("runcmd");
    const QString flag = dir + "/flag";
    // The child waits until the log has received its first line, so a runner
    // that collected the output at the end would see "late" instead.
    const QString script = QStringLiteral(
                               "printf 'first\\r'; i=0; while [ ! -f '%1' ] && [ $i -lt 200 ]; do "
                               "sleep 0.05; i=$((i+1)); done; "
                               "if [ -f '%1' ]; then echo second >&2; else echo late; fi; exit 3")
                               .arg(flag);
    QStringList lines;
    const int rc = run_cmd({"sh", "-c", script}, [&](const QString& line) {
        lines << line;
        if (line == "first")
            QFile(flag).open(QIODevice::WriteOnly);
    });
    EXPECT_EQ(rc, 3);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("CMD> sh -c \"printf"));
    EXPECT_EQ(lines[1], "first");
    EXPECT_EQ(lines[2], "second");
    // A failed command's output ends with a line that says so.
    EXPECT_EQ(lines[3], QStringLiteral("[命令] 执行失败（退出码 3）"));
}

TEST(RunCmd, RealFfmpegOutputReachesTheLog) {
    QStringList lines;
    const int rc = run_cmd({"ffmpeg", "-hide_banner", "-i", "/no/such/file.mp4"},
                           [&](const QString& l) { lines << l; });
    EXPECT_NE(rc, 0);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "CMD> ffmpeg -hide_banner -i /no/such/file.mp4");
    EXPECT_TRUE(lines[lines.size() - 2].contains("No such file"))
        << lines[lines.size() - 2].toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("[命令] 执行失败（退出码 1）"));
}

TEST(RunCmd, ProgramThatCannotStartRaisesNamingIt) {
    try {
        run_cmd({"/no/such/ffmpeg", "-y"}, {});
        FAIL() << "expected an error";
    } catch (const ToolStartError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("/no/such/ffmpeg")) << e.what();
    }
}

TEST(Process, ChildStartOptionsPerPlatform) {
    const auto win = child_start_options(Platform::Windows);
    EXPECT_TRUE(win.create_no_window);
    EXPECT_TRUE(win.hide_window);
    EXPECT_TRUE(win.kill_with_parent);
    EXPECT_TRUE(win.own_job_object);
    EXPECT_FALSE(win.own_process_group);
    const auto posix = child_start_options(Platform::Posix);
    EXPECT_FALSE(posix.create_no_window);
    EXPECT_TRUE(posix.kill_with_parent);
    EXPECT_TRUE(posix.own_process_group);
    EXPECT_FALSE(posix.own_job_object);
    EXPECT_TRUE(wants_self_job(Platform::Windows, ProgramKind::CommandLine));
    EXPECT_FALSE(wants_self_job(Platform::Posix, ProgramKind::CommandLine));
    // A player or editor opened from the window must outlive it.
    EXPECT_FALSE(wants_self_job(Platform::Windows, ProgramKind::Window));
}

// Run inside a separate copy of this test binary by ChildEndsWhenProgramIsKilled.
TEST(Process, HelperRunsLongChild) {
    const QString pid_file = qEnvironmentVariable("CW_HELPER_PIDFILE");
    if (pid_file.isEmpty())
        GTEST_SKIP() << "only run as a helper";
    // The id is written under a temporary name and renamed, so the file is
    // never seen half written; the child then becomes the long sleep itself.
    run_cmd(
        {"sh", "-c",
         QStringLiteral("echo $$ > '%1.tmp' && mv '%1.tmp' '%1' && exec sleep 60").arg(pid_file)},
        {});
}

TEST(Process, ChildEndsWhenProgramIsKilled) {
    const QString pid_file = cwtest::new_temp_dir("deathsig") + "/child.pid";
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CW_HELPER_PIDFILE", pid_file);
    helper.setProcessEnvironment(env);
    helper.start(QFile::symLinkTarget("/proc/self/exe"),
                 {"--gtest_filter=Process.HelperRunsLongChild"});
    ASSERT_TRUE(helper.waitForStarted());
    while (!QFile::exists(pid_file) && helper.state() != QProcess::NotRunning)
        helper.waitForFinished(20);
    QFile f(pid_file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << helper.readAll().toStdString();
    // The child leads its own process group.
    const qint64 child_pid = QString::fromUtf8(f.readAll()).trimmed().toLongLong();
    ASSERT_GT(child_pid, 1);
    helper.kill();
    helper.waitForFinished();
    EXPECT_EQ(cwtest::left_running(child_pid), QStringList()) << "the child outlived the program";
}
