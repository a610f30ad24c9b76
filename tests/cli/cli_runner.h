#pragma once

// Running the real clipweave-cli from tests, and an ffmpeg that holds its
// commands until a test lets them go.

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <filesystem>

namespace clitest {

// The binary that ctest names, else the one built beside this test.
inline QString cli_path() {
    const QString env = qEnvironmentVariable("CLIPWEAVE_CLI");
    if (!env.isEmpty())
        return env;
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return QString::fromStdString((self.parent_path() / "clipweave-cli").string());
}

struct CliRun {
    int exit_code = -1;
    QStringList out;  // stdout lines
    QStringList err;  // stderr lines
};

inline QStringList split_lines(const QByteArray& bytes) {
    QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

inline CliRun run_cli(const QStringList& args, const QString& workdir = {},
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    if (!workdir.isEmpty())
        p.setWorkingDirectory(workdir);
    p.setProcessEnvironment(env);
    p.start(cli_path(), args);
    EXPECT_TRUE(p.waitForStarted(30000)) << cli_path().toStdString();
    p.waitForFinished(-1);
    CliRun r;
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = split_lines(p.readAllStandardOutput());
    r.err = split_lines(p.readAllStandardError());
    return r;
}

inline QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline QStringList mp4_files(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name);
}

// An ffmpeg first on the program's PATH that holds every command reading an
// input until the gate opens, so a signal surely lands while a render runs:
// the real tool finishes these clips faster than a test can send one. Each
// held command leaves a file named after its id (its own process group) in
// `started`, written under a temporary name and renamed so it is never read
// half written. Anything else, and a command let through, is the real ffmpeg.
// With `only`, just the commands that hold that text are held.
struct GatedFfmpeg {
    QString bin = cwtest::new_temp_dir(QStringLiteral("gated_bin"));
    QString gate = bin + QStringLiteral("/closed");
    QString started = bin + QStringLiteral("/started");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    explicit GatedFfmpeg(const QString& only = {}) {
        const QString real = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        EXPECT_FALSE(real.isEmpty());
        QDir().mkpath(started);
        cwtest::write_file(gate, "");
        const QString script = QStringLiteral(R"(#!/bin/sh
case " $* " in
*" -i "*'%4'*)
  echo $$ > '%1'/.$$ && mv '%1'/.$$ '%1'/$$
  while [ -e '%2' ]; do sleep 0.05; done;;
esac
exec '%3' "$@"
)")
                                   .arg(started, gate, real, only);
        cwtest::write_file(bin + QStringLiteral("/ffmpeg"), script.toUtf8());
        QFile::setPermissions(bin + QStringLiteral("/ffmpeg"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));
    }
    // A test that fails early leaves nothing waiting for ever.
    ~GatedFfmpeg() { open(); }
    GatedFfmpeg(const GatedFfmpeg&) = delete;
    GatedFfmpeg& operator=(const GatedFfmpeg&) = delete;

    // Ids of the commands held so far (or let through since).
    QStringList held() const { return QDir(started).entryList(QDir::Files, QDir::Name); }
    void open() const { QFile::remove(gate); }
    // Waits until a command is held; false when `p` ended first.
    bool wait_until_held(QProcess& p) const {
        while (held().isEmpty() && p.state() == QProcess::Running)
            p.waitForFinished(50);
        return !held().isEmpty();
    }
    // Held commands, their children included, that still run.
    QStringList left_running() const {
        QStringList left;
        for (const QString& pid : held())
            left << cwtest::left_running(pid.toLongLong());
        return left;
    }
};

}  // namespace clitest
