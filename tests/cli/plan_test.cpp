// Plan files end to end with the real binary and the real tools: planned
// once, rendered by a Slurm job array (or, where Slurm cannot start here,
// the same shards as local processes), on one machine side by side, after a
// kill, and beside a file that holds a planned name.

#include "cli/cli_runner.h"
#include "engine/manifest.h"
#include "engine/plan_file.h"
#include "support/fixtures.h"
#include "support/run_harness.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <cmath>
#include <csignal>

#include <signal.h>

using cwtest::ClipLibrary;
using cwtest::text;
using namespace clitest;

namespace {

constexpr int kShards = 4;

struct PlannedLibrary {
    // Three clips and four: the rotation makes 12 distinct outputs before it
    // comes round again.
    ClipLibrary lib{{{QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3")},
                     {QStringLiteral("镜头1"), QStringLiteral("镜头2"), QStringLiteral("镜头3"),
                      QStringLiteral("镜头4")}}};
    QString plan_path = lib.root + QStringLiteral("/计划.json");
    cw::PlanFile plan;

    explicit PlannedLibrary(int outputs, const QStringList& more = {}) {
        QStringList args = {QStringLiteral("--plan-out"),     plan_path,
                            QStringLiteral("--out"),          lib.out,
                            QStringLiteral("--output-count"), QString::number(outputs),
                            QStringLiteral("--strategy"),     QStringLiteral("single_pass"),
                            QStringLiteral("--preset"),       QStringLiteral("ultrafast")};
        args << more << lib.folders;
        const CliRun r = run_cli(args);
        EXPECT_EQ(r.exit_code, 0) << text(r.out) << text(r.err);
        auto read = cw::read_plan_file(plan_path);
        if (auto* p = std::get_if<cw::PlanFile>(&read))
            plan = std::move(*p);
        else
            ADD_FAILURE() << std::get<QString>(read).toStdString();
    }
};

// The source folder, where the helper scripts are.
QString source_dir() {
    return qEnvironmentVariable("CLIPWEAVE_SOURCE_DIR", QStringLiteral(CLIPWEAVE_SOURCE_DIR));
}

// A one-machine Slurm of this test's own, stopped when the object goes.
struct LocalSlurm {
    QString dir = cwtest::new_temp_dir(QStringLiteral("slurm"));
    QString script = source_dir() + QStringLiteral("/tests/scale/slurm_local.sh");
    QString conf;
    QString why_not;

    LocalSlurm() {
        QString output;
        QProcess p;
        p.start(QStringLiteral("bash"), {script, QStringLiteral("start"), dir});
        p.waitForFinished(60000);
        output = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && !output.isEmpty())
            conf = output;
        else
            why_not = QString::fromUtf8(p.readAllStandardError()).trimmed();
    }
    ~LocalSlurm() {
        QProcess::execute(QStringLiteral("bash"), {script, QStringLiteral("stop"), dir});
    }
    bool up() const { return !conf.isEmpty(); }

    QProcessEnvironment environment(QProcessEnvironment env) const {
        env.insert(QStringLiteral("SLURM_CONF"), conf);
        return env;
    }
    QString tool(const QString& program, const QStringList& args,
                 const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) const {
        QProcess p;
        p.setProcessEnvironment(environment(env));
        p.start(program, args);
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // One batch job of `command` with `env` (its PATH included); its id.
    QString submit(const QStringList& command, const QProcessEnvironment& env) const {
        return tool(QStringLiteral("sbatch"),
                    {QStringLiteral("--parsable"), QStringLiteral("--requeue"),
                     QStringLiteral("--output=%1/job-%j.out").arg(dir),
                     QStringLiteral("--wrap=") + quoted(command)},
                    env);
    }
    QString state(const QString& job) const {
        return tool(QStringLiteral("scontrol"),
                    {QStringLiteral("show"), QStringLiteral("job"), job})
            .section(QStringLiteral("JobState="), 1)
            .section(u' ', 0, 0);
    }
    // What a pre-empted task goes through: killed where it runs and put back
    // in the queue (to start again at once rather than after Slurm's delay).
    void requeue(const QString& job) const {
        tool(QStringLiteral("scontrol"), {QStringLiteral("requeue"), job});
        // The kill is not immediate and the start time only sticks once the
        // job is back in the queue.
        bool queued = false;
        for (int i = 0; i < 300; ++i) {
            const QString s = state(job);
            if (s == QLatin1String("PENDING")) {
                queued = true;
                tool(QStringLiteral("scontrol"),
                     {QStringLiteral("update"), QStringLiteral("jobid=") + job,
                      QStringLiteral("StartTime=now")});
            } else if (queued && s != QLatin1String("COMPLETING")) {
                break;
            }
            QThread::msleep(200);
        }
    }
    // Waits for the job to end; its last state.
    QString wait_done(const QString& job) const {
        QString s;
        for (int i = 0; i < 600; ++i) {
            s = state(job);
            if (s == QLatin1String("COMPLETED") || s == QLatin1String("FAILED") ||
                s == QLatin1String("CANCELLED"))
                break;
            QThread::msleep(200);
        }
        return s;
    }
    static QString quoted(const QStringList& command) {
        QStringList out;
        for (const QString& a : command)
            out << u'\'' + QString(a).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
        return out.join(u' ');
    }

    // sbatch --array=0-(n-1) --wait over `command`; its exit code.
    int run_array(int n, const QStringList& command, QString* output) const {
        QProcess p;
        p.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("sbatch"),
                {QStringLiteral("--array=0-%1").arg(n - 1), QStringLiteral("--wait"),
                 QStringLiteral("--output=%1/job-%A_%a.out").arg(dir),
                 QStringLiteral("--wrap=") + quoted(command)});
        p.waitForFinished(600000);
        *output = QString::fromUtf8(p.readAll());
        for (const QString& name : QDir(dir).entryList({QStringLiteral("job-*.out")}))
            *output += QString::fromUtf8(read_all(dir + u'/' + name));
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
};

// The same shards as local processes side by side, each told its index the
// way Slurm tells it.
int run_shards_locally(int n, const QStringList& args, QString* output) {
    std::vector<std::unique_ptr<QProcess>> shards;
    for (int i = 0; i < n; ++i) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SLURM_ARRAY_TASK_ID"), QString::number(i));
        env.insert(QStringLiteral("SLURM_ARRAY_TASK_MIN"), QStringLiteral("0"));
        env.insert(QStringLiteral("SLURM_ARRAY_TASK_COUNT"), QString::number(n));
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(cli_path(), args);
        shards.push_back(std::move(p));
    }
    int worst = 0;
    for (auto& p : shards) {
        p->waitForFinished(-1);
        *output += QString::fromUtf8(p->readAll());
        worst = std::max(worst, p->exitStatus() == QProcess::NormalExit ? p->exitCode() : 255);
    }
    return worst;
}

// Each output's manifest line, by file name; a name written twice fails.
QHash<QString, cw::ManifestEntry> manifest_by_name(const QString& dir) {
    QHash<QString, cw::ManifestEntry> by_name;
    for (const cw::ManifestEntry& e : cw::read_manifest(dir).entries) {
        EXPECT_FALSE(by_name.contains(e.file)) << "listed twice: " << e.file.toStdString();
        by_name.insert(e.file, e);
    }
    return by_name;
}

QStringList uids_of(const cw::ManifestEntry& e) {
    QStringList uids;
    for (const cw::ManifestClip& c : e.clips)
        uids << c.uid;
    return uids;
}

QStringList uids_of(const cw::PlanOutput& o) {
    QStringList uids;
    for (const cw::PlanClip& c : o.clips)
        uids << c.uid;
    return uids;
}

// Every output of the plan is in `dir` once, made of its planned clips, as
// long as planned, and listed once in the manifest with its place in the plan.
void expect_plan_made(const cw::PlanFile& plan, const QString& dir) {
    QStringList planned;
    for (const cw::PlanOutput& o : plan.outputs)
        planned << o.name;
    planned.sort();
    EXPECT_EQ(mp4_files(dir), planned);
    const auto manifest = manifest_by_name(dir);
    EXPECT_EQ(manifest.size(), plan.outputs.size());
    for (const cw::PlanOutput& o : plan.outputs) {
        const cw::ManifestEntry e = manifest.value(o.name);
        EXPECT_EQ(uids_of(e), uids_of(o)) << o.name.toStdString();
        EXPECT_EQ(e.signature, o.signature) << o.name.toStdString();
        EXPECT_EQ(QString::fromStdString(e.extra.value("plan", std::string())), plan.id);
        EXPECT_EQ(e.extra.value("position", qint64(-1)), o.position);
        const cwtest::Probe p = cwtest::probe(dir + u'/' + o.name);
        EXPECT_EQ(p.nb_frames, int(std::lround(o.length_sec * 30.0))) << o.name.toStdString();
    }
}

TEST(PlanRender, AnArrayJobRendersEveryOutputOnceAsOneMachineWould) {
    PlannedLibrary planned(8);
    ASSERT_EQ(planned.plan.outputs.size(), 8u);
    // Planning renders nothing and leaves no working folder behind.
    EXPECT_TRUE(mp4_files(planned.lib.out).isEmpty());
    EXPECT_TRUE(QDir(planned.lib.out)
                    .entryList({QStringLiteral("~*")}, QDir::Dirs | QDir::Hidden)
                    .isEmpty());
    // The plan's names are distinct and numbered as a run numbers them.
    QSet<QString> names;
    for (const cw::PlanOutput& o : planned.plan.outputs)
        names.insert(o.name);
    EXPECT_EQ(names.size(), 8);
    EXPECT_TRUE(names.contains(QStringLiteral("output_001.mp4")));

    // One machine, two outputs at a time, into a folder of its own.
    const QString one_machine = planned.lib.root + QStringLiteral("/one");
    QDir().mkpath(one_machine);
    const CliRun whole = run_cli(
        {QStringLiteral("--render-plan"), planned.plan_path, QStringLiteral("--path-map"),
         planned.lib.out + u'=' + one_machine, QStringLiteral("--jobs"), QStringLiteral("2")});
    ASSERT_EQ(whole.exit_code, 0) << text(whole.out) << text(whole.err);
    expect_plan_made(planned.plan, one_machine);

    // Four shards through the array engine.
    const QStringList shard_command = {cli_path(), QStringLiteral("--render-plan"),
                                       planned.plan_path};
    QString output;
    LocalSlurm slurm;
    int code = 0;
    if (slurm.up()) {
        code = slurm.run_array(kShards, shard_command, &output);
    } else {
        std::cout << "[ NOTE ] Slurm cannot start here (" << slurm.why_not.toStdString()
                  << "); the shards run as local processes\n";
        code = run_shards_locally(kShards, shard_command.mid(1), &output);
    }
    ASSERT_EQ(code, 0) << output.toStdString();
    for (int i = 0; i < kShards; ++i)
        EXPECT_TRUE(output.contains(QStringLiteral("分片 %1/%2 负责 2 条").arg(i).arg(kShards)))
            << output.toStdString();
    expect_plan_made(planned.plan, planned.lib.out);
    // The same compositions either way.
    const auto sharded = manifest_by_name(planned.lib.out);
    const auto single = manifest_by_name(one_machine);
    for (const cw::PlanOutput& o : planned.plan.outputs)
        EXPECT_EQ(uids_of(sharded.value(o.name)), uids_of(single.value(o.name)));

    // A shard run again finds its work done.
    const CliRun again = run_cli({QStringLiteral("--render-plan"), planned.plan_path,
                                  QStringLiteral("--shard"), QStringLiteral("1/4")});
    EXPECT_EQ(again.exit_code, 0) << text(again.out);
    EXPECT_EQ(again.out.filter(QStringLiteral("[跳过] 已完成：")).size(), 2) << text(again.out);
    EXPECT_EQ(cw::read_manifest(planned.lib.out).entries.size(), 8u);
    const CliRun status = run_cli({QStringLiteral("--plan-status"), planned.plan_path,
                                   QStringLiteral("--shards"), QStringLiteral("4")});
    EXPECT_EQ(status.exit_code, 0) << text(status.out);
    EXPECT_TRUE(status.out.value(0).endsWith(QStringLiteral("共 8 条，已完成 8，未完成 0，失败 0")))
        << text(status.out);
}

TEST(PlanRender, AShardKilledMidOutputFinishesWhenRunAgainAndNeverOverwrites) {
    PlannedLibrary planned(4);
    ASSERT_EQ(planned.plan.outputs.size(), 4u);
    const QStringList shard0 = {QStringLiteral("--render-plan"), planned.plan_path,
                                QStringLiteral("--shard"), QStringLiteral("0/2")};

    // Killed (as an engine kills a pre-empted task) while its first output
    // is being encoded, then run again: re-queued by Slurm, or where Slurm
    // cannot start here, the same command run again after a kill.
    GatedFfmpeg ffmpeg;
    const auto wait_held = [&](qsizetype count) {
        for (int i = 0; i < 1200 && ffmpeg.held().size() < count; ++i)
            QThread::msleep(50);
        return ffmpeg.held().size() >= count;
    };
    LocalSlurm slurm;
    if (slurm.up()) {
        const QString job = slurm.submit(QStringList{cli_path()} + shard0, ffmpeg.env);
        ASSERT_FALSE(job.isEmpty());
        ASSERT_TRUE(wait_held(1)) << slurm.state(job).toStdString();
        slurm.requeue(job);
        // The task starts again and reaches its first encode, the gate
        // still closed: nothing of the killed one carries a final name.
        ASSERT_TRUE(wait_held(2)) << slurm.state(job).toStdString();
        EXPECT_TRUE(mp4_files(planned.lib.out).isEmpty());
        ffmpeg.open();
        ASSERT_EQ(slurm.wait_done(job), QStringLiteral("COMPLETED"));
    } else {
        std::cout << "[ NOTE ] Slurm cannot start here (" << slurm.why_not.toStdString()
                  << "); the shard is killed and run again as a local process\n";
        QProcess p;
        p.setProcessEnvironment(ffmpeg.env);
        p.start(cli_path(), shard0);
        ASSERT_TRUE(p.waitForStarted(30000));
        ASSERT_TRUE(ffmpeg.wait_until_held(p)) << p.readAll().toStdString();
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished(30000);
        for (const QString& pid : ffmpeg.held())
            ::killpg(pid_t(pid.toLongLong()), SIGKILL);
        ffmpeg.open();
        EXPECT_TRUE(mp4_files(planned.lib.out).isEmpty());
        const CliRun requeued = run_cli(shard0);
        ASSERT_EQ(requeued.exit_code, 0) << text(requeued.out) << text(requeued.err);
    }
    EXPECT_EQ(mp4_files(planned.lib.out),
              QStringList({planned.plan.outputs[0].name, planned.plan.outputs[2].name}));
    EXPECT_EQ(cw::read_manifest(planned.lib.out).entries.size(), 2u);
    EXPECT_TRUE(QDir(planned.lib.out)
                    .entryList({QStringLiteral(".partial-*"), QStringLiteral("~*")},
                               QDir::Files | QDir::Dirs | QDir::Hidden)
                    .isEmpty())
        << QDir(planned.lib.out)
               .entryList(QDir::AllEntries | QDir::Hidden)
               .join(u' ')
               .toStdString();

    // A file of someone else's under a planned name stays as it is; that
    // output is failed and reported, the rest of the shard is made.
    const QString taken = planned.lib.out + u'/' + planned.plan.outputs[1].name;
    cwtest::write_file(taken, "not ours");
    const CliRun shard1 = run_cli({QStringLiteral("--render-plan"), planned.plan_path,
                                   QStringLiteral("--shard"), QStringLiteral("1/2")});
    EXPECT_EQ(shard1.exit_code, 3) << text(shard1.out);
    EXPECT_EQ(read_all(taken), QByteArray("not ours"));
    EXPECT_TRUE(QFileInfo::exists(planned.lib.out + u'/' + planned.plan.outputs[3].name));
    const CliRun status = run_cli({QStringLiteral("--plan-status"), planned.plan_path,
                                   QStringLiteral("--shards"), QStringLiteral("2")});
    EXPECT_EQ(status.exit_code, 3);
    EXPECT_TRUE(status.out.value(0).endsWith(QStringLiteral("共 4 条，已完成 3，未完成 0，失败 1")))
        << text(status.out);
    EXPECT_EQ(status.out.filter(QStringLiteral("[失败] ") + planned.plan.outputs[1].name).size(), 1)
        << text(status.out);
}

TEST(PlanRender, AMachineThatMountsEverythingElsewhereMapsThePaths) {
    const QString audio_dir = cwtest::new_temp_dir(QStringLiteral("plan_audio"));
    PlannedLibrary planned(1, {QStringLiteral("--use-audio"), QStringLiteral("--audio-path"),
                               cwtest::make_audio(audio_dir + QStringLiteral("/主题 曲.wav"), 1.5),
                               QStringLiteral("--no-audio-tail-pad")});
    ASSERT_EQ(planned.plan.outputs.size(), 1u);
    ASSERT_TRUE(planned.plan.outputs[0].audio.has_value());
    // The library, the audio and the output folder all move.
    const QString moved = planned.lib.root + QStringLiteral("-elsewhere");
    const QString moved_audio = audio_dir + QStringLiteral("-elsewhere");
    ASSERT_TRUE(QDir().rename(planned.lib.root, moved));
    ASSERT_TRUE(QDir().rename(audio_dir, moved_audio));
    const QString plan_path = moved + QStringLiteral("/计划.json");
    const QStringList maps = {QStringLiteral("--path-map"), planned.lib.root + u'=' + moved,
                              QStringLiteral("--path-map"), audio_dir + u'=' + moved_audio};

    // Unmapped, the planned output folder is not there: nothing starts, and
    // the log says why.
    const CliRun unmapped = run_cli({QStringLiteral("--render-plan"), plan_path});
    EXPECT_EQ(unmapped.exit_code, 1) << text(unmapped.out) << text(unmapped.err);
    EXPECT_NE(text(unmapped.out).find("计划的输出目录不存在"), std::string::npos)
        << text(unmapped.out);

    const CliRun r = run_cli(QStringList{QStringLiteral("--render-plan"), plan_path} + maps);
    ASSERT_EQ(r.exit_code, 0) << text(r.out) << text(r.err);
    const QString made = moved + QStringLiteral("/out/") + planned.plan.outputs[0].name;
    const cwtest::Probe p = cwtest::probe(made);
    ASSERT_TRUE(p.video_duration && p.audio_duration);
    EXPECT_NEAR(*p.video_duration, 1.5, 0.05);
    const auto entries = cw::read_manifest(moved + QStringLiteral("/out")).entries;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].audio, moved_audio + QStringLiteral("/主题 曲.wav"));
    const CliRun status = run_cli(QStringList{QStringLiteral("--plan-status"), plan_path} + maps);
    EXPECT_EQ(status.exit_code, 0) << text(status.out);
}

TEST(PlanRender, BadPlansAndArgumentsAreRefusedClearly) {
    const QString dir = cwtest::new_temp_dir();
    cwtest::write_file(dir + QStringLiteral("/bad.json"), "{\"format\": \"clipweave-plan\"}");
    const CliRun bad =
        run_cli({QStringLiteral("--render-plan"), dir + QStringLiteral("/bad.json")});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_TRUE(text(bad.err).find("无法读取计划文件") != std::string::npos) << text(bad.err);
    struct Case {
        QStringList args;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("--render-plan"), QStringLiteral("p.json"), QStringLiteral("--shard"),
          QStringLiteral("4/4")},
         "--shard must be I/N"},
        {{QStringLiteral("--render-plan"), QStringLiteral("p.json"), dir}, "takes no folders"},
        {{QStringLiteral("--shard"), QStringLiteral("0/2"), dir}, "--shard goes with"},
        {{QStringLiteral("--render-plan"), QStringLiteral("p.json"), QStringLiteral("--path-map"),
          QStringLiteral("/a")},
         "--path-map must be OLD=NEW"},
        {{QStringLiteral("--plan-out"), QStringLiteral("p.json"), QStringLiteral("--scan"), dir},
         "cannot be combined"},
    };
    for (const Case& c : cases) {
        const CliRun r = run_cli(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.says;
        EXPECT_NE(text(r.err).find(c.says), std::string::npos) << text(r.err);
    }
    // Variables of an array engine that make no shard are named.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SLURM_ARRAY_TASK_ID"), QStringLiteral("3"));
    env.remove(QStringLiteral("SLURM_ARRAY_TASK_COUNT"));
    PlannedLibrary planned(1);
    const CliRun r = run_cli({QStringLiteral("--render-plan"), planned.plan_path}, {}, env);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(text(r.err).find("SLURM_ARRAY_TASK_ID"), std::string::npos) << text(r.err);
}

}  // namespace
