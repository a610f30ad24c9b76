#include "cli/interrupts.h"
#include "support/scope_guards.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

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

// Windows ends the program the moment the handler returns from these events,
// so only they are held, and never longer than Windows itself waits.
TEST(Interrupts, OnlyEventsThatEndTheProgramWaitForTheCleanUp) {
    using std::chrono::milliseconds;
    const struct {
        unsigned long event;
        milliseconds wait;
    } cases[] = {
        {cw::kConsoleCtrlC, milliseconds(0)},       {cw::kConsoleCtrlBreak, milliseconds(0)},
        {cw::kConsoleClose, milliseconds(5000)},    {cw::kConsoleLogoff, milliseconds(5000)},
        {cw::kConsoleShutdown, milliseconds(5000)}, {3, milliseconds(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        EXPECT_EQ(cw::console_event_wait(c.event), c.wait);
    }
}

TEST(Interrupts, CleanupGateHoldsUntilOpenedOrTheLimitPasses) {
    using namespace std::chrono;
    {
        // Nobody opens it: the wait ends at its limit, not before.
        cw::CleanupGate gate;
        const auto start = steady_clock::now();
        EXPECT_FALSE(gate.wait(milliseconds(80)));
        EXPECT_GE(steady_clock::now() - start, milliseconds(80));
    }
    {
        // Opened from another thread while waiting: the wait ends then.
        cw::CleanupGate gate;
        std::thread opener([&] {
            std::this_thread::sleep_for(milliseconds(50));
            gate.open();
        });
        const auto start = steady_clock::now();
        EXPECT_TRUE(gate.wait(seconds(20)));
        EXPECT_LT(steady_clock::now() - start, seconds(10));
        opener.join();
    }
    {
        // Opened before anyone waits: no wait at all, however often asked.
        cw::CleanupGate gate;
        gate.open();
        EXPECT_TRUE(gate.wait(milliseconds(0)));
        EXPECT_TRUE(gate.wait(seconds(20)));
    }
}
