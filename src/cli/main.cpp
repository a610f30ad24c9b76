// clipweave-cli: the Clipweave engine without a window.
#include "cli/cli_app.h"
#include "cli/cli_options.h"
#include "cli/interrupts.h"
#include "media/child_process.h"
#include "media/process.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

std::atomic<int> g_interrupts{0};
std::atomic<bool> g_terminated{false};
cw::StopEvent* g_stop = nullptr;

extern "C" void on_interrupt(int sig) {
    // Only lock-free atomics here: the first Ctrl-C asks the run to stop like
    // the window's Stop button, every further one (and SIGTERM at once) also
    // ends the running child; a watcher thread announces the stop.
    const int seen = g_interrupts.fetch_add(1) + 1;
    if (sig == SIGTERM)
        g_terminated.store(true);
    if (g_stop) {
        if (seen >= 2 || sig == SIGTERM)
            g_stop->end_now();
        else
            g_stop->set();
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("clipweave-cli"));
    // QCoreApplication adopts the user's locale; numbers typed on the command
    // line and written into ffmpeg commands always use a decimal point.
    std::setlocale(LC_NUMERIC, "C");

    const auto parsed = cw::parse_cli_args(QCoreApplication::arguments().mid(1));
    if (const auto* help = std::get_if<cw::CliHelp>(&parsed)) {
        std::fputs(help->text.toUtf8().constData(), stdout);
        return cw::kExitOk;
    }
    if (const auto* usage = std::get_if<cw::CliUsageError>(&parsed)) {
        std::fprintf(stderr, "clipweave-cli: %s\nTry 'clipweave-cli --help'.\n",
                     usage->message.toUtf8().constData());
        return cw::kExitUsage;
    }
    const cw::CliArgs& args = std::get<cw::CliArgs>(parsed);
    if (const auto why = cw::enter_self_job())
        std::fprintf(stderr,
                     "clipweave-cli: cannot put the program into a job object (%s); ffmpeg may "
                     "outlive the program if it is killed\n",
                     why->toUtf8().constData());

    auto stop = std::make_shared<cw::StopEvent>();
    std::atomic<bool> done{false};
    std::thread watcher;
    if (args.mode == cw::CliMode::Run) {
        g_stop = stop.get();
        if (!cw::install_signal_handler({SIGINT, SIGTERM}, on_interrupt))
            std::fputs("clipweave-cli: Ctrl-C cannot be caught; it ends the program at once\n",
                       stderr);
        // The first Ctrl-C is announced like the window's Stop.
        watcher = std::thread([&] {
            bool announced = false;
            while (!done.load()) {
                if (!announced && g_interrupts.load() > 0) {
                    cw::announce_stop_request(stderr);
                    announced = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    int rc = 0;
    {
        // Every child the run starts watches the stop event.
        cw::ChildTokenScope token(stop);
        rc = cw::run_cli(args, stdout, stderr, stop);
    }
    done.store(true);
    if (watcher.joinable())
        watcher.join();
    return g_terminated.load() ? cw::kExitTerminated : rc;
}
