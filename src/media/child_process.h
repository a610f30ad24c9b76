#pragma once

#include "base/stop_event.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace cw {

// The token that children started on the calling thread watch when they are
// given none: a run's worker binds its stop event for the run's length, so
// every command and probe it starts can be ended through that event.
class ChildTokenScope {
  public:
    explicit ChildTokenScope(StopEventPtr token);
    ~ChildTokenScope();
    ChildTokenScope(const ChildTokenScope&) = delete;
    ChildTokenScope& operator=(const ChildTokenScope&) = delete;

  private:
    StopEventPtr token_;
    const StopEventPtr* previous_;
};

// The token bound to the calling thread, or null.
StopEventPtr thread_child_token();

// The one owner of a child process. Every child of the program is started
// through this class and used from the thread that created it. While it waits
// for the child (reading, writing, waiting for the end) it polls its token;
// when the token says so it ends the child's whole process group (its job
// object on Windows) from this thread, so grandchildren go too, and a child
// that has already finished is never signalled.
//
// Two children can be driven side by side from one thread (a decoder whose
// output is copied into an encoder's input): every wait is short and each
// call drains only what it needs.
class ChildProcess {
  public:
    // When the token ends the child: only at end_now() (a running command is
    // otherwise left to finish), or already at a plain stop.
    enum class EndOn { EndNow, Stop };

    // Without a token the thread's bound token is used (if any).
    explicit ChildProcess(StopEventPtr token = thread_child_token(), EndOn end_on = EndOn::EndNow);
    ~ChildProcess();  // ends the child's group if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void set_command(const QString& program, const QStringList& args);
    // Standard error joined into standard output (read with read_stdout).
    void set_merged_output(bool merged);
    // Keep standard input open for write_stdin; by default it is empty.
    void set_stdin_open(bool open);
    // By default the child gets the program's environment with the tool
    // folders in front of PATH (child_environment()).
    void set_environment(const QProcessEnvironment& env);
    // Upper bound of bytes write_stdin leaves queued before it returns.
    void set_max_pending_stdin(qint64 bytes);

    // Starts the child and waits until it runs. False when it could not be
    // started (error_string() says why) or when the token already asks to
    // end (cancelled() is then true).
    bool start();

    // Whatever standard output has arrived; waits up to `timeout_ms` (-1:
    // until the child ends) for some when none is there yet. Empty on timeout,
    // at the end, and when the token ended the child.
    QByteArray read_stdout(int timeout_ms, qint64 max_bytes = -1);
    // Standard error that has arrived so far; never waits.
    QByteArray read_stderr();
    // Takes whatever the child has written on either channel into this
    // object's buffers, so that a child is never blocked on a full pipe while
    // the caller waits on something else, and notices when it has ended.
    // Never waits. False once the child is not running (or the token ended it).
    bool poll();
    // The child has ended and all its standard output has been read.
    bool stdout_at_end() const;

    // Queues `size` bytes for the child's input and waits until no more than
    // the pending limit is left queued. False when the child is gone or the
    // token ended it.
    bool write_stdin(const char* data, qint64 size);
    bool write_stdin(const QByteArray& bytes) {
        return write_stdin(bytes.constData(), bytes.size());
    }
    // Sends what is queued, then closes the child's input (its end of file).
    bool close_stdin();

    // Waits up to `timeout_ms` (-1: no limit) for the child to end, keeping
    // its output. True once it has ended (also when ended by the token).
    bool wait_for_finished(int timeout_ms = -1);

    // Ends the child's group now (a soft request first, then a hard one).
    void end();

    bool running() const;
    // The token ended the child (or kept it from starting).
    bool cancelled() const { return cancelled_; }
    // Exit code of a normal exit; empty for a crash or an ended child.
    std::optional<int> exit_code() const;
    QString error_string() const { return proc_.errorString(); }
    qint64 process_id() const { return pid_; }

  private:
    bool should_end() const;
    void drain();
    bool end_if_asked();
    void close_job();

    QProcess proc_;
    StopEventPtr token_;
    EndOn end_on_;
    bool stdin_open_ = false;
    bool environment_set_ = false;
    bool cancelled_ = false;
    bool ended_ = false;
    qint64 max_pending_stdin_ = 4 << 20;
    qint64 pid_ = 0;
    void* job_ = nullptr;  // the child's job object on Windows
};

}  // namespace cw
