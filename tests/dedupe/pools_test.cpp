/*
 * Checks the clip pools that DedupeManager keeps for each group folder. A pool is an order of UIDs
 * and `idx`, the number of entries already passed. next_path walks that order, looks up each UID
 * in the caller's map and skips clips without a file; at the end a strict pool stops, while a
 * cycle pool shuffles and starts over. Further tests cover matching a stored pool with the current
 * clips, and taking picks back with snapshot and restore. Shuffled orders differ from run to run,
 * so they are compared as sets.
 */
#include "base/paths.h"
#include "dedupe/dedupe_manager.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <set>

using namespace cw;

namespace {

// A group folder with `n` clip files; the pools only look at whether the
// files exist, so empty files will do.
struct Group {
    // Absolute, the form in which the manager stores its group keys, so tests can compare the two
    // directly.
    QString key;
    QStringList uids;
    QHash<QString, QString> uid_to_path;

    // The tag starts every UID, so groups with different tags can share one path map: tag "a"
    // gives "a00000001", "a00000002" and so on.
    explicit Group(int n, const QString& tag = QStringLiteral("g")) {
        key = absolute_path(cwtest::new_temp_dir(tag));
        for (int i = 1; i <= n; ++i) {
            const QString uid = QStringLiteral("%1%2").arg(tag).arg(i, 8, 10, QLatin1Char('0'));
            const QString path = join_path(key, QStringLiteral("clip_%1.mp4").arg(i));
            cwtest::write_file(path, QByteArray());
            uids << uid;
            uid_to_path.insert(uid, path);
        }
    }
};

// Returns a pointer into the manager's own list, or null for an unknown group. It must not be kept
// across calls that add or replace pools.
const PoolState* pool_of(const DedupeManager& m, const QString& key) {
    for (const auto& [k, pool] : m.folder_state)
        if (k == key)
            return &pool;
    return nullptr;
}

// Drops order and repeats alike, so a test that must notice a UID handed out twice has to check a
// size as well.
std::set<QString> as_set(const QStringList& list) {
    return {list.begin(), list.end()};
}

}  // namespace

TEST(DedupeManager, NormalisesSettingsAndLogsThem) {
    // Modes are trimmed and lowercased, and an unknown one becomes "none". A threshold below 2
    // becomes 0, which is off, so 1 and -2 end up the same.
    const struct {
        QString mode;
        int pos;
        const char* want_mode;
        int want_pos;
    } cases[] = {
        {QStringLiteral("  CyClE \t"), 2, "cycle", 2}, {QStringLiteral("STRICT"), 3, "strict", 3},
        {QStringLiteral("random"), 1, "none", 0},      {QString(), 4, "none", 0},
        {QStringLiteral("none"), -2, "none", 0},
    };
    for (const auto& c : cases) {
        DedupeManager m({}, {}, c.mode, false, c.pos);
        EXPECT_EQ(m.mode, c.want_mode) << c.mode.toStdString();
        EXPECT_EQ(m.pos_threshold, c.want_pos) << c.pos;
        EXPECT_EQ(m.uses_folder_state(), m.mode != "none");
        // Uniqueness is passed as false here, so the answer depends on the threshold alone.
        EXPECT_EQ(m.unique_enabled(), c.want_pos != 0);
    }

    cwtest::LogCapture log;
    // The state folder is trimmed and kept even though cross-run history is off.
    DedupeManager m({}, {}, QStringLiteral("Cycle"), true, 2, false, QStringLiteral("  x  "),
                    log.fn());
    EXPECT_EQ(log.lines(),
              QStringList{"[去重] folder=cycle | unique=True | pos=2 | cross_run=False"});
    EXPECT_TRUE(m.unique_enabled());
    EXPECT_EQ(m.state_dir, "x");
}

TEST(DedupeManager, EveryGroupGetsAPoolEvenInModeNone) {
    // `b` has no clips and is also left out of the UID map below, yet it must still get an empty
    // pool.
    Group a(3, "a"), b(0, "b");
    // Keys arrive in any spelling of the path and are stored absolute.
    const QString odd_spelling = a.key + QStringLiteral("/../") + QDir(a.key).dirName();
    DedupeManager m({odd_spelling, b.key}, {{odd_spelling, a.uids}});
    ASSERT_EQ(m.folder_state.size(), 2u);
    EXPECT_EQ(m.folder_state[0].first, a.key);
    EXPECT_EQ(as_set(m.folder_state[0].second.order), as_set(a.uids));
    EXPECT_EQ(m.folder_state[0].second.idx, 0);
    EXPECT_EQ(m.folder_state[1].first, b.key);
    EXPECT_TRUE(m.folder_state[1].second.order.isEmpty());
    // The UID map is stored under the absolute key too, and keeps the order it was given, unlike
    // the pool.
    EXPECT_EQ(m._folder_uids_by_path.value(a.key), a.uids);
}

TEST(DedupeManager, StrictPoolHandsOutEveryClipOnceThenNothing) {
    Group g(3);
    DedupeManager m({g.key}, {{g.key, g.uids}}, QStringLiteral("strict"));
    std::set<QString> got;
    for (int i = 0; i < 3; ++i) {
        const auto path = m.next_path(g.key, g.uid_to_path);
        ASSERT_TRUE(path);
        got.insert(*path);
    }
    EXPECT_EQ(got.size(), 3u);
    // Asked twice, because a used-up strict pool must stay used up and `idx` must not move beyond
    // the three clips.
    EXPECT_FALSE(m.next_path(g.key, g.uid_to_path));
    EXPECT_FALSE(m.next_path(g.key, g.uid_to_path));
    EXPECT_EQ(pool_of(m, g.key)->idx, 3);
}

TEST(DedupeManager, CyclePoolStartsANewShuffledPassWhenUsedUp) {
    Group g(3);
    DedupeManager m({g.key}, {{g.key, g.uids}}, QStringLiteral("cycle"));
    // Each pass must hand out all three clips before any comes again, across several shuffles.
    for (int pass = 0; pass < 4; ++pass) {
        std::set<QString> got;
        for (int i = 0; i < 3; ++i) {
            const auto path = m.next_path(g.key, g.uid_to_path);
            ASSERT_TRUE(path);
            got.insert(*path);
        }
        EXPECT_EQ(got.size(), 3u) << "pass " << pass;
        // Still 3 after the last pick: the new pass starts with the next call, not as soon as the
        // pool is used up.
        EXPECT_EQ(pool_of(m, g.key)->idx, 3);
        EXPECT_EQ(as_set(pool_of(m, g.key)->order), as_set(g.uids));
    }
}

TEST(DedupeManager, NextPathPassesOverMissingClipsAndGivesUp) {
    Group g(4);
    // This UID still has a path but its file is gone; the one removed from the map below has no
    // path. Both must be passed over.
    QFile::remove(g.uid_to_path.value(g.uids[1]));
    QHash<QString, QString> paths = g.uid_to_path;
    paths.remove(g.uids[2]);  // a UID with no staged path at all

    DedupeManager strict({g.key}, {{g.key, g.uids}}, QStringLiteral("strict"));
    QStringList got;
    // Ends because a strict pool runs out; with a cycle pool this loop would go on forever.
    while (const auto path = strict.next_path(g.key, paths))
        got << *path;
    EXPECT_EQ(as_set(got), as_set({g.uid_to_path.value(g.uids[0]), paths.value(g.uids[3])}));

    // Every file gone: a cycle pool must stop after the order's length plus 3
    // entries, which here means one whole pass and three of the next.
    for (const QString& path : g.uid_to_path)
        QFile::remove(path);
    DedupeManager cycle({g.key}, {{g.key, g.uids}}, QStringLiteral("cycle"));
    EXPECT_FALSE(cycle.next_path(g.key, g.uid_to_path));
    // Seven entries are tried: four finish the first pass, then the new pass starts at 0 and the
    // other three bring `idx` to 3. Without such a limit the call would never return.
    EXPECT_EQ(pool_of(cycle, g.key)->idx, 3);
}

TEST(DedupeManager, GroupWithoutClipsYieldsNothing) {
    Group empty(0), other(2, "o");
    // In cycle mode an empty pool could be restarted without end, so both modes have to show that
    // they return.
    for (const char* mode : {"cycle", "strict"}) {
        DedupeManager m({empty.key, other.key}, {{other.key, other.uids}},
                        QString::fromLatin1(mode));
        EXPECT_FALSE(m.next_path(empty.key, other.uid_to_path)) << mode;
        // A folder the manager was never told about has no clips either.
        EXPECT_FALSE(m.next_path(empty.key + QStringLiteral("_unknown"), other.uid_to_path));
    }
}

TEST(DedupeManager, PicksComeOnlyFromTheGroupAskedFor) {
    Group a(3, "a"), b(3, "b");
    // One map with the clips of both groups, so only the pools can keep the picks apart.
    QHash<QString, QString> all = a.uid_to_path;
    all.insert(b.uid_to_path);
    DedupeManager m({a.key, b.key}, {{a.key, a.uids}, {b.key, b.uids}}, QStringLiteral("cycle"));
    // Nine picks are three full passes for each group, so reshuffled orders are covered as well.
    for (int i = 0; i < 9; ++i) {
        // The slash keeps a sibling folder whose name merely begins the same from matching.
        EXPECT_TRUE(m.next_path(a.key, all)->startsWith(a.key + u'/'));
        EXPECT_TRUE(m.next_path(b.key, all)->startsWith(b.key + u'/'));
    }
}

TEST(DedupeManager, ReconcilesAStoredPoolWithTheCurrentClips) {
    const QString key = absolute_path(QStringLiteral("/media/group"));
    // Stored UIDs that still exist keep their order, and new ones follow without repeats. `idx` is
    // then held between 0 and the new length: 3 with one clip left becomes 1, and -5 becomes 0.
    const struct {
        const char* name;
        QStringList stored;
        int stored_idx;
        QStringList current;
        QStringList want_prefix;  // stored UIDs that stay, in stored order
        QStringList want_added;   // appended in any order
        int want_idx;
    } cases[] = {
        {"unchanged", {"a", "b", "c"}, 2, {"c", "b", "a"}, {"a", "b", "c"}, {}, 2},
        // b leaves; idx is a count, so d moves forward into the handed-out part.
        {"removed in front of idx",
         {"a", "b", "c", "d"},
         2,
         {"a", "c", "d"},
         {"a", "c", "d"},
         {},
         2},
        {"idx beyond the new length", {"a", "b", "c"}, 3, {"c"}, {"c"}, {}, 1},
        {"added after the stored ones",
         {"a", "b"},
         1,
         {"x", "b", "y", "a"},
         {"a", "b"},
         {"x", "y"},
         1},
        {"removed and added", {"a", "b", "c"}, 1, {"c", "z"}, {"c"}, {"z"}, 1},
        {"all removed", {"a", "b"}, 2, {}, {}, {}, 0},
        {"negative idx", {"a", "b"}, -5, {"a", "b"}, {"a", "b"}, {}, 0},
        {"repeats in the current list", {}, 0, {"a", "a", "b"}, {}, {"a", "b"}, 0},
    };
    for (const auto& c : cases) {
        DedupeManager m({}, {});
        // Set directly, since the constructor would shuffle. The neighbours show that only the
        // asked-for pool changes: "/other" keeps an `idx` of 9 with just one entry.
        m.folder_state = {{QStringLiteral("/other"), PoolState{{"q"}, 9}},
                          {key, PoolState{c.stored, c.stored_idx}},
                          {QStringLiteral("/last"), PoolState{}}};
        m._ensure_folder_state(key, c.current);
        ASSERT_EQ(m.folder_state.size(), 3u) << c.name;
        EXPECT_EQ(m.folder_state[1].first, key) << c.name;
        const PoolState& pool = m.folder_state[1].second;
        EXPECT_EQ(pool.order.mid(0, c.want_prefix.size()), c.want_prefix) << c.name;
        EXPECT_EQ(as_set(pool.order.mid(c.want_prefix.size())), as_set(c.want_added)) << c.name;
        // Catches repeats, which the set comparison above lets through.
        EXPECT_EQ(pool.order.size(), c.want_prefix.size() + c.want_added.size()) << c.name;
        EXPECT_EQ(pool.idx, c.want_idx) << c.name;
        EXPECT_EQ(m.folder_state[0].second, (PoolState{{"q"}, 9})) << c.name;
    }
}

TEST(DedupeManager, RestoringASnapshotUndoesEveryPick) {
    Group a(3, "a"), b(2, "b");
    DedupeManager m({a.key, b.key}, {{a.key, a.uids}, {b.key, b.uids}}, QStringLiteral("cycle"));
    m.folder_state.emplace_back(QStringLiteral("/not/in/this/run"), PoolState{{"u1", "u2"}, 1});
    // One pick first, so that the snapshot is not simply the state a new manager starts with.
    m.next_path(a.key, a.uid_to_path);

    const FolderState before = m.folder_state;
    const FolderState snap = m.snapshot();
    // Two rounds, because restoring must leave the snapshot fit to be used again.
    for (int round = 0; round < 2; ++round) {
        // Enough picks to cross pass boundaries, which reshuffles the orders.
        for (int i = 0; i < 7; ++i) {
            m.next_path(a.key, a.uid_to_path);
            m.next_path(b.key, b.uid_to_path);
        }
        // No pick reaches this foreign pool, so it is changed by hand. That also guarantees a
        // difference from `before`, even if the shuffles happen to give the old orders and counts
        // back.
        m.folder_state.back().second.idx = 0;
        ASSERT_NE(m.folder_state, before);
        m.restore(snap);
        EXPECT_EQ(m.folder_state, before) << "round " << round;
    }

    m.next_path(a.key, a.uid_to_path);
    const FolderState after_pick = m.folder_state;
    // Restoring without a snapshot changes nothing.
    m.restore(std::nullopt);
    EXPECT_EQ(m.folder_state, after_pick);
    // The snapshot was not touched by the picks made after it was taken.
    EXPECT_EQ(snap, before);
}
