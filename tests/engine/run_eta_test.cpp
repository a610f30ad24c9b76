#include "engine/run_eta.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(RunEta, TimeLeftReadsAsAClock) {
    const struct {
        std::optional<double> sec;
        const char* shown;
    } cases[] = {
        {std::nullopt, "--:--"},
        {std::numeric_limits<double>::quiet_NaN(), "--:--"},
        {std::numeric_limits<double>::infinity(), "--:--"},
        {-1.0, "--:--"},
        {0.0, "0:00"},
        {0.4, "0:00"},
        {59.4, "0:59"},
        {59.6, "1:00"},
        {61.0, "1:01"},
        {12 * 60 + 5.0, "12:05"},
        {3599.4, "59:59"},
        {3599.6, "1:00:00"},
        {3600.0 + 2 * 60 + 3, "1:02:03"},
        {36000.0 + 62, "10:01:02"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cw::format_time_left(c.sec).toStdString(), c.shown) << (c.sec ? *c.sec : -999.0);
}

TEST(RunEta, OutputsAndTheCurrentOutputFollowTheRunsReports) {
    cw::RunEta eta;
    EXPECT_EQ(eta.total(), 0);
    EXPECT_FALSE(eta.seconds_left());

    eta.status(QStringLiteral("准备生成（共 4 条）…"), 0.5);
    eta.progress(0.0, 0.5);
    EXPECT_EQ(eta.total(), 4);
    EXPECT_EQ(eta.outputs_done(), 0);
    EXPECT_EQ(eta.output_percent(), 0.0);
    EXPECT_FALSE(eta.seconds_left());  // nothing made yet

    // Output 2 of 4 owns 25 to 50; at 40 it is 60 % done.
    eta.status(QStringLiteral("生成中 2/4：正在合成视频…"), 20.0);
    eta.progress(40.0, 30.0);
    EXPECT_EQ(eta.outputs_done(), 1);
    EXPECT_NEAR(eta.output_percent(), 60.0, 1e-9);

    // The end of an output fills its share exactly.
    eta.progress(50.0, 40.0);
    EXPECT_EQ(eta.outputs_done(), 2);
    EXPECT_NEAR(eta.output_percent(), 100.0, 1e-9);

    // A stop status, a value that is not a number: nothing changes.
    eta.status(QStringLiteral("请求停止…"), 41.0);
    eta.progress(std::nan(""), 41.0);
    EXPECT_EQ(eta.total(), 4);
    EXPECT_EQ(eta.outputs_done(), 2);

    eta.progress(100.0, 80.0);
    EXPECT_EQ(eta.outputs_done(), 4);
    EXPECT_EQ(eta.seconds_left(), 0.0);
}

// A run of 4 outputs after a 10-second scan. Each row is one report and the
// time left shown after it.
TEST(RunEta, TimeLeftIsTheAverageOutputAndRisesByOneOutputAtMost) {
    const double none = -1.0;
    const struct {
        double at_sec;
        const char* status;  // or a progress value
        double percent;
        double left;
    } steps[] = {
        {10.0, "准备生成（共 4 条）…", 0.0, none},
        {10.0, "生成中 1/4：正在整理片单…", 1.25, none},
        {10.5, nullptr, 5.0, none},  // 20 % of the first output: too early to say
        // 30 % after 3 s: 10 s an output, 4 to make, 3 s spent on this one.
        {13.0, nullptr, 7.5, 37.0},
        // The first took 6 s: 3 more of 6 s each; the scan does not count.
        {16.0, nullptr, 25.0, 18.0},
        {16.0, "生成中 2/4：正在整理片单…", 25.0, 18.0},
        {22.0, nullptr, 40.0, 12.0},  // counting down by the clock
        // Far slower than the first: the two outputs after it would be 12 s,
        // but the 4 s left of the count-down may rise by one output (6 s) only.
        {30.0, nullptr, 45.0, 10.0},
        // The second took 14 s, so the average is 10 s and 2 are left: 20 s,
        // again one output above what was showing.
        {30.0, nullptr, 50.0, 20.0},
        {30.0, "生成中 3/4：正在整理片单…", 50.0, 20.0},
        {35.0, nullptr, 60.0, 15.0},
        {100.0, nullptr, 100.0, 0.0},
    };
    cw::RunEta eta;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at_sec);
        if (s.status)
            eta.status(QString::fromUtf8(s.status), s.at_sec);
        else
            eta.progress(s.percent, s.at_sec);
        if (s.left < 0) {
            EXPECT_FALSE(eta.seconds_left());
        } else {
            ASSERT_TRUE(eta.seconds_left());
            EXPECT_NEAR(*eta.seconds_left(), s.left, 1e-9);
        }
    }
}

}  // namespace
