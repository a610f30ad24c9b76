/*
 * Plans outputs from small made-up clip groups and compares the results with lists and rules
 * worked out by hand. PlanningLibrary takes groups of clip names and the options, set_durations()
 * gives the lengths, and _build_plan_for_output() turns an output index, an optional target in
 * seconds and an optional clip pool into a plan. describe() writes that plan as text, where
 * "b0|1.000" is a clip cut to one second. The random generator and a pool carry state from one
 * call to the next, so there the order of calls matters.
 */
#include "base/random.h"
#include "dedupe/dedupe_manager.h"
#include "engine/source_library.h"
#include "planning_fixture.h"
#include "support/scope_guards.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <limits>
#include <set>

using cwtest::describe;
using cwtest::planning_options;
using cwtest::PlanningLibrary;

namespace {

// Group letter of a clip named like "b1".
QChar group_of(const cw::PlanEntry& e) {
    return QFileInfo(e.filepath).completeBaseName().front();
}
int clip_number(const cw::PlanEntry& e) {
    // Text that is no number would come out as 0, so names must be one letter followed by digits.
    return QFileInfo(e.filepath).completeBaseName().mid(1).toInt();
}

// Pairs each group's key with the uids at the same index, so the two lists must run in step. The
// library must hold its groups before this is called.
std::unique_ptr<cw::DedupeManager> pools_for(const cw::FolderAssembler& fa, const QString& mode) {
    QHash<QString, QStringList> uids;
    for (qsizetype i = 0; i < fa.library().group_keys.size(); ++i)
        uids[fa.library().group_keys[i]] = fa.library().folder_uids[std::size_t(i)];
    return std::make_unique<cw::DedupeManager>(fa.library().group_keys, uids, mode);
}

}  // namespace

// Output n starts with group n mod 3, and each group gives its clip n mod its size. Output 4
// therefore starts with b1 (4 mod 3 = 1 for both group and clip), then c0, then a0 (4 mod 2 = 0).
// After six outputs the pattern returns, so output 6 equals output 0.
TEST(PlanBuilder, SequentialUntimedRotatesGroupsAndClips) {
    PlanningLibrary lib({{"a0", "a1"}, {"b0", "b1", "b2"}, {"c0"}}, planning_options());
    const QStringList expected = {"a0 b0 c0", "b1 c0 a1", "c0 a0 b2", "a1 b0 c0",
                                  "b1 c0 a0", "c0 a1 b2", "a0 b0 c0"};
    for (int out = 0; out < expected.size(); ++out)
        EXPECT_EQ(describe(lib.fa->planner()._build_plan_for_output(out, std::nullopt, nullptr)),
                  expected[out])
            << "output " << out;
    // Re-planning the same output gives the same plan, and untimed plans log nothing.
    EXPECT_EQ(describe(lib.fa->planner()._build_plan_for_output(4, std::nullopt, nullptr)),
              "b1 c0 a0");
    EXPECT_TRUE(lib.lines_since_construction().isEmpty());
}

// Only the two filled groups are counted: output 3 starts at 3 mod 2 = 1, which is c. Counting the
// empty one would give 3 mod 3 = 0 and put b first.
TEST(PlanBuilder, EmptyFolderDoesNotShiftTheRotation) {
    PlanningLibrary lib({{}, {"b0", "b1"}, {"c0", "c1", "c2"}}, planning_options());
    EXPECT_EQ(describe(lib.fa->planner()._build_plan_for_output(3, std::nullopt, nullptr)),
              "c0 b1");
    EXPECT_EQ(describe(lib.fa->planner()._build_plan_for_output(0, std::nullopt, nullptr)),
              "b0 c0");
}

struct TimedCase {
    const char* name;
    std::vector<QStringList> groups;
    // An empty map leaves the clips unmeasured, and each then counts as one second.
    std::map<QString, double> durations;
    int out_idx;
    double target;
    QString plan;
    // The length the log reports, which can pass the target: 5.08 leaves 0.08 after a0, the
    // shortest cut is 0.100, so the total is 5.10.
    QString total;
};

// Clips are taken whole until one reaches the target, and that one is cut to the rest. In the
// first case output 1 starts with b0 (3 s), a1 brings it to 9, and b0 again is cut to 1. A cut may
// slightly exceed its clip: 5.05 of 5.03 seconds passes.
TEST(PlanBuilder, SequentialTimedFillsTheTargetAndCutsTheLastClip) {
    // A target of 0.08 is raised to the shortest cut and keeps the rotation, so output 1 starts at
    // c0. A target of 0.04 is within the tolerance: it takes the first clip of the first filled
    // group, whatever the index, and is not raised.
    const std::vector<TimedCase> cases = {
        {"ten seconds",
         {{"a0", "a1"}, {"b0"}},
         {{"a0", 4}, {"a1", 6}, {"b0", 3}},
         1,
         10.0,
         "b0 a1 b0|1.000",
         "10.00"},
        {"exact fill is still a cut",
         {{"a0"}, {"b0"}},
         {{"a0", 5}, {"b0", 5}},
         0,
         10.0,
         "a0 b0|5.000",
         "10.00"},
        {"cut inside the clip",
         {{"a0"}, {"b0"}},
         {{"a0", 5}, {"b0", 5}},
         0,
         9.97,
         "a0 b0|4.970",
         "9.97"},
        {"cut beyond the clip within tolerance",
         {{"a0"}, {"b0"}},
         {{"a0", 5}, {"b0", 5.03}},
         0,
         10.05,
         "a0 b0|5.050",
         "10.05"},
        {"shortest cut", {{"a0"}, {"b0"}}, {{"a0", 5}, {"b0", 5}}, 0, 5.08, "a0 b0|0.100", "5.10"},
        {"unmeasured clips count one second",
         {{"a0", "a1"}, {"b0"}},
         {},
         0,
         3.5,
         "a0 b0 a1 b0|0.500",
         "3.50"},
        {"rotation wraps inside a group",
         {{"a0", "a1", "a2"}},
         {},
         2,
         3.5,
         "a2 a0 a1 a2|0.500",
         "3.50"},
        {"target below the shortest cut",
         {{}, {"b0", "b1"}, {"c0"}},
         {},
         1,
         0.08,
         "c0|0.100",
         "0.10"},
        {"target within the tolerance",
         {{}, {"b0", "b1"}, {"c0"}},
         {},
         1,
         0.04,
         "b0|0.040",
         "0.04"},
    };
    for (const TimedCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlanningLibrary lib(c.groups, planning_options());
        lib.set_durations(c.durations);
        EXPECT_EQ(describe(lib.fa->planner()._build_plan_for_output(c.out_idx, c.target, nullptr)),
                  c.plan);
        // describe() puts one space between clips, so the spaces plus one give the clip count.
        const qsizetype count = c.plan.count(u' ') + 1;
        EXPECT_EQ(
            lib.lines_since_construction(),
            QStringList{QStringLiteral("[片单] 规划 %1 段，总时长约 %2s").arg(count).arg(c.total)});
    }
}

TEST(PlanBuilder, WithCrossfadesTheFillCountsEveryTransition) {
    // Each clip after the first overlaps the one before by the transition;
    // the last clip is cut to hold its transition and the rest of the target.
    const std::vector<TimedCase> cases = {
        {"one-second clips, 0.3 s transitions",
         {{"a0"}, {"b0"}},
         {{"a0", 1}, {"b0", 1}},
         0,
         10.0,
         "a0 b0 a0 b0 a0 b0 a0 b0 a0 b0 a0 b0 a0 b0|0.900",
         "10.00"},
        {"short clips shrink the transition to a third of them",
         {{"a0"}, {"b0"}},
         {{"a0", 0.6}, {"b0", 0.6}},
         0,
         2.9,
         "a0 b0 a0 b0 a0 b0 a0|0.500",
         "2.90"},
        {"a clip shorter than its cut is taken whole",
         {{"a0"}, {"b0"}},
         {{"a0", 0.6}, {"b0", 0.6}},
         0,
         3.02,
         "a0 b0 a0 b0 a0 b0 a0",
         "3.00"},
        {"a first clip cut has no transition",
         {{"a0"}, {"b0"}},
         {{"a0", 4}},
         0,
         2.5,
         "a0|2.500",
         "2.50"},
    };
    cw::Options opt = planning_options();
    opt.enable_xfade = true;
    // The wanted length; clips of 0.6 seconds get only a third of their own, 0.2.
    opt.xfade_sec = 0.3;
    for (const TimedCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlanningLibrary lib(c.groups, opt);
        lib.set_durations(c.durations);
        EXPECT_EQ(describe(lib.fa->planner()._build_plan_for_output(c.out_idx, c.target, nullptr)),
                  c.plan);
        const qsizetype count = c.plan.count(u' ') + 1;
        EXPECT_EQ(
            lib.lines_since_construction(),
            QStringList{QStringLiteral("[片单] 规划 %1 段，总时长约 %2s").arg(count).arg(c.total)});
    }
}

// A million seconds of one-second clips would need a million entries. The limit ends the plan far
// short of the target, and as no clip reaches it, none is cut.
TEST(PlanBuilder, TimedPlanStopsAfterTenThousandWholeClips) {
    PlanningLibrary lib({{"a0"}, {"b0"}}, planning_options());
    lib.set_durations({});
    const cw::Plan plan = lib.fa->planner()._build_plan_for_output(0, 1e6, nullptr);
    ASSERT_EQ(plan.size(), 10000u);
    for (const cw::PlanEntry& e : plan)
        ASSERT_TRUE(e.use_full && !e.cut_seconds);
    EXPECT_EQ(lib.lines_since_construction(),
              QStringList{QStringLiteral("[片单] 规划 10000 段，总时长约 10000.00s")});
}

// The tolerance rule comes before every other choice: by rotation output 1 would start with b0,
// yet all four variants give a0.
TEST(PlanBuilder, TinyTargetTakesTheFirstClipWhateverTheBranch) {
    PlanningLibrary lib({{"a0", "a1"}, {"b0"}}, planning_options());
    auto strict = pools_for(*lib.fa, QStringLiteral("strict"));
    const cw::FolderState pools_before = strict->snapshot();

    struct Variant {
        const char* name;
        QString mode;
        bool random_pick;
        bool first_folder_seq;
        cw::DedupeManager* dedupe;
    };
    const std::vector<Variant> variants = {
        {"sequential", "seq", false, false, nullptr},
        {"random rotation", "rand", false, false, nullptr},
        {"random pick, first group in sequence", "seq", true, true, nullptr},
        {"strict pools", "seq", false, false, strict.get()},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        // The variants share one library, so all three options are set each time; one left out
        // would keep the value of the variant before.
        lib.fa->options().mode = v.mode;
        lib.fa->options().random_pick = v.random_pick;
        lib.fa->options().first_folder_seq = v.first_folder_seq;
        EXPECT_EQ(describe(lib.fa->planner()._build_plan_for_output(1, 0.04, v.dedupe)),
                  "a0|0.040");
    }
    // The clip was taken without drawing on the pool, so no strict use was spent on it.
    EXPECT_EQ(strict->snapshot(), pools_before);
}

TEST(PlanBuilder, RandomPickKeepsGroupOrderAndTheFirstGroupInSequence) {
    // The seed reaches the planner without being passed to it, so the generator is state beyond
    // this test. The guard must stand before the first seeding.
    const cwtest::RngGuard keep_rng;
    cw::Options opt = planning_options();
    opt.random_pick = true;
    opt.first_folder_seq = true;
    opt.mode = QStringLiteral("rand");  // ignored by random pick
    PlanningLibrary lib({{"a0", "a1", "a2"}, {"b0", "b1"}}, opt);
    lib.set_durations({{"a0", 2}, {"a1", 2}, {"a2", 2}, {"b0", 5}, {"b1", 5}});

    // Output 2 gives a2 (2 s), a drawn b clip (7), then a0 as group a goes round (9), and a last b
    // clip cut to 3. Both b clips last 5 seconds, so the cut is the same whatever the seed.
    for (quint32 seed = 1; seed <= 5; ++seed) {
        cw::seed_rng(seed);
        const cw::Plan plan = lib.fa->planner()._build_plan_for_output(2, 12.0, nullptr);
        ASSERT_EQ(plan.size(), 4u);
        const QStringList parts = describe(plan).split(u' ');
        EXPECT_EQ(parts[0], "a2");
        EXPECT_TRUE(parts[1] == "b0" || parts[1] == "b1") << parts[1].toStdString();
        EXPECT_EQ(parts[2], "a0");
        EXPECT_TRUE(parts[3] == "b0|3.000" || parts[3] == "b1|3.000") << parts[3].toStdString();
    }
    EXPECT_EQ(lib.lines_since_construction().last(),
              QStringLiteral("[片单] 随机取片（保持文件夹顺序）规划 4 段，总时长约 12.00s"));
}

TEST(PlanBuilder, RandomPickUntimedTakesOneWholeClipPerGroupInListOrder) {
    const cwtest::RngGuard keep_rng;
    cw::Options opt = planning_options();
    opt.random_pick = true;
    PlanningLibrary lib({{"a0", "a1"}, {}, {"b0", "b1", "b2"}, {"c0", "c1"}}, opt);
    cw::seed_rng(7);
    // The index has no say in the order here: the groups come in list order for each output, with
    // the empty one skipped.
    for (int out = 0; out < 12; ++out) {
        const cw::Plan plan = lib.fa->planner()._build_plan_for_output(out, std::nullopt, nullptr);
        ASSERT_EQ(plan.size(), 3u);
        QString groups;
        for (const cw::PlanEntry& e : plan) {
            EXPECT_TRUE(e.use_full && !e.cut_seconds);
            groups += group_of(e);
        }
        EXPECT_EQ(groups, "abc") << "output " << out;
    }
    EXPECT_TRUE(lib.lines_since_construction().isEmpty());
}

TEST(PlanBuilder, RandomRotationUntimedVisitsEveryNonEmptyGroupOnce) {
    const cwtest::RngGuard keep_rng;
    cw::Options opt = planning_options();
    opt.mode = QStringLiteral("rand");
    PlanningLibrary lib({{"a0", "a1"}, {"b0", "b1", "b2"}, {}, {"c0"}}, opt);
    // Seeded once, before the loop, so the 30 plans draw on from one another; seeding inside it
    // would restart the same draws each time.
    cw::seed_rng(11);
    std::set<QString> orders;
    for (int out = 0; out < 30; ++out) {
        const cw::Plan plan = lib.fa->planner()._build_plan_for_output(out, std::nullopt, nullptr);
        QString groups;
        for (const cw::PlanEntry& e : plan)
            groups += group_of(e);
        QString sorted = groups;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, "abc") << groups.toStdString();
        orders.insert(groups);
    }
    EXPECT_GT(orders.size(), 1u);  // the order is drawn, not fixed
}

TEST(PlanBuilder, RandomRotationTimedRefreshesPermutationsAndRotatesInsideGroups) {
    const cwtest::RngGuard keep_rng;
    cw::Options opt = planning_options();
    opt.mode = QStringLiteral("rand");
    PlanningLibrary lib({{"a0", "a1"}, {"b0", "b1", "b2"}, {}, {"c0"}}, opt);
    // Every clip lasts one second, so 60 seconds take 60 entries: 20 rounds of the three filled
    // groups.
    lib.set_durations({}, 1.0);

    for (quint32 seed = 1; seed <= 5; ++seed) {
        cw::seed_rng(seed);
        const cw::Plan plan = lib.fa->planner()._build_plan_for_output(0, 60.0, nullptr);
        ASSERT_EQ(plan.size(), 60u);
        EXPECT_EQ(describe({plan.back()}).section(u'|', 1), "1.000");

        QString groups;
        for (const cw::PlanEntry& e : plan)
            groups += group_of(e);
        for (int block = 0; block < 20; ++block) {
            QString perm = groups.mid(block * 3, 3);
            std::sort(perm.begin(), perm.end());
            EXPECT_EQ(perm, "abc") << groups.toStdString();
            // The seam between rounds: entry 3 may not repeat the group of entry 2. The first
            // round has nothing before it.
            if (block > 0) {
                EXPECT_NE(groups[block * 3], groups[block * 3 - 1]) << groups.toStdString();
            }
        }
        // Each group continues one clip further than its previous visit.
        std::map<QChar, int> last;
        const std::map<QChar, int> sizes = {{u'a', 2}, {u'b', 3}, {u'c', 1}};
        for (const cw::PlanEntry& e : plan) {
            const QChar g = group_of(e);
            // A group's first visit may start at any clip, so only later ones are checked. After
            // b2 comes (2 + 1) mod 3 = 0, and c, with one clip, stays at 0.
            if (last.count(g)) {
                EXPECT_EQ(clip_number(e), (last[g] + 1) % sizes.at(g));
            }
            last[g] = clip_number(e);
        }
    }
}

// A single filled group has to follow itself from round to round, so the plan must go on all the
// same. No seed is set, hence either starting clip is accepted.
TEST(PlanBuilder, RandomRotationTimedWithOneNonEmptyGroup) {
    cw::Options opt = planning_options();
    opt.mode = QStringLiteral("rand");
    PlanningLibrary lib({{}, {"b0", "b1"}}, opt);
    lib.set_durations({}, 1.0);
    const QString plan = describe(lib.fa->planner()._build_plan_for_output(0, 4.0, nullptr));
    EXPECT_TRUE(plan == "b0 b1 b0 b1|1.000" || plan == "b1 b0 b1 b0|1.000") << plan.toStdString();
}

// Two one-second clips cover 2 of the 10 seconds. The strict pool does not hand out a third, and
// the plan comes back empty instead of short.
TEST(PlanBuilder, StrictPoolExhaustedOnTheThirdVisitGivesNoPlan) {
    PlanningLibrary lib({{"a0", "a1"}}, planning_options());
    lib.set_durations({}, 1.0);
    auto strict = pools_for(*lib.fa, QStringLiteral("strict"));
    // Counted after the pools are made, so lines logged while setting up are left out.
    const qsizetype before = lib.logs.lines().size();

    EXPECT_TRUE(lib.fa->planner()._build_plan_for_output(0, 10.0, strict.get()).empty());
    EXPECT_EQ(lib.logs.lines().mid(before),
              QStringList{QStringLiteral("[错误] 素材耗尽（严格不重复）。")});
}

TEST(PlanBuilder, PoolsReplaceTheInGroupChoice) {
    struct Variant {
        const char* name;
        bool random_pick;
        bool first_folder_seq;
    };
    for (const Variant v : {Variant{"sequential rotation", false, false},
                            Variant{"first group in sequence", true, true}}) {
        SCOPED_TRACE(v.name);
        cw::Options opt = planning_options();
        opt.random_pick = v.random_pick;
        opt.first_folder_seq = v.first_folder_seq;
        PlanningLibrary lib({{"a0", "a1", "a2"}, {"b0"}}, opt);
        auto cycle = pools_for(*lib.fa, QStringLiteral("cycle"));
        // The same output index three times: without pools every plan would
        // start with a0; a pool hands out each clip once per pass.
        std::set<QString> first_clips;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const cw::Plan plan =
                lib.fa->planner()._build_plan_for_output(0, std::nullopt, cycle.get());
            ASSERT_EQ(plan.size(), 2u);
            first_clips.insert(describe({plan[0]}));
        }
        // Three draws from three clips must give three different ones, and the set leaves their
        // order open. b0, alone in its group, comes back in each plan.
        EXPECT_EQ(first_clips, (std::set<QString>{"a0", "a1", "a2"}));
    }
}

TEST(PlanBuilder, NoNonEmptyGroupGivesNoPlan) {
    PlanningLibrary lib({{"a0"}}, planning_options());
    // The group is emptied after the library is built, so the planner must read the groups when it
    // plans, not keep what it saw earlier.
    lib.fa->library().folder_videos.assign(1, QStringList{});
    EXPECT_TRUE(lib.fa->planner()._build_plan_for_output(0, 5.0, nullptr).empty());
    EXPECT_EQ(lib.lines_since_construction(),
              QStringList{QStringLiteral("[错误] 所有文件夹为空。")});
}

TEST(PlanBuilder, UidsFollowThePlanIncludingRepeats) {
    PlanningLibrary lib({{"a0", "a1"}, {"b0"}}, planning_options());
    lib.set_durations({{"a0", 4}, {"a1", 6}, {"b0", 3}});
    cw::Plan plan = lib.fa->planner()._build_plan_for_output(1, 10.0, nullptr);
    ASSERT_EQ(describe(plan), "b0 a1 b0|1.000");
    const QString unknown = QStringLiteral("/nowhere/x.mp4");
    // The library does not know this path, so its uid has to come from stable_uid().
    plan.push_back(cw::PlanEntry{unknown, true, std::nullopt});

    const QString b0 = lib.fa->library().path_to_uid.value(lib.path("b0"));
    const QString a1 = lib.fa->library().path_to_uid.value(lib.path("a1"));
    // value() gives an empty string for a path that is not in the hash, so this stops the test on
    // a failed lookup before empty uids could be compared.
    ASSERT_EQ(b0.size(), 16);
    EXPECT_EQ(lib.fa->library().uids_from_plan(plan),
              (QStringList{b0, a1, b0, cw::stable_uid(unknown)}));
}
