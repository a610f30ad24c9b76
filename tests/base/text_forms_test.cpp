/*
 * Checks the base helpers against fixed tables: number and text forms, code-point sorting, paths,
 * system error texts, extensions and random numbers. The tests are independent of one another; the
 * folder test works in a temporary directory and the random test seeds its own sequence.
 */
#include "base/text_forms.h"
#include "base/extensions.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/system_error.h"
#include "support/scope_guards.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <set>

using namespace cw;

TEST(TextForms, ShortestDoubleText) {
    // The table pins the form as well as the digits: a whole number keeps ".0", and an exponent
    // appears at 1e-05 and 1e+16 while 0.0001 and 100000.0 stay plain.
    const std::pair<double, const char*> cases[] = {
        {30.0, "30.0"},     {29.97, "29.97"},       {30000.0 / 1001.0, "29.97002997002997"},
        {25.0, "25.0"},     {0.1, "0.1"},           {2.5, "2.5"},
        {-1.0, "-1.0"},     {100000.0, "100000.0"}, {12.346, "12.346"},
        {0.0001, "0.0001"}, {1e-05, "1e-05"},       {1e16, "1e+16"},
        {0.0, "0.0"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(shortest_double_text(value), text) << text;
}

TEST(TextForms, FixedTextRoundsExactValueTiesToEven) {
    // The stored binary value decides. 1.0625 is an exact tie and goes to the even 1.062, and
    // 1.1875 ties to 1.188; 2.0005 is stored slightly above its decimal and gives 2.001, while
    // 7.1235 is stored slightly below and gives 7.123.
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {2.5, 3, "2.500"},    {10.0, 2, "10.00"},   {30.5, 2, "30.50"},   {1.0625, 3, "1.062"},
        {1.1875, 3, "1.188"}, {2.0005, 3, "2.001"}, {7.1235, 3, "7.123"}, {12.3456, 3, "12.346"},
        {0.125, 2, "0.12"},   {0.375, 2, "0.38"},   {-1.0, 3, "-1.000"},  {31.5, 2, "31.50"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fixed_text(c.value, c.decimals), c.text) << c.text;
}

TEST(TextForms, RoundDecimals) {
    const std::pair<double, double> cases[] = {
        {1.0625, 1.062},
        {1.1875, 1.188},
        {2.0005, 2.001},
        {7.1235, 7.123},
        {12.3456, 12.346},
        {3.0, 3.0},
        {29.97002997002997, 29.97},
        {24000.0 / 1001.0, 23.976},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(round_decimals(in, 3), out) << in;
    // The rounded result must be the double nearest to the short decimal, or the shortest text
    // would show a long tail of digits here.
    EXPECT_EQ(shortest_double_text(round_decimals(12.3456, 3)), "12.346");
}

TEST(TextForms, CodepointOrderDiffersFromUtf16AboveBmp) {
    // U+1F600 is stored as surrogates (0xD83D...), which UTF-16 order puts
    // before U+FF01; code-point order puts it after.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QString fullwidth = QString::fromUcs4(U"\uFF01");
    EXPECT_TRUE(codepoint_less(fullwidth, emoji));
    EXPECT_FALSE(codepoint_less(emoji, fullwidth));
    // "B.mp3" comes first because capitals have lower code points than small letters, and "a"
    // precedes "a.mp3" because a prefix sorts first.
    QStringList names{"b.mp3", emoji, "a.mp3", "B.mp3", fullwidth, "a"};
    sort_by_codepoint(names);
    EXPECT_EQ(names, (QStringList{"B.mp3", "a", "a.mp3", "b.mp3", fullwidth, emoji}));
    // A sort needs a strict order, so equal strings are not less than each other.
    EXPECT_FALSE(codepoint_less("a", "a"));
}

TEST(TextForms, ParseDouble) {
    EXPECT_EQ(parse_double(" 2.5 "), 2.5);
    EXPECT_EQ(parse_double("12"), 12.0);
    EXPECT_EQ(parse_double("N/A"), std::nullopt);
    EXPECT_EQ(parse_double(""), std::nullopt);
    EXPECT_EQ(parse_double("1.5x"), std::nullopt);
    EXPECT_EQ(parse_double("+1.5"), 1.5);
    EXPECT_EQ(parse_double("1e3"), 1000.0);
    EXPECT_EQ(parse_double("-0.5"), -0.5);
    EXPECT_EQ(parse_double("++1"), std::nullopt);
    EXPECT_EQ(parse_double("0x10"), std::nullopt);
    EXPECT_EQ(parse_double("1,5"), std::nullopt);
    EXPECT_EQ(parse_double("1,000"), std::nullopt);
    EXPECT_EQ(parse_double("+.5"), 0.5);
    EXPECT_EQ(parse_double("-3"), -3.0);
    EXPECT_EQ(parse_double("\t-2.5E-1 "), -0.25);
    // Words for infinity and not-a-number are refused, as are doubled signs, a number without
    // digits, an exponent without digits or mantissa, and 1e400, which is beyond the range of a
    // double.
    for (const char* refused :
         {"inf", "-inf", "+Infinity", "nan", "NaN", "+-5", "-+5", "-", ".", "1e400", "1e", "e5"})
        EXPECT_EQ(parse_double(refused), std::nullopt) << refused;
    // The fraction is cut off towards zero, so -0.5 gives 0 and not -1.
    EXPECT_EQ(parse_whole_number("3.7"), 3);
    EXPECT_EQ(parse_whole_number("-0.5"), 0);
    EXPECT_EQ(parse_whole_number("1e30"), std::nullopt);
}

TEST(Paths, AbsoluteAndJoin) {
    EXPECT_EQ(absolute_path("/a/b/../c/./d"), "/a/c/d");
    EXPECT_EQ(join_path("/a/b", "c.mp4"), "/a/b/c.mp4");
    // A backslash separates folders here with no regard to the platform the test runs on.
    EXPECT_EQ(file_name_of("C:\\x\\y.mp4"), "y.mp4");
    EXPECT_EQ(file_name_of("/x/y z.mp4"), "y z.mp4");
    EXPECT_STREQ(text_line_end(Platform::Windows), "\r\n");
    EXPECT_STREQ(text_line_end(Platform::Posix), "\n");
}

TEST(Paths, MakeFolderCreatesParentsAndNamesWhatStopsIt) {
    QTemporaryDir tmp;
    const QString deep = tmp.path() + QStringLiteral("/a/b 二/c");
    EXPECT_TRUE(make_folder(deep));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    EXPECT_TRUE(make_folder(deep));  // already there

    QFile file(tmp.path() + QStringLiteral("/f"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Two ways to be blocked: the wanted path is itself a file, or one of its parents is.
    for (const QString& blocked : {file.fileName(), file.fileName() + QStringLiteral("/x")}) {
        QString error;
        EXPECT_FALSE(make_folder(blocked, &error)) << blocked.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(SystemError, TextIsTheSystemsOwnWords) {
#ifndef Q_OS_WIN
    // The exact words are compared with strerror() outside Windows; elsewhere the text just has to
    // be there.
    EXPECT_EQ(system_error_text(ENOENT), QString::fromLocal8Bit(std::strerror(ENOENT)));
#endif
    EXPECT_FALSE(system_error_text(ENOENT).isEmpty());
    EXPECT_FALSE(error_text(std::make_error_code(std::errc::not_a_directory)).isEmpty());
}

TEST(Extensions, LowerCasedNameEndsWithOne) {
    EXPECT_TRUE(has_supported_ext(QStringLiteral("Clip.MP4"), SUPPORTED_EXTS));
    EXPECT_TRUE(has_supported_ext(QStringLiteral("a.ts"), SUPPORTED_EXTS));
    EXPECT_FALSE(has_supported_ext(QStringLiteral("a.mp4.txt"), SUPPORTED_EXTS));
    EXPECT_FALSE(has_supported_ext(QStringLiteral("a.mp3"), SUPPORTED_EXTS));
    EXPECT_TRUE(has_supported_ext(QStringLiteral("Song.FLAC"), SUPPORTED_AUDIO_EXTS));
    EXPECT_EQ(ext_patterns(SUPPORTED_AUDIO_EXTS),
              QStringLiteral("*.mp3;*.wav;*.m4a;*.aac;*.flac;*.ogg"));
}

TEST(Random, ShuffleIsAPermutationAndRandIntInRange) {
    const cwtest::RngGuard keep_rng;
    seed_rng(7);
    std::vector<int> v{1, 2, 3, 4, 5, 6};
    shuffle(v);
    // A multiset ignores the order but counts repeats, so a lost or doubled element would show.
    EXPECT_EQ(std::multiset<int>(v.begin(), v.end()), (std::multiset<int>{1, 2, 3, 4, 5, 6}));
    std::set<int> seen;
    // With 200 draws from three values, missing one is practically impossible, so the set proves
    // that both bounds are included and nothing lies outside them.
    for (int i = 0; i < 200; ++i)
        seen.insert(rand_int(0, 2));
    EXPECT_EQ(seen, (std::set<int>{0, 1, 2}));
}
