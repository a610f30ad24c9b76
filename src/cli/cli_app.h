#pragma once

#include "base/stop_event.h"
#include "cli/cli_options.h"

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

// Runs one parsed command line. Log lines go to `out` as they happen, status
// and progress to `err`. `stop_evt` is what Ctrl-C sets.
int run_cli(const CliArgs& args, std::FILE* out, std::FILE* err, const StopEventPtr& stop_evt);

// The status line the window shows when Stop is pressed, for the first Ctrl-C.
void announce_stop_request(std::FILE* err);

}  // namespace cw
