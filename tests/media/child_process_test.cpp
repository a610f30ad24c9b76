#include "media/child_process.h"
#include "media/process.h"
#include "media/run_cmd.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <csignal>
#include <thread>

using namespace cw;

using cwtest::left_running;
using cwtest::live_group_members;

// Each child prints "ready {its id}" once it is in the state to test; the log
// callback then asks to end at once, and afterwards nothing of the child's
// process group may be running.
TEST(ChildProcess, EndNowLeavesNothingRunning) {
    const struct {
        const char* name;
        QString script;
    } cases[] = {
        {"prints nothing", "echo ready $$; exec sleep 60"},
        {"ignores SIGTERM", "trap '' TERM; echo ready $$; while :; do sleep 1; done"},
        {"spawns a grandchild", "sleep 60 & echo ready $$; wait"},
        {"floods its output", "echo ready $$; exec yes flood"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto token = std::make_shared<StopEvent>();
        ChildTokenScope scope(token);
        qint64 pgid = 0;
        const int rc = run_cmd({"sh", "-c", c.script}, [&](const QString& line) {
            if (line.startsWith("ready ")) {
                pgid = line.mid(6).toLongLong();
                token->end_now();
            }
        });
        EXPECT_EQ(rc, -1);
        ASSERT_GT(pgid, 1);
        EXPECT_EQ(left_running(pgid), QStringList());
    }
}

TEST(ChildProcess, NothingStartsOnceTheTokenEnds) {
    const QString marker = cwtest::new_temp_dir("nostart") + "/started";
    const QStringList cmd{"sh", "-c", QStringLiteral("touch '%1'").arg(marker)};
    auto token = std::make_shared<StopEvent>();
    token->end_now();
    ChildTokenScope scope(token);
    EXPECT_EQ(run_cmd(cmd, {}), -1);
    const auto run = capture_run(cmd[0], cmd.mid(1));
    ASSERT_TRUE(run.has_value());
    EXPECT_FALSE(run->normal_exit);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(ChildProcess, PlainStopLetsTheChildFinishAndAFinishedChildIsNeverSignalled) {
    // The child leaves a grandchild behind in its process group and exits on
    // its own. A plain stop does not interrupt it, and ending it afterwards
    // must not signal its group: the grandchild is still there.
    auto token = std::make_shared<StopEvent>();
    ChildProcess child(token);
    child.set_command("sh", {"-c", "sleep 60 >/dev/null 2>&1 & echo $!; exit 4"});
    ASSERT_TRUE(child.start());
    const qint64 pgid = child.process_id();
    token->set();
    EXPECT_TRUE(child.wait_for_finished());
    EXPECT_EQ(child.exit_code(), 4);
    EXPECT_FALSE(child.cancelled());
    const qint64 grandchild = child.read_stdout(0).trimmed().toLongLong();
    ASSERT_GT(grandchild, 1);
    token->end_now();
    EXPECT_TRUE(child.wait_for_finished());
    child.end();
    EXPECT_FALSE(child.cancelled());
    EXPECT_EQ(live_group_members(pgid), QStringList{QString::number(grandchild)});
    ::kill(pid_t(grandchild), SIGKILL);
}

TEST(ChildProcess, CopiesBytesThroughAChildsInputAndOutput) {
    // The decoder-to-encoder pattern: write the input in pieces while reading
    // what the child has already passed on, then close its input.
    ChildProcess cat(std::make_shared<StopEvent>());
    cat.set_command("cat", {});
    cat.set_stdin_open(true);
    cat.set_max_pending_stdin(64 * 1024);
    ASSERT_TRUE(cat.start());
    QByteArray sent;
    QByteArray received;
    for (int i = 0; i < 64; ++i) {
        const QByteArray piece(32 * 1024, char('a' + i % 26));
        ASSERT_TRUE(cat.write_stdin(piece));
        sent += piece;
        received += cat.read_stdout(0);
    }
    ASSERT_TRUE(cat.close_stdin());
    while (!cat.stdout_at_end())
        received += cat.read_stdout(-1);
    EXPECT_EQ(cat.exit_code(), 0);
    EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
}

TEST(ChildProcess, PlainStopEndsAChildThatAsksForIt) {
    // A child that never reads its input: the write waits until the stop.
    auto token = std::make_shared<StopEvent>();
    ChildProcess child(token, ChildProcess::EndOn::Stop);
    child.set_command("sh", {"-c", "exec sleep 60"});
    child.set_stdin_open(true);
    child.set_max_pending_stdin(0);
    ASSERT_TRUE(child.start());
    const qint64 pgid = child.process_id();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        token->set();
    });
    EXPECT_FALSE(child.write_stdin(QByteArray(8 << 20, 'x')));
    stopper.join();
    EXPECT_TRUE(child.cancelled());
    EXPECT_FALSE(child.running());
    EXPECT_FALSE(child.exit_code().has_value());
    EXPECT_EQ(left_running(pgid), QStringList());
}

TEST(ChildProcess, AChildThatFloodsOneChannelIsNeverBlockedWhileTheOtherIsRead) {
    // Megabytes on standard error while the caller reads only standard
    // output without waiting (an encoder's log while it is fed): every poll
    // takes both channels, so the child runs to its end and the end is seen.
    ChildProcess child(std::make_shared<StopEvent>());
    child.set_command("sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' x >&2; echo done"});
    ASSERT_TRUE(child.start());
    QByteArray out;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!child.stdout_at_end() && std::chrono::steady_clock::now() < give_up) {
        out += child.read_stdout(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(child.stdout_at_end()) << "the child was left blocked on its full pipe";
    EXPECT_EQ(out.trimmed(), "done");
    EXPECT_EQ(child.read_stderr().size(), 3000000);
    EXPECT_EQ(child.exit_code(), 0);
}
