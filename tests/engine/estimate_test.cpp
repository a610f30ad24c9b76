// The estimate: its answers, the cap, that simulated outputs never reach the
// history files, and that it counts what a run makes.

#include "base/random.h"
#include "engine/manifest.h"
#include "planning_fixture.h"
#include "support/scope_guards.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>
#include <optional>
#include <vector>

using cwtest::planning_options;
using cwtest::PlanningLibrary;

namespace {

// Three 1 s audio files, made once per test process.
const QString& audio_dir() {
    static const QString dir = [] {
        const QString d = cwtest::new_temp_dir(QStringLiteral("estimate_audio"));
        for (const char* name : {"a.wav", "b.wav", "c.wav"})
            cwtest::make_audio(d + u'/' + QString::fromLatin1(name), 1.0);
        return d;
    }();
    return dir;
}

QByteArray read_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(Estimate, AnswersEachOutcomeWithItsReasonAndMessage) {
    struct Case {
        const char* name;
        std::vector<QStringList> groups;
        std::function<void(cw::Options&)> setup;
        int cap;
        bool ok;
        std::optional<int> count;
        bool unlimited;
        bool hit_limit;
        QString reason;
    };
    const std::vector<Case> cases{
        // A run refuses repeats of its own outputs whatever the options, and
        // this rotation has only two plans.
        {"no repetition option, history across runs on",
         {{"a0", "a1"}, {"b0", "b1"}},
         [](cw::Options& o) {
             o.cross_run = true;
             o.output_count = 10;
         },
         5000,
         true,
         2,
         false,
         false,
         "第 3 条开始无法再生成不重复片单（素材耗尽或重选上限）。"},
        {"batch folder without audio",
         {{"a0"}},
         [](cw::Options& o) {
             o.unique_composition = true;
             o.audio_batch = true;
             o.use_audio = true;
             o.audio_dir = cwtest::new_temp_dir(QStringLiteral("no_audio"));
         },
         5000,
         false,
         0,
         false,
         false,
         "任务准备失败，请检查素材或音频设置。"},
        // Three folders, so that ten outputs need not repeat one the folder
        // holds (those are skipped) while each pool goes round several times.
        {"cycle pools never run out",
         {{"a0", "a1"}, {"b0", "b1", "b2"}, {"c0", "c1"}},
         [](cw::Options& o) {
             o.folder_dedupe = QStringLiteral("cycle");
             o.output_count = 10;
         },
         5000,
         true,
         10,
         false,
         false,
         "按当前“输出个数”设置，已成功模拟 10 条。"},
        {"strict pool of three clips",
         {{"a0", "a1", "a2"}},
         [](cw::Options& o) {
             o.folder_dedupe = QStringLiteral("strict");
             o.output_count = 10;
         },
         5000,
         true,
         3,
         false,
         false,
         "第 4 条开始无法再生成不重复片单（素材耗尽或重选上限）。"},
        {"uniqueness with a sequential rotation that repeats after two",
         {{"a0", "a1"}, {"b0", "b1"}},
         [](cw::Options& o) {
             o.unique_composition = true;
             o.output_count = 10;
         },
         5000,
         true,
         2,
         false,
         false,
         "第 3 条开始无法再生成不重复片单（素材耗尽或重选上限）。"},
        {"cap reached across audio tasks",
         {{"a0", "a1"}, {"b0", "b1", "b2"}, {"c0", "c1"}},
         [](cw::Options& o) {
             o.folder_dedupe = QStringLiteral("cycle");
             o.audio_batch = true;
             o.use_audio = true;
             o.audio_dir = audio_dir();
             o.output_count = 4;
         },
         6,
         true,
         6,
         false,
         true,
         "已达到预估上限 6，为避免长时间卡住已提前停止。"},
        {"exactly as many outputs as the cap",
         // Five clips: five outputs none of which repeats another.
         {{"a0", "a1", "a2", "a3", "a4"}},
         [](cw::Options& o) {
             o.folder_dedupe = QStringLiteral("cycle");
             o.output_count = 5;
         },
         5,
         true,
         5,
         false,
         false,
         "按当前“输出个数”设置，已成功模拟 5 条。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cycling pools are shuffled at random, and a shuffle can bring a
        // composition the estimate already counted: the counts hold for one
        // fixed sequence.
        cw::seed_rng(20261216);
        cw::Options opt = planning_options();
        c.setup(opt);
        PlanningLibrary lib(c.groups, opt);
        const cw::EstimateResult r = lib.fa->estimate_max_outputs(c.cap);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.unlimited, c.unlimited);
        EXPECT_EQ(r.hit_limit, c.hit_limit);
        EXPECT_EQ(r.reason.toStdString(), c.reason.toStdString());
        const QString head = QStringLiteral("按当前设置，预计最多可生成：%1 个").arg(*c.count);
        EXPECT_EQ(cw::estimate_message(r).toStdString(),
                  (head + QStringLiteral("\n\n") + c.reason).toStdString());
        // Nothing is rendered.
        EXPECT_TRUE(QDir(lib.fa->out_dir()).entryList({QStringLiteral("*.mp4")}).isEmpty());
    }
}

TEST(Estimate, ReadsTheHistoryFilesButNeverWritesThem) {
    const std::vector<QStringList> groups{{"a0", "a1"}, {"b0", "b1"}};
    cw::Options opt = planning_options();
    opt.unique_composition = true;
    opt.pos_threshold = 2;
    opt.folder_dedupe = QStringLiteral("cycle");
    opt.cross_run = true;
    opt.output_count = 10;
    opt.state_dir = cwtest::new_temp_dir(QStringLiteral("state"));
    const QString seen_file = *opt.state_dir + QStringLiteral("/seen_compositions.json");

    {
        SCOPED_TRACE("no history yet");
        PlanningLibrary lib(groups, opt);
        const cw::EstimateResult r = lib.fa->estimate_max_outputs(50);
        EXPECT_TRUE(r.ok);
        EXPECT_GT(r.count.value_or(0), 0);
        EXPECT_TRUE(QDir(*opt.state_dir).entryList(QDir::Files).isEmpty());
    }
    {
        SCOPED_TRACE("a stored history that already holds every composition");
        // Every composition of one clip from each folder, in either order.
        PlanningLibrary lib(groups, opt);
        QStringList sigs;
        for (const QString& a : lib.fa->library().folder_videos[0]) {
            for (const QString& b : lib.fa->library().folder_videos[1]) {
                for (const cw::Plan& plan : {cw::Plan{{a, true, {}}, {b, true, {}}},
                                             cw::Plan{{b, true, {}}, {a, true, {}}}})
                    sigs << lib.fa->planner().dedupe->composition_sig(
                        lib.fa->library().uids_from_plan(plan), plan);
            }
        }
        std::sort(sigs.begin(), sigs.end());
        cwtest::write_file(seen_file,
                           QStringLiteral("[\n  \"%1\"\n]").arg(sigs.join("\",\n  \"")).toUtf8());
        const QByteArray before = read_bytes(seen_file);

        // A second assembler over the same clips loads the history.
        cwtest::LogCapture log;
        cw::FolderAssembler again(lib.folders, lib.fa->out_dir(), opt, log.fn(),
                                  std::make_shared<cw::StopEvent>());
        const cw::EstimateResult r = again.estimate_max_outputs(50);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.reason.toStdString(),
                  "第 1 条开始无法再生成不重复片单（素材耗尽或重选上限）。");
        EXPECT_EQ(read_bytes(seen_file).toStdString(), before.toStdString());
        EXPECT_EQ(QDir(*opt.state_dir).entryList(QDir::Files).join(u',').toStdString(),
                  "seen_compositions.json");
    }
}

TEST(Estimate, AcceptsTheSamePlansAsARunWithTheSameSeed) {
    const cwtest::RngGuard keep_rng;
    cw::Options opt = planning_options();
    opt.mode = QStringLiteral("rand");
    opt.folder_dedupe = QStringLiteral("cycle");
    opt.unique_composition = true;
    opt.pos_threshold = 2;
    opt.strategy = QStringLiteral("fast_concat");
    opt.preset = QStringLiteral("ultrafast");
    opt.output_count = 5;
    const std::vector<QStringList> groups{{"a0", "a1", "a2"}, {"b0", "b1"}, {"c0", "c1"}};
    bool rerolled = false;
    for (quint32 seed : {3u, 8u}) {
        SCOPED_TRACE(seed);
        cw::seed_rng(seed);
        PlanningLibrary estimate(groups, opt);
        const cw::EstimateResult r = estimate.fa->estimate_max_outputs();
        EXPECT_EQ(r.count, 5);
        EXPECT_FALSE(
            estimate.lines_since_construction().join(u'\n').contains(QStringLiteral("[去重]")));

        cw::seed_rng(seed);
        cwtest::LogCapture log;
        cw::FolderAssembler run(estimate.folders, cwtest::new_temp_dir(QStringLiteral("run")), opt,
                                log.fn(), std::make_shared<cw::StopEvent>());
        run.build_all();
        const QString lines = log.lines().join(u'\n');
        EXPECT_EQ(lines.count(QStringLiteral("[完成] 输出：")), 5) << lines.toStdString();
        rerolled = rerolled || lines.contains(QStringLiteral("[去重] 撞车，重选（"));

        // Pools, compositions and every position of every accepted plan, in
        // the order the outputs were accepted.
        EXPECT_EQ(run.planner().dedupe->folder_state, estimate.fa->planner().dedupe->folder_state);
        EXPECT_EQ(run.planner().dedupe->seen_compositions,
                  estimate.fa->planner().dedupe->seen_compositions);
        EXPECT_TRUE(run.planner().dedupe->pos_index == estimate.fa->planner().dedupe->pos_index);
    }
    // The seeds above make the run reject at least one repeat.
    EXPECT_TRUE(rerolled);
}

// The estimate says how many outputs a run into the same folder makes: the
// run refuses repeats of its own outputs and of the history whatever the
// options, and a repeat moves on in the rotation rather than being planned
// again at the same place.
TEST(Estimate, CountsWhatARunIntoTheFolderMakes) {
    const cwtest::RngGuard keep_rng;
    struct Case {
        const char* name;
        std::vector<QStringList> groups;
        std::function<void(cw::Options&)> setup;
        int earlier;  // outputs a run with the same history made in another folder first
        int asked;
        int made;
        // The run's re-plan lines, output by output ("{n}" for an output's
        // file name); none checked for a random rotation.
        std::optional<QStringList> replans;
        // The outputs' places in the rotation; a random rotation's move on
        // as its re-plans go.
        std::optional<std::vector<qint64>> indexes;
    };
    const QString state = cwtest::new_temp_dir(QStringLiteral("estimate_state"));
    const std::vector<Case> cases{
        // Two plans in all: the third output tries both places of the
        // cycle once, and the later ones only say they are skipped.
        {"sequential rotation, no repetition option",
         {{"a0", "a1"}, {"b0", "b1"}},
         [](cw::Options&) {},
         0,
         10,
         2,
         QStringList{"[去重] 与已有成品相同（output_001.mp4），重选（1/2）",
                     "[去重] 与已有成品相同（output_002.mp4），重选（2/2）"},
         std::vector<qint64>{0, 1}},
        {"random rotation with a seed, no repetition option",
         {{"a0", "a1", "a2"}},
         [](cw::Options& o) { o.mode = QStringLiteral("rand"); },
         0,
         5,
         3,
         std::nullopt,
         std::nullopt},
        // The history holds the plans of places 0 and 1: the first output
        // moves on to place 2, the others follow it, and the cycle of six
        // places has room for four.
        {"sequential rotation past a history of an earlier run",
         {{"a0", "a1", "a2"}, {"b0", "b1", "b2"}},
         [&state](cw::Options& o) {
             o.unique_composition = true;
             o.cross_run = true;
             o.state_dir = state;
         },
         2,
         5,
         4,
         QStringList{"[去重] 撞车，重选（1/6）", "[去重] 撞车，重选（2/6）",
                     "[去重] 撞车，重选（1/6）", "[去重] 撞车，重选（2/6）",
                     "[去重] 撞车，重选（3/6）", "[去重] 撞车，重选（4/6）",
                     "[去重] 撞车，重选（5/6）", "[去重] 撞车，重选（6/6）"},
         std::vector<qint64>{2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cw::Options opt = planning_options();
        opt.strategy = QStringLiteral("fast_concat");
        opt.preset = QStringLiteral("ultrafast");
        c.setup(opt);
        PlanningLibrary lib(c.groups, opt);
        if (c.earlier > 0) {
            cw::Options before = opt;
            before.output_count = c.earlier;
            cwtest::LogCapture log;
            cw::FolderAssembler earlier(lib.folders, cwtest::new_temp_dir(QStringLiteral("before")),
                                        before, log.fn(), std::make_shared<cw::StopEvent>());
            earlier.build_all();
            ASSERT_EQ(earlier.counts().made, c.earlier);
        }
        opt.output_count = c.asked;

        cw::seed_rng(11);
        cwtest::LogCapture estimate_log;
        cw::FolderAssembler estimate(lib.folders, lib.fa->out_dir(), opt, estimate_log.fn(),
                                     std::make_shared<cw::StopEvent>());
        const cw::EstimateResult r = estimate.estimate_max_outputs();
        EXPECT_EQ(r.count, c.made);
        EXPECT_FALSE(r.unlimited);

        cw::seed_rng(11);
        cwtest::LogCapture log;
        cw::FolderAssembler run(lib.folders, lib.fa->out_dir(), opt, log.fn(),
                                std::make_shared<cw::StopEvent>());
        run.build_all();
        EXPECT_EQ(run.counts().made, c.made);
        const QStringList lines = log.lines();
        // Each output that is not made says so once.
        EXPECT_EQ(lines
                      .filter(QRegularExpression(QStringLiteral(
                          "^\\[(去重\\] 没有新的组合可用|错误\\] 无法生成可用片单)")))
                      .size(),
                  c.asked - c.made)
            << lines.join(u'\n').toStdString();
        if (c.replans) {
            EXPECT_EQ(lines.filter(QStringLiteral("重选（")).join(u'\n').toStdString(),
                      c.replans->join(u'\n').toStdString());
        }
        std::vector<qint64> indexes;
        for (const cw::ManifestEntry& e : cw::read_manifest(lib.fa->out_dir()).entries)
            indexes.push_back(e.index);
        if (c.indexes) {
            EXPECT_EQ(indexes, *c.indexes);
        }
    }
}
