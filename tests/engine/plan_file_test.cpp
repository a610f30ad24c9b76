// The plan file's text and the pure pieces a plan render picks its work with:
// shards, the array engines' variables and path maps.

#include "engine/plan_file.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>

namespace {

using cw::PlanFile;
using cw::Shard;

// Builds the plan that one test writes to disk and reads back, and another turns into text and
// edits. Its names and positions must stay in step with the strings those edits search for. It
// mixes non-ASCII paths, a group key with a suffix, and optional values both set and empty.
PlanFile sample_plan() {
    PlanFile plan;
    plan.id = QStringLiteral("p-1");
    plan.created = QStringLiteral("2026-12-16T09:00:00+08:00");
    plan.out_dir = QStringLiteral("/srv/输出");
    plan.options = {{"strategy", "single_pass"}, {"crf", 20}, {"enable_xfade", true}};
    // These fractions are exact in binary, so comparing them for equality after a trip through
    // text does not hinge on rounding.
    plan.groups = {{QStringLiteral("/lib/a"),
                    {{QStringLiteral("/lib/a/1.mp4"), QStringLiteral("u1"), 1.5},
                     {QStringLiteral("/lib/a/片段 2.mp4"), QStringLiteral("u2"), 2.25}}},
                   {QStringLiteral("/lib/b#__split_1"),
                    {{QStringLiteral("/lib/b/3.mov"), QStringLiteral("u3"), 0.75}}}};
    cw::PlanOutput first;
    first.position = 0;
    first.number = 1;
    first.rotation_index = 7;
    first.name = QStringLiteral("output_001.mp4");
    // One clip leaves its last value empty and the other sets 0.5, so both states must survive the
    // round trip.
    first.clips = {{QStringLiteral("/lib/a/1.mp4"), QStringLiteral("u1"), std::nullopt},
                   {QStringLiteral("/lib/b/3.mov"), QStringLiteral("u3"), 0.5}};
    first.strategy = QStringLiteral("single_pass");
    first.signature = QStringLiteral("sig1");
    first.target_sec = 2.0;
    first.length_sec = 2.0;
    // The copy keeps the clips, rotation index, strategy, signature and length of the first
    // output; only what is assigned below differs. Position and name must change, because the
    // refusal test shows that repeated names and broken position order are rejected.
    cw::PlanOutput second = first;
    second.position = 1;
    second.number = 2;
    second.name = QStringLiteral("歌_01.mp4");
    second.audio = QStringLiteral("/music/歌.mp3");
    // With the first output holding 2.0 here, the pair covers a present and an absent target.
    second.target_sec.reset();
    plan.outputs = {first, second};
    return plan;
}

TEST(PlanFile, ComesBackAsWritten) {
    const PlanFile plan = sample_plan();
    const QString path = cwtest::new_temp_dir() + QStringLiteral("/计划.json");
    // The returned optional carries a value only on failure, so an empty one means the file was
    // written.
    ASSERT_FALSE(cw::write_plan_file(path, plan).has_value());
    const auto read = cw::read_plan_file(path);
    // Must be an ASSERT: going on with the wrong alternative would make the std::get below throw.
    // The message after << is evaluated only when the check fails.
    ASSERT_TRUE(std::holds_alternative<PlanFile>(read)) << std::get<QString>(read).toStdString();
    const PlanFile& back = std::get<PlanFile>(read);
    EXPECT_EQ(back.id, plan.id);
    EXPECT_EQ(back.out_dir, plan.out_dir);
    EXPECT_EQ(back.groups, plan.groups);
    EXPECT_EQ(back.outputs, plan.outputs);
    // The settings that shape rendering come back as options.
    const cw::Options o = cw::plan_options(back);
    EXPECT_EQ(o.strategy, QStringLiteral("single_pass"));
    EXPECT_EQ(o.crf, 20);
    EXPECT_TRUE(o.enable_xfade);
}

TEST(PlanFile, RefusesWhatItCannotRenderSafely) {
    const QByteArray good = cw::plan_file_text(sample_plan());
    struct Case {
        const char* what;
        QByteArray text;
    };
    // Each call edits a fresh copy of the good text, so a case carries just its own defect. The
    // contains check catches a search string that no longer occurs, which would leave the plan
    // valid. The match is byte for byte, including the space after a JSON colon, and replaces
    // every occurrence.
    const auto edited = [&](const char* from, const char* to) {
        QByteArray t = good;
        EXPECT_TRUE(t.contains(from)) << from;
        return t.replace(from, to);
    };
    // The repeated name differs from output_001.mp4 only in letter case, so names must be compared
    // without regard to case. The position edit hits just the second output, turning the order 0,
    // 1 into 0, 5.
    const std::vector<Case> cases = {
        {"not JSON", "{\"format\": "},
        {"another format", edited("clipweave-plan", "something-else")},
        {"a newer version", edited("\"version\": 1", "\"version\": 2")},
        {"a name leaving the folder", edited("output_001.mp4", "../output_001.mp4")},
        {"a name twice", edited("歌_01.mp4", "OUTPUT_001.mp4")},
        {"positions out of order", edited("\"position\": 1", "\"position\": 5")},
        {"no outputs list", edited("\"outputs\"", "\"outputz\"")},
    };
    for (const Case& c : cases) {
        const auto r = cw::parse_plan_file(c.text);
        EXPECT_TRUE(std::holds_alternative<QString>(r)) << c.what;
    }
    // A file that is not there is named in the message.
    const auto missing = cw::read_plan_file(QStringLiteral("/nonexistent/plan.json"));
    ASSERT_TRUE(std::holds_alternative<QString>(missing));
    EXPECT_TRUE(std::get<QString>(missing).contains(QStringLiteral("/nonexistent/plan.json")));
}

TEST(PlanShards, SplitThePlanWithoutGapsOrOverlap) {
    struct Case {
        const char* text;
        std::optional<Shard> shard;
    };
    // The index counts from 0, so 3/4 is the last of four shards and 4/4 is already out of range.
    // Spaces around either number are accepted.
    const std::vector<Case> cases = {
        {"0/1", Shard{0, 1}},  {"3/4", Shard{3, 4}},   {" 1 / 2 ", Shard{1, 2}},
        {"4/4", std::nullopt}, {"-1/4", std::nullopt}, {"1/0", std::nullopt},
        {"1", std::nullopt},   {"a/b", std::nullopt},  {"1/2/3", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cw::parse_shard(QString::fromUtf8(c.text)), c.shard) << c.text;
    // Every position falls in exactly one shard of any count.
    for (int count = 1; count <= 5; ++count)
        for (qint64 position = 0; position < 23; ++position) {
            // Counts the shards that claim this position: 0 would mean an output nobody renders, 2
            // one rendered twice. The 23 positions do not divide evenly by 2 to 5, so uneven
            // splits are covered too.
            int owners = 0;
            for (int i = 0; i < count; ++i)
                owners += cw::in_shard(position, Shard{i, count}) ? 1 : 0;
            EXPECT_EQ(owners, 1) << position << " of " << count;
        }
}

TEST(PlanShards, ComeFromTheArrayEnginesVariables) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> vars;
        std::optional<Shard> shard;
        // Separates two empty results: no array variables at all is no error, while variables that
        // are present but unusable must give a message.
        bool error;
    };
    // The Slurm index is (id - min) / step, with a step of 1 when none is set: (30 - 0) / 2 gives
    // shard 15 of 16, and (9 - 3) / 3 gives 2 of 4. Id 5 with step 2 leaves a remainder and is an
    // error.
    const std::vector<Case> cases = {
        {"none", {}, std::nullopt, false},
        {"Slurm from 0",
         {{"SLURM_ARRAY_TASK_ID", "2"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         Shard{2, 4},
         false},
        {"Slurm from 1 (--array=1-4)",
         {{"SLURM_ARRAY_TASK_ID", "4"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         Shard{3, 4},
         false},
        {"Slurm with a step (--array=0-30:2), its last task",
         {{"SLURM_ARRAY_TASK_ID", "30"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_STEP", "2"},
          {"SLURM_ARRAY_TASK_COUNT", "16"}},
         Shard{15, 16},
         false},
        {"Slurm with a step from 3 (--array=3-12:3)",
         {{"SLURM_ARRAY_TASK_ID", "9"},
          {"SLURM_ARRAY_TASK_MIN", "3"},
          {"SLURM_ARRAY_TASK_STEP", "3"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         Shard{2, 4},
         false},
        {"Slurm task off its step",
         {{"SLURM_ARRAY_TASK_ID", "5"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_STEP", "2"},
          {"SLURM_ARRAY_TASK_COUNT", "16"}},
         std::nullopt,
         true},
        {"Slurm without a count", {{"SLURM_ARRAY_TASK_ID", "1"}}, std::nullopt, true},
        {"AWS Batch",
         {{"AWS_BATCH_JOB_ARRAY_INDEX", "0"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "3"}},
         Shard{0, 3},
         false},
        {"Kubernetes",
         {{"JOB_COMPLETION_INDEX", "5"}, {"CLIPWEAVE_SHARD_COUNT", "6"}},
         Shard{5, 6},
         false},
        {"Kubernetes index past the count",
         {{"JOB_COMPLETION_INDEX", "6"}, {"CLIPWEAVE_SHARD_COUNT", "6"}},
         std::nullopt,
         true},
        {"not a number",
         {{"AWS_BATCH_JOB_ARRAY_INDEX", "x"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "3"}},
         std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        // A default-constructed environment is empty, so variables of the machine running the test
        // cannot leak into a case.
        QProcessEnvironment env;
        for (const auto& [k, v] : c.vars)
            env.insert(QString::fromLatin1(k), QString::fromLatin1(v));
        QString error;
        EXPECT_EQ(cw::shard_from_environment(env, &error), c.shard) << c.what;
        EXPECT_EQ(!error.isEmpty(), c.error) << c.what << ": " << error.toStdString();
    }
}

TEST(PlanPathMaps, MapOnlyWholeFolders) {
    // Dereferencing is valid only because both texts parse; the result is empty for malformed
    // ones. The slash ending /data/ must not stop the map from matching /data itself.
    const std::vector<cw::PathMap> maps = {
        *cw::parse_path_map(QStringLiteral("/data/=/mnt/nas")),
        *cw::parse_path_map(QStringLiteral("D:/素材=/srv/素材"))};
    struct Case {
        const char* in;
        const char* out;
    };
    // /database begins with the same letters as /data but is another folder, so it stays
    // unchanged, as does a path that no map covers.
    const std::vector<Case> cases = {
        {"/data/a/1.mp4", "/mnt/nas/a/1.mp4"},
        {"/data", "/mnt/nas"},
        {"/database/1.mp4", "/database/1.mp4"},
        // A plan made on Windows names its files with forward slashes.
        {"D:/素材/歌.mp3", "/srv/素材/歌.mp3"},
        {"/other/1.mp4", "/other/1.mp4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cw::map_path(QString::fromUtf8(c.in), maps), QString::fromUtf8(c.out)) << c.in;
    // A map needs an equals sign with text on both sides.
    for (const char* bad : {"=x", "x=", "noequals", ""})
        EXPECT_FALSE(cw::parse_path_map(QString::fromUtf8(bad))) << bad;
}

}  // namespace
