#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace cw {

// Applies the start options every child gets: on Linux it dies with the
// program and runs in its own process group (so a terminal's Ctrl-C reaches
// only Clipweave); on Windows no console window is shown and the child is
// tied to a job object that ends it when the program ends.
void prepare_child(QProcess& proc);

// Runs a program and returns its standard output (and, when asked, its error
// output apart). Empty optional when the program could not be started.
struct CapturedRun {
    int exit_code = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};
std::optional<CapturedRun> capture_run(const QString& program, const QStringList& args);

// Ends the child that the current thread is running, if any (used when the
// window closes during a run). Safe to call from any thread.
void kill_running_children();

}  // namespace cw
