#pragma once

#include "base/paths.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace cw {

// How a child is started on a platform: on Windows without a console window
// (CREATE_NO_WINDOW, and STARTF_USESHOWWINDOW with SW_HIDE) and inside a job
// object that ends it with the program; elsewhere it dies with the program and
// gets its own process group, so a terminal's Ctrl-C reaches only Clipweave.
struct ChildStartOptions {
    bool create_no_window = false;
    bool hide_window = false;
    bool kill_with_parent = false;
    bool own_process_group = false;
};
ChildStartOptions child_start_options(Platform platform);

// Applies the host's start options to a process before it starts.
void prepare_child(QProcess& proc);

// Starts `proc` (already set up) and records it as running until
// child_finished is called with the returned process id. Returns 0 when it
// could not be started.
qint64 start_child(QProcess& proc);
void child_finished(qint64 pid);

struct CapturedRun {
    int exit_code = -1;
    bool normal_exit = false;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end and returns its standard output and error apart.
// Empty optional when the program could not be started.
std::optional<CapturedRun> capture_run(const QString& program, const QStringList& args);

// Ends every child that is running now (used when the window closes during a
// run, or on a second Ctrl-C). Safe to call from any thread.
void kill_running_children();

}  // namespace cw
