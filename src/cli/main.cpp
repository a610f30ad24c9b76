// clipweave-cli: the Clipweave engine without a window.
#include "base/mingw_runtime.h"
#include "cli/cli_app.h"
#include "cli/cli_options.h"
#include "cli/console_output.h"
#include "cli/interrupts.h"
#include "media/portable.h"
#include "media/process.h"

#include <QCoreApplication>

#include <clocale>
#include <csignal>
#include <cstdio>

namespace {

cw::Interrupts g_interrupts;

extern "C" void on_interrupt(int sig) {
    // Only lock-free atomics here; the run's event loop turns them into stop
    // requests and announces the first.
    if (sig == SIGTERM)
        g_interrupts.terminated.store(true);
    g_interrupts.count.fetch_add(1);
}

}  // namespace

int main(int argc, char** argv) {
    cw::avoid_mingw_thread_exit_faults();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("clipweave-cli"));
    // QCoreApplication adopts the user's locale; numbers typed on the command
    // line and written into ffmpeg commands always use a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    // A portable copy keeps its probe cache beside itself.
    cw::use_portable_places();

    // Chinese text reaches a Windows console as UTF-16, whatever its code
    // page; files and pipes get UTF-8 (console_output.h).
    cw::prepare_console(stderr);
    const auto parsed = cw::parse_cli_args(QCoreApplication::arguments().mid(1));
    if (const auto* help = std::get_if<cw::CliHelp>(&parsed)) {
        cw::write_console_text(stdout, help->text);
        return cw::kExitOk;
    }
    if (const auto* usage = std::get_if<cw::CliUsageError>(&parsed)) {
        cw::write_console_text(
            stderr,
            QStringLiteral("clipweave-cli: %1\nTry 'clipweave-cli --help'.\n").arg(usage->message));
        return cw::kExitUsage;
    }
    const cw::CliArgs& args = std::get<cw::CliArgs>(parsed);
    if (const auto why = cw::enter_self_job(cw::ProgramKind::CommandLine))
        cw::write_console_text(
            stderr, QStringLiteral("clipweave-cli: cannot put the program into a job object (%1); "
                                   "ffmpeg may outlive the program if it is killed\n")
                        .arg(*why));

    // Every mode that renders or plans runs a job that a stop request ends
    // cleanly (a scheduler's scancel or time limit sends SIGTERM); the quick
    // read-only modes end at once.
    const bool runs_a_job = args.mode == cw::CliMode::Run || args.mode == cw::CliMode::PlanOut ||
                            args.mode == cw::CliMode::RenderPlan;
    if (runs_a_job && !cw::install_signal_handler({SIGINT, SIGTERM}, on_interrupt))
        cw::write_console_text(
            stderr, QStringLiteral(
                        "clipweave-cli: Ctrl-C cannot be caught; it ends the program at once\n"));
    const int rc = cw::run_cli(args, stdout, stderr, g_interrupts);
    cw::cleanup_finished();
    return g_interrupts.terminated.load() ? cw::kExitTerminated : rc;
}
