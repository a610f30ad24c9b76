#pragma once

#include <initializer_list>
#include <optional>

namespace cw {

// Windows console control events, by their documented values.
enum ConsoleEvent : unsigned long {
    kConsoleCtrlC = 0,
    kConsoleCtrlBreak = 1,
    kConsoleClose = 2,
    kConsoleLogoff = 5,
    kConsoleShutdown = 6,
};

// The signal a Windows console control event stands for: SIGINT for Ctrl-C
// and Ctrl-Break, SIGTERM for closing the console window, logging off and
// shutting down; nothing for any other event.
std::optional<int> signal_for_console_event(unsigned long event);

// Installs `handler` for each of `which` so that it runs on every delivery,
// not just the first (the C runtime's signal() on Windows resets the handler
// after one): sigaction on POSIX, SetConsoleCtrlHandler on Windows, where the
// console events are mapped as above. On Windows the handler runs on a thread
// of its own; on POSIX inside the signal, so it must only touch lock-free
// atomics. Returns false when the handler could not be installed.
bool install_signal_handler(std::initializer_list<int> which, void (*handler)(int));

}  // namespace cw
