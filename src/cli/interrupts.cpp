#include "cli/interrupts.h"

#include <QtGlobal>

#include <atomic>
#include <csignal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <signal.h>
#endif

namespace cw {

std::optional<int> signal_for_console_event(unsigned long event) {
    switch (event) {
        case kConsoleCtrlC:
        case kConsoleCtrlBreak:
            return SIGINT;
        case kConsoleClose:
        case kConsoleLogoff:
        case kConsoleShutdown:
            return SIGTERM;
        default:
            return std::nullopt;
    }
}

std::chrono::milliseconds console_event_wait(unsigned long event) {
    switch (event) {
        case kConsoleClose:
        case kConsoleLogoff:
        case kConsoleShutdown:
            return std::chrono::seconds(5);
        default:
            return std::chrono::milliseconds(0);
    }
}

void CleanupGate::open() {
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

bool CleanupGate::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, limit, [this] { return open_; });
}

namespace {

// Never destroyed: the console handler may still be waiting on it while the
// program exits.
CleanupGate& cleanup_gate() {
    static auto* gate = new CleanupGate;
    return *gate;
}

}  // namespace

void cleanup_finished() {
    cleanup_gate().open();
}

#ifdef Q_OS_WIN

namespace {

std::atomic<void (*)(int)> g_handler{nullptr};
std::atomic<bool> g_wants_int{false};
std::atomic<bool> g_wants_term{false};

BOOL WINAPI on_console_event(DWORD event) {
    const auto sig = signal_for_console_event(event);
    if (!sig)
        return FALSE;
    const bool wanted = *sig == SIGINT ? g_wants_int.load() : g_wants_term.load();
    auto* handler = g_handler.load();
    if (!wanted || !handler)
        return FALSE;
    handler(*sig);
    // Returning from a close, logoff or shutdown event lets Windows end the
    // program at once, which would cut its clean-up short.
    if (const auto wait = console_event_wait(event); wait.count() > 0)
        cleanup_gate().wait(wait);
    return TRUE;
}

}  // namespace

bool install_signal_handler(std::initializer_list<int> which, void (*handler)(int)) {
    g_handler.store(handler);
    for (int sig : which) {
        if (sig == SIGINT)
            g_wants_int.store(true);
        else if (sig == SIGTERM)
            g_wants_term.store(true);
        else
            return false;
    }
    static const bool installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    return installed;
}

#else

bool install_signal_handler(std::initializer_list<int> which, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Blocking reads and waits carry on after the handler has run.
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int sig : which)
        ok = sigaction(sig, &action, nullptr) == 0 && ok;
    return ok;
}

#endif

}  // namespace cw
