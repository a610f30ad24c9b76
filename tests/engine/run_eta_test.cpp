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

TEST(RunEta, OutputsAndTimeLeftFollowTheRunsReports) {
    cw::RunEta eta;
    EXPECT_EQ(eta.total(), 0);
    EXPECT_FALSE(eta.seconds_left());

    eta.status(QStringLiteral("准备生成（共 4 条）…"));
    eta.progress(0.0, 0.5);
    EXPECT_EQ(eta.total(), 4);
    EXPECT_EQ(eta.outputs_done(), 0);
    EXPECT_EQ(eta.output_percent(), 0.0);
    EXPECT_FALSE(eta.seconds_left());  // nothing done yet

    // Output 2 of 4 owns 25 to 50; at 40 it is 60 % done.
    eta.status(QStringLiteral("生成中 2/4：正在合成视频…"));
    eta.progress(40.0, 30.0);
    EXPECT_EQ(eta.outputs_done(), 1);
    EXPECT_NEAR(eta.output_percent(), 60.0, 1e-9);
    ASSERT_TRUE(eta.seconds_left());
    EXPECT_NEAR(*eta.seconds_left(), 45.0, 1e-9);  // 40 % took 30 s

    // The end of an output fills its share exactly.
    eta.progress(50.0, 40.0);
    EXPECT_EQ(eta.outputs_done(), 2);
    EXPECT_NEAR(eta.output_percent(), 100.0, 1e-9);

    // A stop status, a value that is not a number: nothing changes.
    eta.status(QStringLiteral("请求停止…"));
    eta.progress(std::nan(""), 41.0);
    EXPECT_EQ(eta.total(), 4);
    EXPECT_EQ(eta.outputs_done(), 2);

    eta.progress(100.0, 80.0);
    EXPECT_EQ(eta.outputs_done(), 4);
    EXPECT_EQ(eta.seconds_left(), 0.0);
}

}  // namespace
