// What a run does to protect the user's folder from a second run, from a
// history it cannot keep, from a manifest it cannot write and from files
// made to hurt it: the real clipweave-cli on tiny clips.

#include "cli/cli_runner.h"
#include "engine/manifest.h"
#include "render/final_output.h"
#include "support/fixtures.h"
#include "support/run_harness.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QSysInfo>

#include <csignal>

#include <signal.h>

using cwtest::ClipLibrary;
using cwtest::text;
using namespace clitest;

namespace {

QStringList quick(const ClipLibrary& lib, const QStringList& more = {}) {
    return lib.folders + QStringList{"--out", lib.out, "--preset", "ultrafast"} + more;
}

// The MD5 of a file's decoded pictures: equal for two outputs that show the
// same video, whatever their containers hold.
QString picture_md5(const QString& file) {
    QString out;
    cwtest::run(QStringLiteral("ffmpeg"),
                {"-v", "error", "-i", file, "-map", "0:v:0", "-f", "md5", "-"}, &out);
    return out.trimmed();
}

// No two outputs of `dir` (and its batch folders) show the same pictures.
void expect_distinct_pictures(const QString& dir) {
    QHash<QString, QString> by_md5;
    for (const QString& name : mp4_files(dir)) {
        const QString md5 = picture_md5(dir + u'/' + name);
        EXPECT_FALSE(md5.isEmpty()) << name.toStdString();
        EXPECT_FALSE(by_md5.contains(md5))
            << name.toStdString() << " shows what " << by_md5.value(md5).toStdString() << " shows";
        by_md5.insert(md5, name);
    }
}

// The id of a process of this machine that has ended.
qint64 ended_pid() {
    QProcess p;
    p.start(QStringLiteral("true"), {});
    EXPECT_TRUE(p.waitForFinished(30000));
    return p.processId() > 0 ? p.processId() : 999999;
}

QString pending_lines_in(const QString& dir) {
    return QDir(dir)
        .entryList({QStringLiteral(".clipweave-line-*")}, QDir::Files | QDir::Hidden)
        .join(u' ');
}

// A JSON value nested `depth` arrays deep.
QByteArray nested(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

}  // namespace

TEST(FolderSafety, ASecondRunIntoABusyFolderIsRefusedNamingTheFirst) {
    const ClipLibrary first({{"a0", "a1"}, {"b0", "b1"}});
    // Another library into the same folder: what used to publish the first
    // run's clips under the second run's names.
    const ClipLibrary second({{"c0"}, {"d0"}}, cwtest::ClipRecipe{.w = 128, .h = 96});
    GatedFfmpeg gated;
    QProcess running;
    running.setProcessEnvironment(gated.env);
    running.start(cli_path(), quick(first));
    ASSERT_TRUE(running.waitForStarted(30000));
    ASSERT_TRUE(gated.wait_until_held(running));

    const CliRun refused = run_cli(second.folders + QStringList{"--out", first.out});
    EXPECT_EQ(refused.exit_code, 1) << text(refused.out);
    const QString said = refused.out.filter(QStringLiteral("[致命错误]")).join(u'\n');
    EXPECT_TRUE(said.contains(QStringLiteral("正在被另一个运行使用"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("进程 %1").arg(running.processId())))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QSysInfo::machineHostName())) << said.toStdString();
    // It planned and rendered nothing.
    EXPECT_TRUE(refused.out.filter(QStringLiteral("CMD> ")).isEmpty()) << text(refused.out);

    gated.open();
    ASSERT_TRUE(running.waitForFinished(-1));
    EXPECT_EQ(running.exitCode(), 0);
    EXPECT_EQ(text(mp4_files(first.out)), "output_001.mp4");
    EXPECT_FALSE(QFileInfo::exists(first.out + QStringLiteral("/.clipweave-run.lock")));
    // The output holds the first library's clips: their size, not the other's.
    EXPECT_EQ(cwtest::probe(first.out + QStringLiteral("/output_001.mp4")).width, 160);
}

TEST(FolderSafety, RepetitionControlThatCannotBeSetUpRefusesTheRun) {
    const ClipLibrary lib({{"a0", "a1"}, {"b0", "b1"}});
    const QString blocker = lib.root + QStringLiteral("/a-file");
    cwtest::write_file(blocker, "not a folder");
    struct Case {
        const char* name;
        QString state_dir;
        bool needs_mount;
    };
    cwtest::TinyFileSystem read_only;
    std::vector<Case> cases = {{"under a file", blocker + QStringLiteral("/state"), false}};
    if (read_only.mounted()) {
        // A damaged history in a folder that cannot be written: the damaged
        // file can neither be set aside nor replaced.
        cwtest::write_file(read_only.path() + QStringLiteral("/pos_index.json"), "{ damaged");
        if (cwtest::run(QStringLiteral("mount"), {"-o", "remount,ro", read_only.path()}) == 0)
            cases.push_back({"read-only with a damaged file", read_only.path(), true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun r = run_cli(quick(lib, {"--unique-composition", "--pos-threshold", "2",
                                             "--cross-run", "--state-dir", c.state_dir}));
        EXPECT_EQ(r.exit_code, 2) << text(cwtest::program_lines(r.out));
        const QString said = r.out.filter(QStringLiteral("[致命错误] 去重初始化失败")).join(u'\n');
        EXPECT_TRUE(said.contains(c.state_dir)) << text(r.out);
        EXPECT_TRUE(mp4_files(lib.out).isEmpty());
        EXPECT_TRUE(r.out.filter(QStringLiteral("[警告] 去重初始化失败")).isEmpty());
    }
    if (read_only.mounted())
        cwtest::run(QStringLiteral("mount"), {"-o", "remount,rw", read_only.path()});
}

TEST(FolderSafety, AManifestThatCannotBeAppendedToIsRepairedBeforeTheNextRun) {
    // Plain rotation without repetition control: only the manifest tells the
    // next run where the rotation goes on and which outputs exist. Every clip
    // looks different, so equal pictures mean an output made twice.
    const ClipLibrary lib(std::vector<QStringList>{{}, {}});
    const char* pictures[] = {"testsrc2",   "smptebars",  "testsrc",
                              "rgbtestsrc", "yuvtestsrc", "pal75bars"};
    for (int i = 0; i < 6; ++i) {
        cwtest::ClipRecipe look;
        look.picture = QString::fromLatin1(pictures[i]);
        cwtest::copy_clip(lib.folders[i / 3] + QStringLiteral("/c%1.mp4").arg(i), look);
    }
    const QString manifest = cw::manifest_path(lib.out);
    const auto count_lines = [&] { return cw::read_manifest(lib.out).entries.size(); };

    // 1. The append fails outright: the manifest's name is taken by a folder.
    QDir().mkpath(manifest);
    const CliRun unrecorded = run_cli(quick(lib));
    EXPECT_EQ(unrecorded.exit_code, 3) << text(cwtest::program_lines(unrecorded.out));
    EXPECT_EQ(unrecorded.out.filter(QStringLiteral("[警告] 输出清单无法写入")).size(), 1);
    EXPECT_EQ(unrecorded.out.back(),
              QStringLiteral("[汇总] 成功 1 个，失败 0 个，跳过 0 个，未记入清单 1 个"));
    EXPECT_EQ(text(mp4_files(lib.out)), "output_001.mp4");
    EXPECT_FALSE(pending_lines_in(lib.out).isEmpty());
    QDir(manifest).removeRecursively();

    const CliRun repaired = run_cli(quick(lib));
    EXPECT_EQ(repaired.exit_code, 0) << text(cwtest::program_lines(repaired.out));
    EXPECT_EQ(
        repaired.out.filter(QStringLiteral("[提示] 输出清单补记了上次未记上的输出：output_001.mp4"))
            .size(),
        1)
        << text(cwtest::program_lines(repaired.out));
    EXPECT_EQ(count_lines(), 2u);
    EXPECT_TRUE(pending_lines_in(lib.out).isEmpty());

    // 2. An append cut short: the last line lacks its end and half of it.
    QByteArray bytes = read_all(manifest);
    cwtest::write_file(manifest, bytes + bytes.left(200));
    const CliRun after_cut = run_cli(quick(lib));
    EXPECT_EQ(after_cut.exit_code, 0) << text(cwtest::program_lines(after_cut.out));
    EXPECT_EQ(
        after_cut.out.filter(QStringLiteral("[提示] 输出清单的最后一行不完整，已补上换行")).size(),
        1);
    EXPECT_EQ(after_cut.out.filter(QStringLiteral("无法读取，已跳过（第 3 行）")).size(), 1)
        << text(cwtest::program_lines(after_cut.out));
    EXPECT_EQ(count_lines(), 3u);

    // 3. Killed between the publish and the append: the output is there and
    //    its line waits beside the manifest under an ended process's name.
    const cw::ManifestRead read = cw::read_manifest(lib.out);
    const cw::ManifestEntry last = read.entries.back();
    QByteArray without_last;
    for (const QByteArray& line : read_all(manifest).split('\n'))
        if (!line.isEmpty() && !line.contains(last.signature.toUtf8()))
            without_last += line + '\n';
    cwtest::write_file(manifest, without_last);
    ASSERT_FALSE(cw::write_manifest_pending(
        cw::manifest_pending_path(lib.out, cw::this_host_id(), ended_pid(), 1), last));
    const CliRun after_kill = run_cli(quick(lib));
    EXPECT_EQ(after_kill.exit_code, 0) << text(cwtest::program_lines(after_kill.out));
    EXPECT_EQ(
        after_kill.out.filter(QStringLiteral("[提示] 输出清单补记了上次未记上的输出：") + last.file)
            .size(),
        1);
    EXPECT_EQ(count_lines(), 4u);
    EXPECT_EQ(mp4_files(lib.out).size(), 4);
    // However the manifest failed, no later run made a video it already had.
    expect_distinct_pictures(lib.out);
}

TEST(FolderSafety, DeeplyNestedFilesAreRefusedWithTheirReasonNeverACrash) {
    const ClipLibrary lib({{"a0"}, {"b0"}});
    const QString dir = lib.root;
    const QByteArray deep = nested(100000);

    // A manifest line: skipped and named, every reader of the manifest goes on.
    QDir().mkpath(lib.out);
    cwtest::write_file(cw::manifest_path(lib.out), deep + '\n');
    const CliRun run = run_cli(quick(lib));
    EXPECT_EQ(run.exit_code, 0) << text(cwtest::program_lines(run.out));
    EXPECT_EQ(run.out.filter(QStringLiteral("[警告] 输出清单中有 1 行无法读取，已跳过（第 1 行）"))
                  .size(),
              1);
    const CliRun csv = run_cli({"--manifest-csv", lib.out});
    EXPECT_EQ(csv.exit_code, 0) << text(csv.err);
    const CliRun audit = run_cli({"--audit", lib.out});
    EXPECT_NE(audit.exit_code, -1) << "crashed";

    // A state file: set aside as damaged, the run goes on with a fresh one.
    const QString state = dir + QStringLiteral("/state");
    QDir().mkpath(state);
    cwtest::write_file(state + QStringLiteral("/pos_index.json"), deep);
    const CliRun history =
        run_cli(quick(lib, {"--pos-threshold", "2", "--cross-run", "--state-dir", state}));
    EXPECT_NE(history.exit_code, -1) << "crashed";
    EXPECT_EQ(history.out.filter(QStringLiteral("嵌套超过 64 层")).size(), 1)
        << text(cwtest::program_lines(history.out));

    // A plan file and a settings file: refused with the reason.
    const QString plan = dir + QStringLiteral("/deep-plan.json");
    cwtest::write_file(plan, deep);
    for (const char* mode : {"--render-plan", "--plan-status"}) {
        const CliRun r = run_cli({mode, plan});
        EXPECT_EQ(r.exit_code, 1) << mode;
        EXPECT_TRUE(r.err.join(u'\n').contains(QStringLiteral("嵌套超过 64 层")))
            << mode << ": " << text(r.err);
    }
    const QString settings = dir + QStringLiteral("/deep-settings.json");
    cwtest::write_file(settings, deep);
    const CliRun opts = run_cli({"--options", settings, lib.folders[0]});
    EXPECT_EQ(opts.exit_code, 2) << text(opts.err);
}

TEST(FolderSafety, AFailedAudioReplacementFailsTheOutput) {
    const ClipLibrary lib({{"a0"}, {"b0"}});
    const QString audio = cwtest::make_audio(lib.root + QStringLiteral("/song.mp3"), 1.0);
    // The real ffmpeg attaches any sound it can read; only a tool that fails
    // the attach (copied or encoded picture alike) shows what the run does then.
    const QString bin = cwtest::new_temp_dir(QStringLiteral("failing_attach_bin"));
    const QString real = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    ASSERT_FALSE(real.isEmpty());
    const QString script =
        QStringLiteral(
            "#!/bin/sh\ncase \"$*\" in *'-map 0:v:0 -map 1:a:0 -c:v'*) exit 1;; esac\n"
            "exec \"%1\" \"$@\"\n")
            .arg(real);
    cwtest::write_file(bin + QStringLiteral("/ffmpeg"), script.toUtf8());
    QFile::setPermissions(bin + QStringLiteral("/ffmpeg"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));

    const CliRun r = run_cli(
        quick(lib, {"--strategy", "transcode_concat", "--use-audio", "--audio-path", audio}), {},
        env);
    EXPECT_EQ(r.exit_code, 4) << text(cwtest::program_lines(r.out));
    EXPECT_EQ(r.out.filter(QStringLiteral("[错误] 音频替换失败，本条不保存")).size(), 1)
        << text(cwtest::program_lines(r.out));
    EXPECT_TRUE(r.out.filter(QStringLiteral("[完成]")).isEmpty());
    EXPECT_TRUE(mp4_files(lib.out).isEmpty());
    EXPECT_EQ(cw::read_manifest(lib.out).entries.size(), 0u);
}

TEST(FolderSafety, NamesTooLongInBytesAreRefusedBeforeAnyRender) {
    const ClipLibrary lib({{"a0"}, {"b0"}});
    // 100 Chinese characters pass the character count but make 304 bytes.
    const CliRun tpl = run_cli(quick(lib, {"--name-template", QString(100, QChar(0x6296))}));
    EXPECT_EQ(tpl.exit_code, 2) << text(tpl.err);
    EXPECT_TRUE(tpl.err.join(u'\n').contains(QStringLiteral("304 bytes"))) << text(tpl.err);
    EXPECT_TRUE(mp4_files(lib.out).isEmpty());

    // A legal audio name of 251 bytes: "{name}_01.mp4" would take 258.
    const QString audio_dir = lib.root + QStringLiteral("/audio");
    QDir().mkpath(audio_dir);
    cwtest::make_audio(audio_dir + u'/' + QString(251, u'a') + QStringLiteral(".mp3"), 1.0);
    const CliRun batch =
        run_cli(quick(lib, {"--audio-batch", "--audio-dir", audio_dir, "--output-count", "2"}));
    EXPECT_EQ(batch.exit_code, 4) << text(cwtest::program_lines(batch.out));
    EXPECT_EQ(batch.out.filter(QStringLiteral("[错误] 文件名太长：")).size(), 2)
        << text(cwtest::program_lines(batch.out));
    // Nothing was rendered for them.
    EXPECT_TRUE(batch.out.filter(QStringLiteral("-c:v")).isEmpty());
}

TEST(FolderSafety, NamesOfTemporaryFilesAreRefusedAndKilledRunsLeftoversSwept) {
    const ClipLibrary lib({{"a0", "a1"}, {"b0", "b1"}});
    const CliRun tpl = run_cli(quick(lib, {"--name-template", ".partial-{日期}-{序号}"}));
    EXPECT_EQ(tpl.exit_code, 2) << text(tpl.err);
    EXPECT_TRUE(tpl.err.join(u'\n').contains(QStringLiteral("starts with a dot"))) << text(tpl.err);

    // A plan whose output is named like a temporary file: failed, not made
    // and then swept away as a leftover.
    const QString plan = lib.root + QStringLiteral("/plan.json");
    const CliRun planned = run_cli(quick(lib, {"--plan-out", plan, "--output-count", "2"}));
    ASSERT_EQ(planned.exit_code, 0) << text(planned.out);
    QByteArray text_of_plan = read_all(plan);
    text_of_plan.replace("\"output_001.mp4\"", "\".partial-99999-1.mp4\"");
    cwtest::write_file(plan, text_of_plan);
    const CliRun rendered = run_cli({"--render-plan", plan});
    EXPECT_EQ(rendered.exit_code, 3) << text(cwtest::program_lines(rendered.out));
    EXPECT_EQ(rendered.out.filter(QStringLiteral("输出名不可用")).size(), 1);
    EXPECT_EQ(text(mp4_files(lib.out)), "output_002.mp4");

    // A killed run's temporary output in an older batch folder goes with the
    // next run's clean-up; another machine's would stay.
    const QString older = lib.out + QStringLiteral("/20200101_000000");
    QDir().mkpath(older);
    const QString dead =
        cw::partial_path_for(older + QStringLiteral("/x.mp4"), cw::this_host_id(), ended_pid(), 1);
    const QString foreign =
        cw::partial_path_for(older + QStringLiteral("/y.mp4"), QStringLiteral("0badf00d"), 1, 1);
    cwtest::write_file(dead, "left by a killed run");
    cwtest::write_file(foreign, "another machine's");
    const CliRun batch = run_cli(quick(lib, {"--batch-folder"}));
    EXPECT_EQ(batch.exit_code, 0) << text(cwtest::program_lines(batch.out));
    EXPECT_FALSE(QFileInfo::exists(dead));
    EXPECT_TRUE(QFileInfo::exists(foreign));
}
