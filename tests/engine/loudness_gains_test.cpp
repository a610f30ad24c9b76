// The fixed gain of even loudness and the lines that report it.
#include "engine/loudness_gains.h"

#include <gtest/gtest.h>

#include <limits>

using namespace cw;

// The gain is the target minus the integrated loudness, so -30 against -14 gives +16. The true
// peak does not hold it back: the clip at -23.456 with a peak of -9 still gets the full 9.46,
// which puts its peak above 0.
TEST(LoudnessGains, GainBringsTheMeasureToTheTargetWithinItsLimits) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        // No value means the measurement is absent, which gives gain 0 with both flags false,
        // unlike silence, which sets the first flag.
        std::optional<LoudnessMeasure> measure;
        LoudnessGain expected;
    };
    const Case cases[] = {
        {"quiet clip raised", LoudnessMeasure{-30.0, -20.0}, {16.0, false, false}},
        {"loud clip lowered", LoudnessMeasure{-10.0, -1.0}, {-4.0, false, false}},
        {"on target", LoudnessMeasure{-14.0, -3.0}, {0.0, false, false}},
        {"rounded to 0.01 dB", LoudnessMeasure{-23.456, -9.0}, {9.46, false, false}},
        // Room tone is not made as loud as speech.
        {"near silence raised by the maximum only",
         LoudnessMeasure{-52.0, -40.0},
         {20.0, false, true}},
        {"silence stays as it is", LoudnessMeasure{-70.0, -inf}, {0.0, true, false}},
        {"nothing above the gate", LoudnessMeasure{-70.0, -60.0}, {0.0, true, false}},
        {"not measured", std::nullopt, {0.0, false, false}},
    };
    // Near silence at -52 would need 38 dB, more than either maximum used here (20, then 30), so
    // the second flag is set both times.
    for (const Case& c : cases)
        EXPECT_EQ(loudness_gain(c.measure, -14.0), c.expected) << c.what;
    // The maximum is a parameter.
    EXPECT_EQ(loudness_gain(LoudnessMeasure{-52.0, -40.0}, -14.0, 30.0),
              (LoudnessGain{30.0, false, true}));
}

TEST(LoudnessGains, LinesNameTheFileItsMeasureAndItsGain) {
    const double inf = std::numeric_limits<double>::infinity();
    // Figures are rounded to one decimal, -12.26 to -12.3, and a raise carries an explicit plus
    // sign.
    EXPECT_EQ(loudness_line("a.mp4", {-30.04, -12.26}, {16.04, false, false}),
              QStringLiteral("[响度] a.mp4：-30.0 LUFS，真峰值 -12.3 dBTP，增益 +16.0 dB"));
    EXPECT_EQ(loudness_line("b.mp4", {-10.0, -0.5}, {-4.0, false, false}),
              QStringLiteral("[响度] b.mp4：-10.0 LUFS，真峰值 -0.5 dBTP，增益 -4.0 dB"));
    EXPECT_EQ(loudness_line("c.mp4", {-52.0, -40.0}, {20.0, false, true}),
              QStringLiteral(
                  "[响度] c.mp4：-52.0 LUFS，真峰值 -40.0 dBTP，增益 +20.0 dB（已达提升上限）"));
    // The silence flag replaces all figures, so an infinite peak is not printed.
    EXPECT_EQ(loudness_line("d.mp4", {-70.0, -inf}, {0.0, true, false}),
              QStringLiteral("[响度] d.mp4：静音，保持不变"));
    // A whole target drops its decimal.
    EXPECT_EQ(loudness_target_text(-14.0), QStringLiteral("-14 LUFS"));
    EXPECT_EQ(loudness_target_text(-23.5), QStringLiteral("-23.5 LUFS"));
}
