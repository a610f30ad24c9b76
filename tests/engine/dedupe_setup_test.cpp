/*
 * Builds FolderAssembler objects over small temporary clip folders and checks the repetition
 * control that construction leaves in planner().dedupe. No test starts a run: the results are read
 * from the built object, the captured log and the disk. Each test makes a Library, changes a few
 * fields of default_options(), builds with its own LogCapture and compares. The tests cover when a
 * manager exists, which pools it holds, where its history lives, and what happens when that
 * history cannot be used.
 */
#include "base/paths.h"
#include "engine/folder_assembler.h"
#include "engine/planner.h"
#include "engine/run_error.h"
#include "engine/source_library.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <set>

using namespace cw;

namespace {

// Looked for only to prove it absent: both tests that use this prefix expect no log line to start
// with it.
const QString kWarning = QStringLiteral("[警告] 去重初始化失败，将忽略去重：");

// Two clip folders and an output folder under a fresh root. Every clip is
// measured at construction, so the folders are kept as small as the test allows.
struct Library {
    // Must stay the first member: folders and out are built from it, and members are initialised
    // in declaration order.
    QString root = cwtest::new_temp_dir(QStringLiteral("dd"));
    QStringList folders{root + QStringLiteral("/A"), root + QStringLiteral("/B")};
    QString out = root + QStringLiteral("/out");

    // The count applies to folder A only; B gets one clip whatever is passed. Library(3) makes a1,
    // a2, a3 and b1.
    explicit Library(int clips_in_a = 1) {
        for (int i = 1; i <= clips_in_a; ++i)
            cwtest::copy_clip(folders[0] + QStringLiteral("/a%1.mp4").arg(i));
        cwtest::copy_clip(folders[1] + QStringLiteral("/b1.mp4"));
    }

    // An empty list means both folders, in the order A, B. A caller's own list is passed on as it
    // is, so it may repeat a folder.
    std::unique_ptr<FolderAssembler> build(const Options& opt, cwtest::LogCapture& log,
                                           const QStringList& which = {}) const {
        return std::make_unique<FolderAssembler>(which.isEmpty() ? folders : which, out, opt,
                                                 log.fn(), std::make_shared<StopEvent>());
    }
};

// Drops order and duplicates, so a folder's list can be compared with clips drawn in an unknown
// order.
std::set<QString> as_set(const QStringList& list) {
    return {list.begin(), list.end()};
}

}  // namespace

TEST(DedupeSetup, CreatesAManagerOnlyWhenARepetitionOptionIsOn) {
    const Library lib;
    const struct {
        const char* name;
        QString folder_dedupe;
        bool unique;
        int pos;
        const char* line;  // nullptr: no manager
    } cases[] = {
        {"all off", "none", false, 0, nullptr},
        {"cycle pools", "cycle", false, 0,
         "[去重] folder=cycle | unique=False | pos=0 | cross_run=False"},
        {"uniqueness", "none", true, 0,
         "[去重] folder=none | unique=True | pos=0 | cross_run=False"},
        {"threshold 1 still asks for a manager", "none", false, 1,
         "[去重] folder=none | unique=False | pos=0 | cross_run=False"},
        {"mode text in capitals", "Strict ", false, 3,
         "[去重] folder=strict | unique=False | pos=3 | cross_run=False"},
    };
    for (const auto& c : cases) {
        // Fresh options for each case, so a setting from one row cannot switch on the manager in
        // the next.
        Options opt = default_options();
        opt.folder_dedupe = c.folder_dedupe;
        opt.unique_composition = c.unique;
        opt.pos_threshold = c.pos;
        cwtest::LogCapture log;
        const auto fa = lib.build(opt, log);
        const QStringList lines = log.starting_with(QStringLiteral("[去重]"));
        if (!c.line) {
            EXPECT_EQ(fa->planner().dedupe, nullptr) << c.name;
            EXPECT_TRUE(lines.isEmpty()) << c.name;
            continue;
        }
        ASSERT_NE(fa->planner().dedupe, nullptr) << c.name;
        // Comparing whole lists also proves the line is logged once. For "Strict " the expected
        // text is folder=strict, so the mode is trimmed and lowercased before it is logged.
        EXPECT_EQ(lines, QStringList{c.line}) << c.name;
        // Creating the manager is the last step: its line ends construction.
        EXPECT_EQ(log.lines().last(), c.line) << c.name;
        // With cross_run=False there is no history to keep, so construction must not create the
        // default state folder.
        EXPECT_FALSE(QFileInfo::exists(lib.out + QStringLiteral("/.dedupe_state"))) << c.name;
    }
}

TEST(DedupeSetup, PoolsFollowTheAssemblersGroups) {
    const Library lib(3);
    Options opt = default_options();
    opt.folder_dedupe = QStringLiteral("strict");
    opt.split_groups_enable = true;
    opt.split_groups_count = 2;
    cwtest::LogCapture log;
    // The same folder twice gives the same group keys twice: one shared pool.
    const auto fa = lib.build(opt, log, {lib.folders[0], lib.folders[1], lib.folders[0]});
    ASSERT_NE(fa->planner().dedupe, nullptr);

    // A: a1 a3 | a2, B: b1 (one clip is not split), then A's two groups again.
    std::vector<QString> keys;
    // The comparison below is ordered, so iterating the pools has to give the keys in order of
    // first appearance, with A's repeated pair left out.
    for (const auto& [key, pool] : fa->planner().dedupe->folder_state)
        keys.push_back(key);
    // Stops the test here on a wrong count, because the checks below index up to group_keys[3].
    ASSERT_EQ(fa->library().group_keys.size(), 5);
    EXPECT_EQ(keys, (std::vector<QString>{fa->library().group_keys[0], fa->library().group_keys[1],
                                          fa->library().group_keys[2]}));
    EXPECT_TRUE(keys[0].endsWith(QStringLiteral("#__split_1")));
    EXPECT_EQ(fa->library().group_keys[3], keys[0]);

    for (std::size_t i = 0; i < 3; ++i) {
        const QString& key = keys[i];
        EXPECT_EQ(fa->planner().dedupe->_folder_uids_by_path.value(key),
                  fa->library().folder_uids[i]);
        // Every clip of the group, and only those, comes out of its pool.
        std::set<QString> picked;
        // Ends only when next_path returns nothing, which is why the test uses strict mode: a pool
        // that refilled itself would loop forever. The three groups should give {a1, a3}, {a2} and
        // {b1}.
        while (const auto path = fa->planner().dedupe->next_path(key, fa->library().uid_to_path))
            picked.insert(*path);
        EXPECT_EQ(picked, as_set(fa->library().folder_videos[i])) << key.toStdString();
    }
}

TEST(DedupeSetup, CrossRunHistoryUsesTheStateFolder) {
    const Library lib;
    const QString chosen = lib.root + QStringLiteral("/history");
    const QString fallback = join_path(lib.out, QStringLiteral(".dedupe_state"));
    const struct {
        const char* name;
        std::optional<QString> state_dir;
        QString want;
    } cases[] = {
        {"absent", std::nullopt, fallback},
        {"empty", QString(), fallback},
        {"blank", QStringLiteral("  "), fallback},
        {"chosen", chosen, chosen},
    };
    for (const auto& c : cases) {
        Options opt = default_options();
        // The only repetition option set here, and enough by itself to get a manager: the expected
        // log line has the other three off.
        opt.cross_run = true;
        opt.state_dir = c.state_dir;
        cwtest::LogCapture log;
        const auto fa = lib.build(opt, log);
        ASSERT_NE(fa->planner().dedupe, nullptr) << c.name;
        EXPECT_EQ(fa->planner().dedupe->state_dir, c.want) << c.name;
        // The folder did not exist before the first case that names it, so construction must
        // create it. The three fallback cases share one folder, which must still be empty after
        // each.
        EXPECT_TRUE(QFileInfo(c.want).isDir()) << c.name;
        EXPECT_TRUE(log.contains("[去重] folder=none | unique=False | pos=0 | cross_run=True"));
        // Reading the history writes nothing.
        EXPECT_TRUE(QDir(c.want).isEmpty()) << c.name;
    }
}

TEST(DedupeSetup, AFailedSetupRefusesARunAndAnEstimateGoesOn) {
    const Library lib;
    // A regular file used as a parent folder, so creating the state folder below it fails whatever
    // the user's permissions are.
    const QString blocker = lib.root + QStringLiteral("/a_file");
    cwtest::write_file(blocker, "x");

    const struct {
        const char* name;
        QString state_dir;
    } cases[] = {
        {"state folder under a file", blocker + QStringLiteral("/state")},
    };
    for (const auto& c : cases) {
        Options opt = default_options();
        opt.folder_dedupe = QStringLiteral("cycle");
        opt.unique_composition = true;
        opt.cross_run = true;
        opt.state_dir = c.state_dir;
        // A run without the repetition control it asks for would make what
        // its settings forbid: it does not start.
        cwtest::LogCapture log;
        // Only RunRefused counts as a refusal; another exception type escapes and fails the test.
        try {
            lib.build(opt, log);
            ADD_FAILURE() << c.name << ": the run was not refused";
        } catch (const RunRefused& e) {
            const QString said = QString::fromUtf8(e.what());
            EXPECT_TRUE(said.startsWith(QStringLiteral("去重初始化失败"))) << said.toStdString();
            EXPECT_TRUE(said.contains(c.state_dir)) << said.toStdString();
        }
        // The refusal must come as the exception, not as a warning that repetition is being
        // ignored.
        EXPECT_TRUE(log.starting_with(kWarning).isEmpty()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(lib.out + QStringLiteral("/~merge_work"))) << c.name;

        // An estimate only reads: a folder that is not there holds no history.
        cwtest::LogCapture estimate_log;
        // Takes the same options with the same unusable state folder; only HistoryAccess::ReadOnly
        // makes this construction succeed. A throw here would fail the test.
        FolderAssembler estimate(
            lib.folders, lib.out, opt, estimate_log.fn(), std::make_shared<StopEvent>(), {}, {},
            cwtest::new_temp_dir(QStringLiteral("work")), HistoryAccess::ReadOnly);
        EXPECT_NE(estimate.planner().dedupe, nullptr) << c.name;
    }
}

TEST(DedupeSetup, AValueOfTheWrongTypeKeepsRepetitionControlOn) {
    // A hand-edited history with a number where a list of signatures belongs:
    // the file is kept aside, and the run still refuses repeats.
    const Library lib;
    const QString state = lib.root + QStringLiteral("/state");
    // Valid JSON, so parsing succeeds and only the check of the value's type can reject it.
    cwtest::write_file(state + QStringLiteral("/pos_index.json"), R"({"0:deadbeef": 7})");
    Options opt = default_options();
    opt.unique_composition = true;
    opt.cross_run = true;
    opt.state_dir = state;
    cwtest::LogCapture log;
    const auto fa = lib.build(opt, log);
    ASSERT_NE(fa->planner().dedupe, nullptr);
    EXPECT_TRUE(fa->planner().dedupe->unique_enabled());
    EXPECT_TRUE(log.starting_with(kWarning).isEmpty());
    const QStringList warnings = log.starting_with(QStringLiteral("[警告]"));
    // Guards warnings[0] below, and shows that the damaged file is reported once with no second
    // warning beside it.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("[警告] 去重状态文件已损坏：") + state));
    // The wildcard covers the varying end of the name; exactly one renamed copy must remain.
    EXPECT_EQ(QDir(state).entryList({"pos_index.json.damaged-*"}, QDir::Files).size(), 1);
    // This line is logged when the manager is created, so setup went through to its end despite
    // the damaged file.
    EXPECT_FALSE(log.starting_with(QStringLiteral("[去重]")).isEmpty());
}
