#include "media/process.h"

#include <mutex>
#include <set>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>
#endif

namespace cw {

namespace {

std::mutex& running_mutex() {
    static std::mutex m;
    return m;
}

std::set<qint64>& running_pids() {
    static std::set<qint64> pids;
    return pids;
}

#ifdef Q_OS_WIN
// One job object for the whole program: when the program ends, Windows closes
// the handle and ends every child assigned to it.
HANDLE kill_on_close_job() {
    static HANDLE job = [] {
        HANDLE h = CreateJobObjectW(nullptr, nullptr);
        if (h) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
            info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(h, JobObjectExtendedLimitInformation, &info, sizeof info);
        }
        return h;
    }();
    return job;
}
#endif

}  // namespace

ChildStartOptions child_start_options(Platform platform) {
    ChildStartOptions o;
    if (platform == Platform::Windows) {
        o.create_no_window = true;
        o.hide_window = true;
        o.kill_with_parent = true;
    } else {
        o.kill_with_parent = true;
        o.own_process_group = true;
    }
    return o;
}

void prepare_child(QProcess& proc) {
    const ChildStartOptions o = child_start_options(host_platform());
#ifdef Q_OS_WIN
    proc.setCreateProcessArgumentsModifier([o](QProcess::CreateProcessArguments* args) {
        if (o.create_no_window)
            args->flags |= CREATE_NO_WINDOW;
        if (o.hide_window && args->startupInfo) {
            args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
            args->startupInfo->wShowWindow = SW_HIDE;
        }
    });
#else
    const pid_t parent = getpid();
    proc.setChildProcessModifier([o, parent] {
        if (o.own_process_group)
            setpgid(0, 0);
        if (o.kill_with_parent) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have died between fork and prctl.
            if (getppid() != parent)
                _exit(127);
        }
    });
#endif
}

qint64 start_child(QProcess& proc) {
    prepare_child(proc);
    proc.start();
    if (!proc.waitForStarted(-1))
        return 0;
    const qint64 pid = proc.processId();
#ifdef Q_OS_WIN
    if (HANDLE job = kill_on_close_job()) {
        HANDLE h =
            OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(proc.processId()));
        if (h) {
            AssignProcessToJobObject(job, h);
            CloseHandle(h);
        }
    }
#endif
    std::lock_guard lock(running_mutex());
    running_pids().insert(pid);
    return pid;
}

void child_finished(qint64 pid) {
    std::lock_guard lock(running_mutex());
    running_pids().erase(pid);
}

std::optional<CapturedRun> capture_run(const QString& program, const QStringList& args) {
    QProcess proc;
    proc.setProgram(program);
    proc.setArguments(args);
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.setStandardInputFile(QProcess::nullDevice());
    const qint64 pid = start_child(proc);
    if (pid == 0)
        return std::nullopt;
    CapturedRun run;
    // Poll the state instead of trusting waitForFinished's return value alone.
    while (proc.state() != QProcess::NotRunning) {
        proc.waitForFinished(200);
        run.out += proc.readAllStandardOutput();
        run.err += proc.readAllStandardError();
    }
    run.out += proc.readAllStandardOutput();
    run.err += proc.readAllStandardError();
    child_finished(pid);
    run.normal_exit = proc.exitStatus() == QProcess::NormalExit;
    run.exit_code = run.normal_exit ? proc.exitCode() : -1;
    return run;
}

void kill_running_children() {
    std::lock_guard lock(running_mutex());
    for (qint64 pid : running_pids()) {
#ifdef Q_OS_WIN
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))) {
            TerminateProcess(h, 1);
            CloseHandle(h);
        }
#else
        if (pid > 0)
            ::kill(pid_t(pid), SIGKILL);
#endif
    }
}

}  // namespace cw
