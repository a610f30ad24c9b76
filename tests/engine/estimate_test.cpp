// The estimate: its five answers, the cap, and that simulated outputs never
// reach the history files.

#include "base/random.h"
#include "planning_fixture.h"
#include "support/scope_guards.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <optional>
#include <vector>

using cwtest::planning_options;
using cwtest::PlanningLibrary;

namespace {

const QString kUnlimitedHead =
    QStringLiteral("当前设置下未启用有效的不重复约束，程序可以持续循环取片。");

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
        {"no repetition option, history across runs on",
         {{"a0"}},
         [](cw::Options& o) { o.cross_run = true; },
         5000,
         true,
         std::nullopt,
         true,
         false,
         "当前未启用去重，程序可持续循环取片，无法给出“不重复上限”。"},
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
        const QString head =
            c.unlimited ? kUnlimitedHead
                        : QStringLiteral("按当前设置，预计最多可生成：%1 个").arg(*c.count);
        EXPECT_EQ(cw::estimate_message(r).toStdString(),
                  (head + QStringLiteral("\n\n") + c.reason).toStdString());
        if (c.unlimited) {
            // Answered from the options alone: no task was prepared.
            EXPECT_TRUE(lib.lines_since_construction().isEmpty());
        }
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
