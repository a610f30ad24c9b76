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
// object of its own that can end it with everything it started; elsewhere it
// dies with the program and leads its own process group, so a terminal's
// Ctrl-C reaches only Clipweave and ending the group ends its children too.
struct ChildStartOptions {
    bool create_no_window = false;
    bool hide_window = false;
    bool kill_with_parent = false;
    bool own_process_group = false;
    bool own_job_object = false;
};
ChildStartOptions child_start_options(Platform platform);

// Applies the host's start options to a process before it starts (used by
// ChildProcess, the only place children are started).
void prepare_child(QProcess& proc);

// Which program asks: the window opens the user's own programs (a player, an
// editor), which must outlive it; the command-line tool starts nothing but
// ffmpeg.
enum class ProgramKind { Window, CommandLine };

// Whether the program puts itself into a kill-on-close job object at start,
// so that every child (and theirs) inherits it and ends with the program,
// however the program ends: the command-line tool on Windows. The window
// does not, as everything it opens would die with it; its ffmpeg children
// each get a kill-on-close job of their own, which is enough to end them
// with the window. Elsewhere children die with the program through their
// start options.
bool wants_self_job(Platform platform, ProgramKind kind);

// Puts the program into that job where the platform wants one. Returns the
// reason when it failed; nothing on success or where no job is needed.
std::optional<QString> enter_self_job(ProgramKind kind);

struct CapturedRun {
    int exit_code = -1;
    bool normal_exit = false;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end and returns its standard output and error apart.
// Empty optional when the program could not be started. The thread's child
// token can end it; it then counts as not a normal exit.
std::optional<CapturedRun> capture_run(const QString& program, const QStringList& args);

}  // namespace cw
