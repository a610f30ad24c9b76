/*
 * Checks how DedupeManager recognises a repeated output. The clip UIDs and the plan become a
 * compact JSON text, the text is hashed into a signature, and is_duplicate compares that signature
 * and the UID positions with what earlier commit calls stored. Asking and committing are separate
 * steps, and asking has to come first, because a commit makes its own composition a repeat. The
 * managers here have no cross-run history, so the state compared is what seen_compositions and
 * pos_index hold in memory.
 */
#include "dedupe/dedupe_manager.h"
#include "dedupe/signature.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace cw;

namespace {

const QString U1 = QStringLiteral("0123456789abcdef");
const QString U2 = QStringLiteral("fedcba9876543210");
const QString U3 = QStringLiteral("00000000000000ff");

PlanEntry whole() {
    return PlanEntry{QStringLiteral("/clips/x.mp4"), true, std::nullopt};
}
// An empty `seconds` is allowed for a cut clip and prints as 0.0, not as null.
PlanEntry cut(std::optional<double> seconds) {
    return PlanEntry{QStringLiteral("/clips/x.mp4"), false, seconds};
}

// Every entry has the same path, which does no harm: the signature text takes a clip's identity
// from the UID list and not from the plan.
Plan whole_plan(qsizetype n) {
    return Plan(std::size_t(n), whole());
}

}  // namespace

TEST(CompositionSig, TextHasTheCompactShapeAndRoundedCuts) {
    const QString head =
        QStringLiteral("[[\"%1\",true,null],[\"%2\",true,null],[\"%3\",false,").arg(U1, U2, U3);
    // Cuts are rounded to three decimals. 1.0625 and 1.1875 are exact in binary and so true ties,
    // which go to the even digit: 1.062 and 1.188. 2.0005 and 7.1235 have no exact double, so the
    // stored value decides the side. At least one decimal is printed, hence "3.0".
    const struct {
        std::optional<double> cut_seconds;
        const char* printed;
    } cases[] = {
        {4.25, "4.25"},      {3.0, "3.0"},      {2.5, "2.5"},      {0.1, "0.1"},
        {1.0625, "1.062"},   {1.1875, "1.188"}, {2.0005, "2.001"}, {7.1235, "7.123"},
        {12.3456, "12.346"}, {100.0, "100.0"},  {0.0004, "0.0"},   {std::nullopt, "0.0"},
    };
    for (const auto& c : cases) {
        const Plan plan{whole(), whole(), cut(c.cut_seconds)};
        EXPECT_EQ(composition_text({U1, U2, U3}, plan), head + c.printed + "]]") << c.printed;
    }
    EXPECT_EQ(composition_text({}, {}), "[]");
}

TEST(CompositionSig, IsTheSha1OfTheTextInLowercaseHex) {
    DedupeManager m({}, {});
    const QString sig = m.composition_sig({U1, U2}, {whole(), cut(2.5)});
    // sha1sum of [["0123456789abcdef",true,null],["fedcba9876543210",false,2.5]]
    EXPECT_EQ(sig, "407937cb32b222f5cf3798eb16ef3c0a7f93eafe");
    // The hash of "[]", the text of an empty plan.
    EXPECT_EQ(m.composition_sig({}, {}), "97d170e1550eee4afc0af065b78cda302a97674c");

    // Same clips, different cut: two compositions; equal after rounding: one.
    EXPECT_NE(m.composition_sig({U1, U2}, {whole(), cut(2.4)}), sig);
    // 2.5004 rounds to 2.5 before hashing, so both cuts give the same text.
    EXPECT_EQ(m.composition_sig({U1, U2}, {whole(), cut(2.5004)}), sig);
    EXPECT_NE(m.composition_sig({U1, U2}, {whole(), whole()}), sig);
    EXPECT_NE(m.composition_sig({U2, U1}, {whole(), cut(2.5)}), sig);
}

TEST(DuplicateTest, UniquenessRejectsOnlyTheSameComposition) {
    DedupeManager m({}, {}, QStringLiteral("none"), true);
    const QString a = m.composition_sig({U1, U2}, {whole(), cut(2.5)});
    const QString b = m.composition_sig({U1, U2}, {whole(), cut(3.0)});
    EXPECT_FALSE(m.is_duplicate(a, {U1, U2}));
    m.commit(a, {U1, U2});
    EXPECT_TRUE(m.is_duplicate(a, {U1, U2}));
    // The UIDs and their positions equal those of `a`; with the position threshold off, the
    // different cut alone makes this a new composition.
    EXPECT_FALSE(m.is_duplicate(b, {U1, U2}));
    m.commit(b, {U1, U2});
    EXPECT_EQ(m.seen_compositions, (QSet<QString>{a, b}));
    EXPECT_TRUE(m.pos_index.empty());

    // With uniqueness off nothing is ever a repeat and nothing is recorded.
    DedupeManager off({}, {});
    off.commit(a, {U1, U2});
    EXPECT_FALSE(off.is_duplicate(a, {U1, U2}));
    EXPECT_TRUE(off.seen_compositions.isEmpty());
}

TEST(DuplicateTest, PositionThresholdCountsSharedPositionsPerEarlierOutput) {
    using Uids = QStringList;
    // Positions are counted against one earlier output at a time and never added up. In the last
    // row the candidate shares a and b with the first output, b and c with the second: two each,
    // so threshold 3 is not reached.
    const struct {
        int threshold;
        std::vector<Uids> earlier;
        Uids candidate;
        bool duplicate;
    } cases[] = {
        {2, {{"a", "b", "c"}}, {"a", "b", "d"}, true},
        {2, {{"a", "b", "c"}}, {"a", "x", "c"}, true},
        {2, {{"a", "b", "c"}}, {"b", "a", "c"}, false},
        {2, {{"a", "b", "c"}}, {"a", "b", "c", "d"}, true},
        {2, {{"a", "b", "c"}, {"x", "y", "z"}}, {"a", "y", "q"}, false},
        {2, {{"a", "b", "c"}, {"x", "b", "z"}}, {"a", "b", "z"}, true},
        {2, {}, {"a", "b", "c"}, false},
        {3, {{"a", "b", "c"}}, {"a", "b", "d"}, false},
        {3, {{"a", "b", "c", "d"}}, {"a", "x", "c", "d"}, true},
        {3, {{"a", "b"}}, {"a", "b"}, false},
        {3, {{"a", "b", "x"}, {"y", "b", "c"}}, {"a", "b", "c"}, false},
    };
    for (const auto& c : cases) {
        // A new manager for each row, so no row sees the history of another.
        DedupeManager m({}, {}, QStringLiteral("none"), false, c.threshold);
        for (const Uids& uids : c.earlier)
            m.commit(m.composition_sig(uids, whole_plan(uids.size())), uids);
        const QString sig = m.composition_sig(c.candidate, whole_plan(c.candidate.size()));
        EXPECT_EQ(m.is_duplicate(sig, c.candidate), c.duplicate)
            << "threshold " << c.threshold << " candidate " << c.candidate.join(',').toStdString();
        EXPECT_TRUE(m.seen_compositions.isEmpty());
    }
}

TEST(DuplicateTest, CommitBuildsThePositionIndexInOrderWithoutRepeats) {
    DedupeManager m({}, {}, QStringLiteral("none"), false, 2);
    m.commit(QStringLiteral("s1"), {"a", "b"});
    m.commit(QStringLiteral("s2"), {"b", "b"});
    // Repeats the first commit: "0:a" and "1:b" must not list s1 a second time.
    m.commit(QStringLiteral("s1"), {"a", "b"});
    // Iteration follows first insertion, so "0:b", which only s2 brings in, comes last.
    std::vector<std::pair<QString, QStringList>> got(m.pos_index.begin(), m.pos_index.end());
    const std::vector<std::pair<QString, QStringList>> want{
        {"0:a", {"s1"}}, {"1:b", {"s1", "s2"}}, {"0:b", {"s2"}}};
    EXPECT_EQ(got, want);

    // Ten and more positions are written in plain decimal.
    QStringList long_plan;
    // Eleven UIDs take positions 0 to 10, so the last key is "10:u10".
    for (int i = 0; i < 11; ++i)
        long_plan << QStringLiteral("u%1").arg(i);
    m.commit(QStringLiteral("s3"), long_plan);
    ASSERT_NE(m.pos_index.find("10:u10"), nullptr);
    EXPECT_EQ(*m.pos_index.find("10:u10"), QStringList{"s3"});
}
