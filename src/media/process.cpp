/*
 * Settles how child processes start and how they end with the program, and runs one to completion
 * for its output. child_start_options and wants_self_job only turn a platform value into
 * decisions; prepare_child and enter_self_job apply those to the host with system calls.
 * prepare_child has to come before the process starts, because the hook it installs runs during
 * the start. capture_run goes through ChildProcess.
 */
#include "media/process.h"

#include "media/child_process.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>
#endif

namespace cw {

ChildStartOptions child_start_options(Platform platform) {
    ChildStartOptions o;
    o.kill_with_parent = true;
    if (platform == Platform::Windows) {
        o.create_no_window = true;
        o.hide_window = true;
        o.own_job_object = true;
    } else {
        o.own_process_group = true;
    }
    return o;
}

bool wants_self_job(Platform platform, ProgramKind kind) {
    return platform == Platform::Windows && kind == ProgramKind::CommandLine;
}

std::optional<QString> enter_self_job(ProgramKind kind) {
    if (!wants_self_job(host_platform(), kind))
        return std::nullopt;
#ifdef Q_OS_WIN
    // Reads the last error at the moment of the call, so it must run before CloseHandle, which can
    // replace that error.
    const auto failure = [](const char* step) {
        return QStringLiteral("%1 (error %2)").arg(QLatin1String(step)).arg(GetLastError());
    };
    // The handle stays open for the program's life; Windows closes it when
    // the program ends and then ends everything in the job.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return failure("CreateJobObject");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    // The limit is set before the program joins the job, so on either failure below the program is
    // not in the job and closing the handle ends nothing.
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info)) {
        const QString why = failure("SetInformationJobObject");
        CloseHandle(job);
        return why;
    }
    if (!AssignProcessToJobObject(job, GetCurrentProcess())) {
        const QString why = failure("AssignProcessToJobObject");
        CloseHandle(job);
        return why;
    }
#endif
    return std::nullopt;
}

void prepare_child(QProcess& proc) {
    const ChildStartOptions o = child_start_options(host_platform());
#ifdef Q_OS_WIN
    // Dying with the program comes from the child's job object, which
    // Windows closes (ending the job) when the program ends.
    proc.setCreateProcessArgumentsModifier([o](QProcess::CreateProcessArguments* args) {
        if (o.create_no_window)
            args->flags |= CREATE_NO_WINDOW;
        // Windows ignores wShowWindow unless the flag is set; |= keeps the flags already there.
        if (o.hide_window && args->startupInfo) {
            args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
            args->startupInfo->wShowWindow = SW_HIDE;
        }
    });
#else
    // Taken before the fork, as getpid() inside the modifier would give the child's own number.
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

std::optional<CapturedRun> capture_run(const QString& program, const QStringList& args) {
    ChildProcess child;
    child.set_command(program, args);
    // A cancelled start yields a run with exit_code -1 and normal_exit false, which keeps it apart
    // from a program that could not start.
    if (!child.start())
        return child.cancelled() ? std::optional(CapturedRun{}) : std::nullopt;
    child.wait_for_finished(-1);
    CapturedRun run;
    run.out = child.read_stdout(0);
    run.err = child.read_stderr();
    const auto code = child.exit_code();
    run.normal_exit = code.has_value();
    run.exit_code = code.value_or(-1);
    return run;
}

}  // namespace cw
