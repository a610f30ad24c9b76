#pragma once

#include "cli/cli_options.h"

#include <atomic>
#include <cstdio>

namespace cw {

// Exit codes of clipweave-cli.
enum CliExit : int {
    kExitOk = 0,
    kExitFatal = 1,
    kExitUsage = 2,
    kExitSomeFailed = 3,
    kExitNoneMade = 4,
    kExitStopped = 130,
    kExitTerminated = 143
};

// What the Ctrl-C handler has seen. Only lock-free atomics, so a signal
// handler may write them; the run reads them from its event loop.
struct Interrupts {
    std::atomic<int> count{0};  // Ctrl-C and SIGTERM alike
    std::atomic<bool> terminated{false};
};

// Runs one parsed command line. Log lines go to `out` as they happen, status
// and progress to `err`. A run watches `interrupts`; needs a QCoreApplication.
int run_cli(const CliArgs& args, std::FILE* out, std::FILE* err, const Interrupts& interrupts);

// The status line the window shows when Stop is pressed, for the first Ctrl-C.
void announce_stop_request(std::FILE* err);

}  // namespace cw
