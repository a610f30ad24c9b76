// The run controller with the real engine and ffmpeg on tiny clips: what a run
// reports arrives in order and ends with one finished(); stopping, ending now
// and destroying the controller mid-run leave no child and no thread behind.

#include "engine/run_controller.h"
#include "support/fixtures.h"
#include "support/run_harness.h"
#include "support/scope_guards.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>

using cwtest::ClipLibrary;

namespace {

QCoreApplication& core_app() {
    static int argc = 1;
    static char name[] = "test_engine";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until `done` holds; the cap only keeps a broken build
// from hanging, the caller asserts on `done`.
bool pump_until(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 180000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Threads of this process (Linux; 0 elsewhere).
int thread_count() {
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

cw::Options quick_options(int outputs) {
    cw::Options opt = cw::default_options();
    opt.output_count = outputs;
    opt.preset = QStringLiteral("ultrafast");
    return opt;
}

// Every signal of one controller as "kind|value", in arrival order.
struct Events {
    QStringList all;
    int finished = 0;

    explicit Events(cw::RunController& c) {
        QObject::connect(&c, &cw::RunController::log,
                         [this](const QString& t) { all << QStringLiteral("log|") + t; });
        QObject::connect(&c, &cw::RunController::status,
                         [this](const QString& t) { all << QStringLiteral("status|") + t; });
        QObject::connect(&c, &cw::RunController::progress, [this](double v) {
            all << QStringLiteral("progress|") + QString::number(v);
        });
        QObject::connect(&c, &cw::RunController::finished, [this](const cw::RunResult& r) {
            all << QStringLiteral("finished|") + r.final_status;
            ++finished;
        });
    }
    QStringList of(const QString& kind) const {
        QStringList out;
        for (const QString& e : all)
            if (e.startsWith(kind + u'|'))
                out << e.mid(kind.size() + 1);
        return out;
    }
};

class RunControllerTest : public ::testing::Test {
  protected:
    void SetUp() override { core_app(); }
};

TEST_F(RunControllerTest, PostedReportsKeepTheirOrderAndProgressIsClamped) {
    cw::RunController c;
    Events ev(c);
    std::thread([&] {
        for (int i = 0; i < 100; ++i) {
            c.post_log(QString::number(i));
            c.post_status(QString::number(i));
        }
        for (double v : {-5.0, 150.0, std::nan(""), 42.5})
            c.post_progress(v);
    }).join();
    QCoreApplication::processEvents();
    QStringList expected;
    for (int i = 0; i < 100; ++i)
        expected << QStringLiteral("log|%1").arg(i) << QStringLiteral("status|%1").arg(i);
    expected << QStringLiteral("progress|0") << QStringLiteral("progress|100")
             << QStringLiteral("progress|42.5");
    EXPECT_EQ(ev.all, expected);
}

TEST_F(RunControllerTest, ARunReportsInOrderAndFinishesOnce) {
    const ClipLibrary lib({{"a0", "a1"}, {"b0"}});
    cw::RunController c;
    Events ev(c);
    ASSERT_TRUE(c.start(lib.folders, lib.out, quick_options(2)));
    EXPECT_TRUE(c.running());
    EXPECT_FALSE(c.start(lib.folders, lib.out, quick_options(2)));  // one run at a time
    ASSERT_TRUE(pump_until([&] { return ev.finished > 0; }));
    QCoreApplication::processEvents();

    EXPECT_EQ(ev.finished, 1);
    EXPECT_FALSE(c.running());
    EXPECT_EQ(c.result().end, cw::RunResult::End::Done);
    EXPECT_EQ(c.result().counts.made, 2);
    // The summary is the last line, then the bar is filled, then the end.
    ASSERT_GE(ev.all.size(), 3);
    EXPECT_EQ(ev.all.mid(ev.all.size() - 3),
              (QStringList{QStringLiteral("log|[汇总] 成功 2 个，失败 0 个，跳过 0 个"),
                           QStringLiteral("progress|100"), QStringLiteral("finished|完成")}));
    // Statuses and log lines come in the engine's own order.
    const QStringList statuses = ev.of(QStringLiteral("status"));
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.first(), QStringLiteral("准备生成（共 2 条）…"));
    EXPECT_EQ(statuses.last(), QStringLiteral("生成中 2/2：已完成 output_002.mp4"));
    const QStringList tasks =
        cwtest::program_lines(ev.of(QStringLiteral("log"))).filter(QStringLiteral("[任务] 输出 "));
    EXPECT_EQ(tasks.size(), 2);
    EXPECT_LT(ev.all.indexOf(QStringLiteral("log|") + tasks.value(0)),
              ev.all.indexOf(QStringLiteral("log|") + tasks.value(1)));

    // A run that cannot start ends in an error, reported once, and the
    // controller runs again afterwards.
    Events ev2(c);
    ASSERT_TRUE(c.start({lib.root + QStringLiteral("/missing")}, lib.out, quick_options(1)));
    ASSERT_TRUE(pump_until([&] { return ev2.finished > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(ev2.finished, 1);
    EXPECT_EQ(c.result().end, cw::RunResult::End::Error);
    EXPECT_EQ(ev2.all.last(), QStringLiteral("finished|错误"));
    EXPECT_TRUE(ev2.all.value(ev2.all.size() - 2).startsWith(QStringLiteral("log|[致命错误] ")))
        << ev2.all.join(u'\n').toStdString();
}

TEST_F(RunControllerTest, StopEndsTheRunWithTheUsualLinesAndNoChildLeft) {
    const ClipLibrary lib({{"a0", "a1"}, {"b0", "b1"}});
    cw::RunController c;
    Events ev(c);
    QObject::connect(&c, &cw::RunController::log, [&](const QString& t) {
        if (t.startsWith(QStringLiteral("[任务] 输出 1/")))
            c.stop();
    });
    ASSERT_TRUE(c.start(lib.folders, lib.out, quick_options(200)));
    ASSERT_TRUE(pump_until([&] { return ev.finished > 0; }));
    QCoreApplication::processEvents();

    EXPECT_EQ(ev.finished, 1);
    EXPECT_TRUE(c.stop_requested());
    EXPECT_EQ(c.result().end, cw::RunResult::End::Stopped);
    EXPECT_EQ(ev.all.last(), QStringLiteral("finished|已停止"));
    const QStringList lines = cwtest::program_lines(ev.of(QStringLiteral("log")));
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.mid(lines.size() - 3, 2),
              (QStringList{QStringLiteral("已停止。"), QStringLiteral("[清理] 已删除临时目录")}));
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("[汇总] 成功 ")));
    EXPECT_FALSE(QFileInfo::exists(lib.out + QStringLiteral("/output_200.mp4")));
    EXPECT_TRUE(cwtest::live_child_names().isEmpty())
        << cwtest::live_child_names().join(u' ').toStdString();
}

TEST_F(RunControllerTest, EndingNowOrDestroyingMidRunLeavesNoChildAndNoThread) {
    // An ffmpeg that would hang for ten minutes: only ending it lets the run
    // finish in time. ffprobe stays the real one, later on the path.
    const ClipLibrary lib({{"a0"}});
    const QString bin = cwtest::new_temp_dir(QStringLiteral("fake_bin"));
    cwtest::write_file(bin + QStringLiteral("/ffmpeg"), "#!/bin/sh\nexec sleep 600\n");
    QFile::setPermissions(bin + QStringLiteral("/ffmpeg"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    cwtest::EnvGuard path("PATH", (bin + u':').toLocal8Bit() + qgetenv("PATH"));
    // A runtime that starts a helper thread beside the program's first one
    // (ThreadSanitizer's) has done so before the count.
    std::thread([] {}).join();
    const int threads_before = thread_count();

    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "ended now");
        auto c = std::make_unique<cw::RunController>();
        Events ev(*c);
        ASSERT_TRUE(c->start(lib.folders, lib.out, quick_options(3)));
        ASSERT_TRUE(pump_until(
            [&] { return cwtest::live_child_names().contains(QStringLiteral("sleep")); }));
        if (destroy) {
            c.reset();
            // Whatever the worker posted last went with the controller.
            QCoreApplication::processEvents();
            EXPECT_EQ(ev.finished, 0);
        } else {
            c->end_now();
            ASSERT_TRUE(pump_until([&] { return ev.finished > 0; }));
            QCoreApplication::processEvents();
            EXPECT_EQ(ev.finished, 1);
            EXPECT_EQ(c->result().end, cw::RunResult::End::Stopped);
            EXPECT_FALSE(c->running());
        }
        EXPECT_TRUE(cwtest::live_child_names().isEmpty())
            << cwtest::live_child_names().join(u' ').toStdString();
        EXPECT_EQ(thread_count(), threads_before);
    }
}

}  // namespace
