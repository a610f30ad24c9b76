// Jobs that run outputs side by side or plan them ahead: an output that
// cannot be made fails alone, a stop keeps the history to what was
// published, and a scheduler's SIGTERM ends a shard cleanly.

#include "cli/cli_runner.h"
#include "engine/manifest.h"
#include "engine/plan_file.h"
#include "support/fake_ffmpeg.h"
#include "support/fixtures.h"
#include "support/run_harness.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <csignal>

#include <signal.h>

using cwtest::ClipLibrary;
using cwtest::text;
using namespace clitest;

namespace {

// What a job leaves in the output folder besides its outputs: temporary
// outputs, working folders.
QStringList leftovers(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral(".partial-*"), QStringLiteral("~*")},
                               QDir::Files | QDir::Dirs | QDir::Hidden);
}

// The signatures the kept history holds.
QSet<QString> history_signatures(const QString& out) {
    QFile f(out + QStringLiteral("/.dedupe_state/seen_compositions.json"));
    QSet<QString> sigs;
    if (!f.open(QIODevice::ReadOnly))
        return sigs;
    for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).array())
        sigs.insert(v.toString());
    return sigs;
}

// The signatures of the outputs the folder holds, by its manifest.
QSet<QString> published_signatures(const QString& out) {
    QSet<QString> sigs;
    for (const cw::ManifestEntry& e : cw::read_manifest(out).entries)
        if (QFileInfo::exists(out + u'/' + e.file))
            sigs.insert(e.signature);
    return sigs;
}

// An ffmpeg first on the PATH that runs `extra` (a shell snippet, with the
// command's last argument as $last) after every real command whose
// arguments hold `marker`, keeping the real command's exit code unless the
// snippet exits itself.
QProcessEnvironment ffmpeg_with_hook(const QString& marker, const QString& extra) {
    const QString bin = cwtest::new_temp_dir(QStringLiteral("hook_bin"));
    const QString real = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    EXPECT_FALSE(real.isEmpty());
    cwtest::write_script(bin + QStringLiteral("/ffmpeg"),
                         QStringLiteral("#!/bin/sh\n"
                                        "for last; do :; done\n"
                                        "'%1' \"$@\"; rc=$?\n"
                                        "case \"$*\" in *'%2'*) %3 ;; esac\n"
                                        "exit $rc\n")
                             .arg(real, marker, extra));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));
    return env;
}

}  // namespace

TEST(SideBySide, AnOutputThatCannotBeMadeFailsAloneAndTheOthersAreMade) {
    // The rotation puts clip b1 into the second of three outputs only.
    struct Case {
        const char* what;
        QString hook;
    };
    const std::vector<Case> cases = {
        {"a command of it fails", QStringLiteral("exit 1")},
        // Its segment is encoded, then its join list cannot be written: an
        // error the renderers throw, which once ended the whole program.
        {"a file of it cannot be written",
         QStringLiteral("mkdir \"$(dirname \"$last\")/list.txt\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ClipLibrary lib({{"a0", "a1", "a2"}, {"b0", "b1", "b2"}});
        const CliRun r =
            run_cli(lib.folders + QStringList{"--out", lib.out, "--jobs", "2", "--output-count",
                                              "3", "--preset", "ultrafast", "--mode", "seq"},
                    {}, ffmpeg_with_hook(QStringLiteral("b1.mp4"), c.hook));
        const QStringList lines = cwtest::program_lines(r.out);
        EXPECT_EQ(r.exit_code, 3) << text(r.out) << text(r.err);
        EXPECT_EQ(text(mp4_files(lib.out)), text({"output_001.mp4", "output_003.mp4"}));
        EXPECT_EQ(lines.filter(QStringLiteral("[失败] 合并失败。")).size(), 1) << text(lines);
        EXPECT_TRUE(lines.filter(QStringLiteral("[致命错误]")).isEmpty()) << text(lines);
        EXPECT_EQ(text(leftovers(lib.out)), "");
        ASSERT_FALSE(r.out.isEmpty());
        EXPECT_EQ(r.out.back().toStdString(), "[汇总] 成功 2 个，失败 1 个，跳过 0 个");
    }
}

TEST(SideBySide, AToolThatCannotStartIsSaidOnceAtTheEnd) {
    // After its first command on b1, ffmpeg can no longer be started: every
    // output after that would fail the same way, so none is begun, and the
    // error is said once, after the summary.
    const ClipLibrary lib({{"a0", "a1", "a2", "a3"}, {"b0", "b1", "b2", "b3"}});
    const CliRun r =
        run_cli(lib.folders + QStringList{"--out", lib.out, "--jobs", "2", "--output-count", "4",
                                          "--preset", "ultrafast", "--mode", "seq"},
                {}, ffmpeg_with_hook(QStringLiteral("b1.mp4"), QStringLiteral("chmod a-x \"$0\"")));
    EXPECT_EQ(r.exit_code, 1) << text(r.out) << text(r.err);
    const QStringList lines = cwtest::program_lines(r.out);
    const QStringList fatal = lines.filter(QStringLiteral("[致命错误]"));
    ASSERT_EQ(fatal.size(), 1) << text(lines);
    EXPECT_TRUE(fatal[0].contains(QStringLiteral("无法启动程序"))) << text(fatal);
    EXPECT_EQ(lines.back(), fatal[0]);
    EXPECT_TRUE(lines[lines.size() - 2].startsWith(QStringLiteral("[汇总]"))) << text(lines);
    EXPECT_LT(mp4_files(lib.out).size(), 4);
    EXPECT_EQ(text(leftovers(lib.out)), "");
}

TEST(SideBySide, AStopKeepsTheHistoryToThePublishedOutputs) {
    // Four outputs planned and reserved, two at a time: the run is stopped
    // once the first is published, so some outputs are never made.
    const ClipLibrary lib({{"a0", "a1", "a2", "a3"}, {"b0", "b1", "b2", "b3"}});
    QProcess p;
    p.start(cli_path(), lib.folders + QStringList{"--out", lib.out, "--jobs", "2", "--output-count",
                                                  "4", "--preset", "ultrafast", "--cross-run",
                                                  "--unique-composition"});
    ASSERT_TRUE(p.waitForStarted(30000));
    QByteArray out;
    while (!out.contains("[完成]") && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        out += p.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("[完成]")) << out.toStdString();
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(120000));
    out += p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 130) << out.toStdString();

    const QSet<QString> published = published_signatures(lib.out);
    EXPECT_GE(published.size(), 1);
    EXPECT_LT(published.size(), 4) << "the stop came too late to test anything";
    EXPECT_EQ(history_signatures(lib.out), published);
    EXPECT_EQ(text(leftovers(lib.out)), "");

    // The compositions never made can be made by the next run.
    const CliRun again =
        run_cli(lib.folders + QStringList{"--out", lib.out, "--output-count", "2", "--preset",
                                          "ultrafast", "--cross-run", "--unique-composition"});
    EXPECT_EQ(again.exit_code, 0) << text(again.out);
    EXPECT_EQ(history_signatures(lib.out), published_signatures(lib.out));
}

TEST(PlanOut, AStoppedOrUnwrittenPlanLeavesTheHistoryAsItWas) {
    const ClipLibrary lib({{"a0", "a1", "a2"}, {"b0", "b1", "b2"}});
    const QStringList settings = {"--output-count", "3",   "--cross-run", "--unique-composition",
                                  "--loudness",     "-14", "--out",       lib.out};

    // Stopped while the second output's clips are measured: the first output
    // was planned and reserved by then.
    {
        const GatedFfmpeg ffmpeg(QStringLiteral("b1.mp4"));
        QProcess p;
        p.setProcessEnvironment(ffmpeg.env);
        p.start(cli_path(), lib.folders + settings +
                                QStringList{"--plan-out", lib.root + QStringLiteral("/p.json")});
        ASSERT_TRUE(p.waitForStarted(30000));
        ASSERT_TRUE(ffmpeg.wait_until_held(p)) << p.readAll().toStdString();
        ::kill(pid_t(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 143) << p.readAllStandardOutput().toStdString();
        EXPECT_FALSE(QFileInfo::exists(lib.root + QStringLiteral("/p.json")));
        EXPECT_TRUE(history_signatures(lib.out).isEmpty());
    }

    // A plan file that cannot be written: its folder is a file.
    cwtest::write_file(lib.root + QStringLiteral("/not-a-folder"), "x");
    const CliRun r =
        run_cli(lib.folders + settings +
                QStringList{"--plan-out", lib.root + QStringLiteral("/not-a-folder/p.json")});
    EXPECT_EQ(r.exit_code, 1) << text(r.out);
    EXPECT_EQ(
        cwtest::program_lines(r.out).filter(QStringLiteral("[致命错误] 无法写入计划文件")).size(),
        1)
        << text(r.out);
    EXPECT_TRUE(history_signatures(lib.out).isEmpty());

    // Written, the plan's outputs are the kept history.
    const QString plan_path = lib.root + QStringLiteral("/ok.json");
    const CliRun ok = run_cli(lib.folders + settings + QStringList{"--plan-out", plan_path});
    ASSERT_EQ(ok.exit_code, 0) << text(ok.out);
    const auto plan = cw::read_plan_file(plan_path);
    ASSERT_TRUE(std::holds_alternative<cw::PlanFile>(plan));
    QSet<QString> planned;
    for (const cw::PlanOutput& o : std::get<cw::PlanFile>(plan).outputs)
        planned.insert(o.signature);
    EXPECT_EQ(planned.size(), 3);
    EXPECT_EQ(history_signatures(lib.out), planned);
}

TEST(PlanRender, SigtermEndsAShardCleanlyAndSaysSo) {
    const ClipLibrary lib({{"a0", "a1"}, {"b0", "b1"}});
    const QString plan_path = lib.root + QStringLiteral("/plan.json");
    const CliRun planned =
        run_cli(lib.folders + QStringList{"--plan-out", plan_path, "--out", lib.out,
                                          "--output-count", "2", "--preset", "ultrafast"});
    ASSERT_EQ(planned.exit_code, 0) << text(planned.out);

    const GatedFfmpeg ffmpeg;
    QProcess p;
    p.setProcessEnvironment(ffmpeg.env);
    p.start(cli_path(), {QStringLiteral("--render-plan"), plan_path});
    ASSERT_TRUE(p.waitForStarted(30000));
    ASSERT_TRUE(ffmpeg.wait_until_held(p)) << p.readAll().toStdString();
    // What Slurm's scancel or a time limit sends.
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(120000));
    const QStringList lines = cwtest::program_lines(split_lines(p.readAllStandardOutput()));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 143) << text(lines);
    EXPECT_EQ(ffmpeg.left_running(), QStringList());
    EXPECT_TRUE(mp4_files(lib.out).isEmpty());
    EXPECT_EQ(text(leftovers(lib.out)), "");
    // The output it was making is named as not made in the plan's status.
    const CliRun status = run_cli({QStringLiteral("--plan-status"), plan_path});
    EXPECT_EQ(status.out.filter(QStringLiteral("已停止")).size(), 1) << text(status.out);
}
