#pragma once

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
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

// How long the console handler holds Windows off after passing `event` on.
// Windows ends the program as soon as the handler returns from closing the
// console, logging off or shutting down, so the handler waits until the run
// has ended its ffmpeg and removed its working files, at most 5 s (about
// when Windows ends a closing console's program anyway). Ctrl-C and
// Ctrl-Break leave the program running, so they are not held.
std::chrono::milliseconds console_event_wait(unsigned long event);

// Opened once, when the program has cleaned up after a stop request; the
// console handler waits on it.
class CleanupGate {
  public:
    void open();
    // True when the gate is open or opens within `limit`.
    bool wait(std::chrono::milliseconds limit);

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Tells a console handler that is holding Windows off that the clean-up is
// done, so the program may be ended now. Harmless where nothing waits.
void cleanup_finished();

// Installs `handler` for each of `which` so that it runs on every delivery,
// not just the first (the C runtime's signal() on Windows resets the handler
// after one): sigaction on POSIX, SetConsoleCtrlHandler on Windows, where the
// console events are mapped as above. On Windows the handler runs on a thread
// of its own; on POSIX inside the signal, so it must only touch lock-free
// atomics. Returns false when the handler could not be installed.
bool install_signal_handler(std::initializer_list<int> which, void (*handler)(int));

}  // namespace cw
