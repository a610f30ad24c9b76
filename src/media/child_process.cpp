#include "media/child_process.h"

#include "media/process.h"
#include "media/tools.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/types.h>
#include <csignal>
#endif

namespace cw {

namespace {

// A plain pointer to the innermost scope's token: MinGW emulates
// thread_local storage and can free it at thread exit before the destructor
// of an object held there runs, so nothing here may need destroying.
thread_local const StopEventPtr* t_token = nullptr;

// The longest single wait, so the token is seen within this time.
constexpr int kPollMs = 50;
// How long a child gets to end after the soft request before it is killed.
constexpr int kGraceMs = 1000;

// The next wait: at most one poll interval, and never past the deadline.
int slice(const QDeadlineTimer& deadline) {
    if (deadline.isForever())
        return kPollMs;
    return int(std::min<qint64>(deadline.remainingTime(), kPollMs));
}

}  // namespace

ChildTokenScope::ChildTokenScope(StopEventPtr token)
    : token_(std::move(token)), previous_(t_token) {
    t_token = &token_;
}

ChildTokenScope::~ChildTokenScope() {
    t_token = previous_;
}

StopEventPtr thread_child_token() {
    return t_token ? *t_token : nullptr;
}

ChildProcess::ChildProcess(StopEventPtr token, EndOn end_on)
    : token_(std::move(token)), end_on_(end_on) {
    proc_.setProcessChannelMode(QProcess::SeparateChannels);
}

ChildProcess::~ChildProcess() {
    end();
    close_job();
}

void ChildProcess::set_command(const QString& program, const QStringList& args) {
    proc_.setProgram(program);
    proc_.setArguments(args);
}

void ChildProcess::set_merged_output(bool merged) {
    proc_.setProcessChannelMode(merged ? QProcess::MergedChannels : QProcess::SeparateChannels);
}

void ChildProcess::set_stdin_open(bool open) {
    stdin_open_ = open;
}

void ChildProcess::set_environment(const QProcessEnvironment& env) {
    proc_.setProcessEnvironment(env);
    environment_set_ = true;
}

void ChildProcess::set_max_pending_stdin(qint64 bytes) {
    max_pending_stdin_ = std::max<qint64>(bytes, 0);
}

bool ChildProcess::should_end() const {
    if (!token_)
        return false;
    return token_->ending_now() || (end_on_ == EndOn::Stop && token_->is_set());
}

bool ChildProcess::end_if_asked() {
    if (!should_end())
        return false;
    cancelled_ = true;
    end();
    return true;
}

bool ChildProcess::start() {
    if (should_end()) {
        cancelled_ = true;
        return false;
    }
    if (!stdin_open_)
        proc_.setStandardInputFile(QProcess::nullDevice());
    // The tool folders go into the child's PATH, never into the program's.
    if (!environment_set_)
        if (auto env = child_environment())
            proc_.setProcessEnvironment(*env);
    prepare_child(proc_);
    proc_.start();
    if (!proc_.waitForStarted(-1))
        return false;
    pid_ = proc_.processId();
#ifdef Q_OS_WIN
    // A job of its own, so ending the child ends whatever it started too.
    if (child_start_options(Platform::Windows).own_job_object) {
        if (HANDLE job = CreateJobObjectW(nullptr, nullptr)) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
            info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
            HANDLE h = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(pid_));
            if (h && AssignProcessToJobObject(job, h))
                job_ = job;
            else
                CloseHandle(job);
            if (h)
                CloseHandle(h);
        }
    }
#endif
    // The token may have been set while the child started.
    end_if_asked();
    return !cancelled_;
}

void ChildProcess::drain() {
    // Without an event loop QProcess moves bytes from the pipes into its
    // buffers only inside its waits; a zero wait takes what is there on every
    // channel and notices a child that has exited. Only a few rounds, so a
    // child that floods its output cannot hold the caller here.
    for (int round = 0; round < 4 && proc_.state() != QProcess::NotRunning; ++round) {
        if (!proc_.waitForReadyRead(0))
            break;
    }
}

bool ChildProcess::poll() {
    if (end_if_asked())
        return false;
    drain();
    return running();
}

QByteArray ChildProcess::read_stdout(int timeout_ms, qint64 max_bytes) {
    // Checked first: a child that floods its output always has bytes ready.
    if (end_if_asked())
        return {};
    drain();
    const QDeadlineTimer deadline =
        timeout_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeout_ms);
    while (proc_.bytesAvailable() == 0 && proc_.state() != QProcess::NotRunning) {
        if (end_if_asked())
            return {};
        if (deadline.hasExpired())
            break;
        proc_.waitForReadyRead(slice(deadline));
    }
    return max_bytes < 0 ? proc_.readAllStandardOutput() : proc_.read(max_bytes);
}

QByteArray ChildProcess::read_stderr() {
    drain();
    return proc_.readAllStandardError();
}

bool ChildProcess::stdout_at_end() const {
    return proc_.state() == QProcess::NotRunning && proc_.bytesAvailable() == 0;
}

bool ChildProcess::write_stdin(const char* data, qint64 size) {
    if (end_if_asked() || proc_.state() != QProcess::Running)
        return false;
    if (size > 0 && proc_.write(data, size) != size)
        return false;
    while (proc_.bytesToWrite() > max_pending_stdin_) {
        if (end_if_asked() || proc_.state() != QProcess::Running)
            return false;
        proc_.waitForBytesWritten(kPollMs);
    }
    return true;
}

bool ChildProcess::close_stdin() {
    while (proc_.bytesToWrite() > 0) {
        if (end_if_asked() || proc_.state() != QProcess::Running)
            return false;
        proc_.waitForBytesWritten(kPollMs);
    }
    proc_.closeWriteChannel();
    return true;
}

bool ChildProcess::wait_for_finished(int timeout_ms) {
    const QDeadlineTimer deadline =
        timeout_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeout_ms);
    while (proc_.state() != QProcess::NotRunning) {
        if (end_if_asked())
            return true;
        if (deadline.hasExpired())
            return false;
        proc_.waitForFinished(slice(deadline));
    }
    return true;
}

bool ChildProcess::running() const {
    return proc_.state() != QProcess::NotRunning;
}

std::optional<int> ChildProcess::exit_code() const {
    if (running() || ended_ || proc_.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return proc_.exitCode();
}

void ChildProcess::end() {
    Q_ASSERT(QThread::currentThread() == proc_.thread());
    // Collect a child that has already exited, so it is never signalled.
    if (proc_.state() == QProcess::Running)
        proc_.waitForFinished(0);
    if (proc_.state() == QProcess::NotRunning)
        return;
    ended_ = true;
#ifdef Q_OS_WIN
    if (job_)
        TerminateJobObject(static_cast<HANDLE>(job_), 1);
    else
        proc_.kill();
    proc_.waitForFinished(-1);
#else
    // The child leads its own process group (see prepare_child), so the
    // group's id is the child's id; it cannot be reused while the group has a
    // member, and the child stays ours until collected below.
    const pid_t group = pid_t(pid_);
    if (group > 1) {
        ::kill(-group, SIGTERM);
        // Only a child that outlived its grace is killed: once it has been
        // collected its id may belong to someone else. Grandchildren that
        // ignored the request die with it while the group still has the id.
        if (!proc_.waitForFinished(kGraceMs))
            ::kill(-group, SIGKILL);
    } else {
        proc_.kill();
    }
    while (proc_.state() != QProcess::NotRunning)
        proc_.waitForFinished(kPollMs);
#endif
}

void ChildProcess::close_job() {
#ifdef Q_OS_WIN
    if (job_)
        CloseHandle(static_cast<HANDLE>(job_));
#endif
    job_ = nullptr;
}

}  // namespace cw
