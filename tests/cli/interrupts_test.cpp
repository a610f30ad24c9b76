#include "cli/interrupts.h"
#include "support/scope_guards.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> g_seen{0};
std::atomic<int> g_last{0};

extern "C" void count_signal(int sig) {
    g_seen.fetch_add(1);
    g_last.store(sig);
}

}  // namespace

TEST(Interrupts, ConsoleEventsMapToTheSignalsTheyStandFor) {
    const struct {
        unsigned long event;
        std::optional<int> sig;
    } cases[] = {
        {cw::kConsoleCtrlC, SIGINT},
        {cw::kConsoleCtrlBreak, SIGINT},
        {cw::kConsoleClose, SIGTERM},
        {cw::kConsoleLogoff, SIGTERM},
        {cw::kConsoleShutdown, SIGTERM},
        {3, std::nullopt},
        {4, std::nullopt},
        {7, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        EXPECT_EQ(cw::signal_for_console_event(c.event), c.sig);
    }
}

#ifndef _WIN32
// A handler installed once keeps catching: the second Ctrl-C must reach it.
TEST(Interrupts, HandlerStaysInstalledAfterTheFirstSignal) {
    const cwtest::SignalGuard usr1(SIGUSR1);
    const cwtest::SignalGuard usr2(SIGUSR2);
    ASSERT_TRUE(cw::install_signal_handler({SIGUSR1, SIGUSR2}, count_signal));
    std::raise(SIGUSR1);
    std::raise(SIGUSR1);
    std::raise(SIGUSR2);
    EXPECT_EQ(g_seen.load(), 3);
    EXPECT_EQ(g_last.load(), SIGUSR2);
}
#endif
