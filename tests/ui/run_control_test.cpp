#include "engine/plan_file.h"
#include "media/tools.h"
#include "support/fixtures.h"
#include "ui/loose_spin_box.h"
#include "ui_harness.h"

#include "ui/log_panel.h"

#include <QTreeWidget>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>
#include <thread>

namespace cwtest {
namespace {

using cw::App;

const QString kDashes = QString(48, u'-');

bool idle(const App& app) {
    return app.btn_start->isEnabled() && app.btn_estimate->isEnabled() &&
           !app.btn_stop->isEnabled();
}

class RunControlTest : public AppTest {
  protected:
    // Material folders of tiny clips beside each other; returns their paths.
    QStringList make_material(int folders, int clips_per_folder) {
        base = new_temp_dir(QStringLiteral("run"));
        QStringList out;
        for (int f = 1; f <= folders; ++f) {
            const QString dir = base + QStringLiteral("/组%1").arg(f);
            for (int c = 1; c <= clips_per_folder; ++c)
                copy_clip(dir + QStringLiteral("/clip%1.mp4").arg(c));
            out << dir;
        }
        return out;
    }
    void add_folders(const QStringList& dirs) {
        for (const QString& d : dirs) {
            dialogs->folder_answers = {d};
            app->add_folder();
        }
    }
    // Fast settings for tiny fixtures.
    void quick_settings(int outputs) {
        cw::Options opt = app->_build_options().value_or(cw::default_options());
        opt.output_count = outputs;
        opt.strategy = QStringLiteral("fast_concat");
        opt.preset = QStringLiteral("ultrafast");
        app->form().set_options(opt);
    }
    bool wait_idle() {
        return pump_until([this] { return idle(*app); });
    }
    // The estimate runs beside the window; its box comes when it ends.
    void estimate() {
        app->on_estimate();
        ASSERT_TRUE(pump_until([this] { return !app->estimating(); }));
        pump();
    }
    QStringList boxes_of(const QString& kind) const {
        QStringList out;
        for (const FakeDialogs::Box& b : dialogs->boxes) {
            if (b.kind == kind)
                out << b.title + u'|' + b.text;
        }
        return out;
    }

    QString base;
};

TEST_F(RunControlTest, StartAndEstimateRefuseWithoutFolders) {
    app->ent_out->setText(QStringLiteral("  "));
    app->on_start();
    estimate();
    EXPECT_EQ(boxes_of(QStringLiteral("error")),
              QStringList(2, QStringLiteral("错误|请先添加素材文件夹")));
    EXPECT_EQ(app->ent_out->text(), QStringLiteral("  "));
    EXPECT_TRUE(idle(*app));
    EXPECT_EQ(app->status(), QStringLiteral("就绪"));
    EXPECT_TRUE(log_lines().isEmpty());
}

TEST_F(RunControlTest, StartRefusesBadInputAfterSettlingTheOutputFolder) {
    const QStringList dirs = make_material(1, 1);
    add_folders(dirs);
    const QString default_out = app->ent_out->text();

    // Batch mode without an audio folder: the folder is created, nothing runs.
    app->form().chk_audio_batch->click();
    app->on_start();
    EXPECT_EQ(
        boxes_of(QStringLiteral("error")),
        QStringList{QStringLiteral("错误|已勾选“按多个音频批量输出”，但未选择有效的音频文件夹。")});
    EXPECT_TRUE(QFileInfo(default_out).isDir());
    EXPECT_TRUE(idle(*app));
    app->form().chk_audio_batch->click();

    // A numeric field that holds no number is named.
    dialogs->boxes.clear();
    app->form().ent_target_sec->clear();
    estimate();
    EXPECT_EQ(boxes_of(QStringLiteral("error")),
              QStringList{QStringLiteral("错误|“启用目标时长(秒)”不是有效的数字。")});
    app->form().ent_target_sec->setText(QStringLiteral("30.0"));

    // An output folder that cannot be made (a file stands in the way).
    dialogs->boxes.clear();
    const QString blocker = base + QStringLiteral("/blocker");
    write_file(blocker, "x");
    const QString bad_out = blocker + QStringLiteral("/out");
    app->ent_out->setText(bad_out);
    app->on_start();
    EXPECT_EQ(boxes_of(QStringLiteral("error")),
              QStringList{QStringLiteral("错误|无法创建输出目录：%1").arg(bad_out)});
    EXPECT_TRUE(idle(*app));
    EXPECT_EQ(app->status(), QStringLiteral("就绪"));
    EXPECT_TRUE(log_lines().isEmpty());
}

TEST_F(RunControlTest, PostedProgressIsClampedAndNonNumbersIgnored) {
    const struct {
        double value;
        int shown;
    } cases[] = {{-5.0, 0}, {150.0, 100}, {42.4, 42}, {std::nan(""), 42}};
    for (const auto& c : cases) {
        std::thread([&] { app->controller().post_progress(c.value); }).join();
        pump();
        EXPECT_EQ(app->progress_bar->value(), c.shown) << c.value;
    }
}

TEST_F(RunControlTest, PostedUpdatesKeepTheirOrder) {
    std::thread([this] {
        for (int i = 0; i < 200; ++i) {
            app->controller().post_log(QString::number(i));
            app->controller().post_status(QString::number(i));
        }
    }).join();
    pump();
    QStringList expected;
    for (int i = 0; i < 200; ++i)
        expected << QString::number(i);
    EXPECT_EQ(log_lines(), expected);
    EXPECT_EQ(app->status(), QStringLiteral("199"));
}

TEST_F(RunControlTest, FullRunFromTheWindowEndsDoneAndIdle) {
    const QStringList dirs = make_material(2, 2);
    add_folders(dirs);
    quick_settings(2);
    app->ent_out->clear();

    app->on_start();
    const QString out = app->ent_out->text();
    EXPECT_EQ(out, QDir::toNativeSeparators(base + QStringLiteral("/文件夹合并输出")));
    EXPECT_TRUE(QFileInfo(out).isDir());
    EXPECT_FALSE(app->btn_start->isEnabled());
    EXPECT_FALSE(app->btn_estimate->isEnabled());
    EXPECT_TRUE(app->btn_stop->isEnabled());
    EXPECT_EQ(app->status(), QStringLiteral("开始生成…"));
    EXPECT_EQ(app->lbl_progress->text(), QStringLiteral("本条 0% · 剩余 --:--"));
    // The settings are saved as the run starts.
    EXPECT_EQ(QSettings(qEnvironmentVariable("CLIPWEAVE_SETTINGS"), QSettings::IniFormat)
                  .value(QStringLiteral("folders"))
                  .toStringList(),
              app->folders);

    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(app->status(), QStringLiteral("完成"));
    EXPECT_EQ(app->progress_bar->value(), 100);
    EXPECT_EQ(app->lbl_progress->text(), QStringLiteral("本条 100% · 剩余 0:00"));
    EXPECT_EQ(probe(out + QStringLiteral("/output_001.mp4")).video_streams, 1);
    EXPECT_EQ(probe(out + QStringLiteral("/output_002.mp4")).video_streams, 1);
    EXPECT_EQ(log_lines().last(), QStringLiteral("[汇总] 成功 2 个，失败 0 个，跳过 0 个"));
    // The key steps of a real run: no command and no tool output (none failed).
    const QStringList all = app->log_panel->lines();
    app->log_panel->set_key_only(true);
    const QStringList steps = log_lines();
    EXPECT_LT(steps.size(), all.size() / 2);
    for (const QString& l : steps)
        EXPECT_TRUE(cw::is_key_log_line(l)) << l.toStdString();
    EXPECT_TRUE(steps.last().startsWith(QStringLiteral("[汇总]")));
    EXPECT_EQ(steps.filter(QStringLiteral("[完成] 输出：")).size(), 2);
    app->log_panel->set_key_only(false);
    // The run's whole log is a file of its own, opened by "打开日志".
    const QStringList logs =
        QDir(app->log_dir).entryList({QStringLiteral("run_*.log")}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile log_file(app->log_dir + u'/' + logs[0]);
    ASSERT_TRUE(log_file.open(QIODevice::ReadOnly));
    // From the start on, line for line.
    QStringList in_file = QString::fromUtf8(log_file.readAll()).split(u'\n');
    ASSERT_GT(in_file.size(), 10);
    EXPECT_TRUE(in_file.takeLast().isEmpty());  // every line ends
    EXPECT_EQ(in_file, all.mid(all.size() - in_file.size()));
    app->btn_open_log->click();
    EXPECT_EQ(dialogs->opened, QStringList{app->log_dir + u'/' + logs[0]});
    // The results list: each output as it finished; a double-click plays it.
    ASSERT_EQ(app->results->topLevelItemCount(), 2);
    EXPECT_EQ(app->results->topLevelItem(1)->text(0), QStringLiteral("output_002.mp4"));
    EXPECT_EQ(app->results->topLevelItem(1)->text(4), QStringLiteral("完成"));
    // Each output names its nearest earlier one (the clips here all look alike).
    EXPECT_EQ(app->results->topLevelItem(1)->text(3), QStringLiteral("output_001.mp4（1.00）"));
    app->open_result(app->results->topLevelItem(0));
    EXPECT_EQ(dialogs->opened.last(), out + QStringLiteral("/output_001.mp4"));

    // A second start without changes writes into the same folder, and
    // changing the list while it runs does not reach the worker.
    const qsizetype first_run_lines = log_lines().size();
    app->on_start();
    EXPECT_EQ(app->ent_out->text(), out);
    dialogs->yes_answer = true;
    app->clear_folders();
    add_folders(dirs.mid(0, 1));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(app->status(), QStringLiteral("完成"));
    const QStringList second_run = log_lines().mid(first_run_lines);
    const QString scan_second = QStringLiteral("[扫描] %1 -> 2 个视频").arg(dirs[1]);
    EXPECT_TRUE(second_run.contains(scan_second)) << second_run.join(u'\n').toStdString();
}

TEST_F(RunControlTest, ExportPlanWritesThePlanFileAndRendersNothing) {
    add_folders(make_material(1, 3));
    quick_settings(3);
    const QString out = base + QStringLiteral("/输出");
    app->ent_out->setText(out);
    const QString plan_path = base + QStringLiteral("/计划.json");
    // Cancelling the picker does nothing.
    dialogs->file_answers = {std::nullopt};
    app->on_export_plan();
    EXPECT_TRUE(idle(*app));
    dialogs->file_answers = {plan_path};
    app->on_export_plan();
    EXPECT_EQ(dialogs->file_calls.back().start_dir, out + QStringLiteral("/clipweave-plan.json"));
    EXPECT_FALSE(app->btn_plan->isEnabled());
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(app->btn_plan->isEnabled());
    EXPECT_EQ(app->status(), QStringLiteral("完成"));
    EXPECT_EQ(log_lines().last(),
              QStringLiteral("[计划] 已写入计划文件：%1（3 条输出）").arg(plan_path));
    const auto plan = cw::read_plan_file(plan_path);
    ASSERT_TRUE(std::holds_alternative<cw::PlanFile>(plan));
    EXPECT_EQ(std::get<cw::PlanFile>(plan).outputs.size(), 3u);
    EXPECT_TRUE(QDir(out).entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty());

    // More outputs than the clips have plans: the fourth repeats a planned
    // one, and the re-planning lines name the planned file.
    const qsizetype before = log_lines().size();
    quick_settings(4);
    app->ent_out->setText(base + QStringLiteral("/输出2"));
    dialogs->file_answers = {base + QStringLiteral("/计划2.json")};
    app->on_export_plan();
    ASSERT_TRUE(wait_idle());
    const QStringList repeats = log_lines().mid(before).filter(QStringLiteral("与已有成品相同"));
    ASSERT_FALSE(repeats.isEmpty()) << log_lines().mid(before).join(u'\n').toStdString();
    for (const QString& line : repeats)
        EXPECT_TRUE(!line.contains(QStringLiteral("（）")) &&
                    line.contains(QRegularExpression(QStringLiteral("output_00[1-3]\\.mp4）"))))
            << line.toStdString();
}

// The folder list is managed in place, and its order is the group order a
// plan takes the clips in.
TEST_F(RunControlTest, RemovingAndDraggingFoldersChangesTheGroupOrderOfThePlan) {
    const QStringList dirs = make_material(4, 1);
    // Several folders from one pick.
    dialogs->folders_answers = {dirs.mid(0, 3)};
    app->add_folder();
    EXPECT_EQ(app->folders, dirs.mid(0, 3));
    ASSERT_EQ(app->listbox->count(), 3);
    EXPECT_EQ(app->listbox->item(0)->text(), QStringLiteral("组1（1 个视频）"));
    EXPECT_EQ(app->listbox->item(0)->toolTip(), QDir::toNativeSeparators(dirs[0]));
    EXPECT_EQ(app->recent_folders, (QStringList{dirs[2], dirs[1], dirs[0]}));
    // One folder selected shows its clips as pictures; two show none.
    app->listbox->item(0)->setSelected(true);
    ASSERT_TRUE(app->folder_strip->isVisibleTo(root.get()));
    ASSERT_EQ(app->folder_strip->count(), 1);
    EXPECT_EQ(app->folder_strip->item(0)->toolTip(), dirs[0] + QStringLiteral("/clip1.mp4"));
    ASSERT_TRUE(pump_until([this] { return !app->folder_strip->item(0)->icon().isNull(); }, 60000));
    app->listbox->item(1)->setSelected(true);
    EXPECT_FALSE(app->folder_strip->isVisibleTo(root.get()));
    app->listbox->clearSelection();

    // A row dragged to the top (the list's own move).
    ASSERT_TRUE(app->listbox->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
    EXPECT_EQ(app->folders, (QStringList{dirs[2], dirs[0], dirs[1]}));
    // The selected one removed.
    EXPECT_FALSE(app->btn_remove_folder->isEnabled());
    app->listbox->item(2)->setSelected(true);
    EXPECT_TRUE(app->btn_remove_folder->isEnabled());
    app->btn_remove_folder->click();
    EXPECT_EQ(app->folders, (QStringList{dirs[2], dirs[0]}));

    quick_settings(1);
    app->ent_out->setText(base + QStringLiteral("/输出"));
    const QString plan_path = base + QStringLiteral("/计划.json");
    dialogs->file_answers = {plan_path};
    app->on_export_plan();
    ASSERT_TRUE(wait_idle());
    const auto plan = cw::read_plan_file(plan_path);
    ASSERT_TRUE(std::holds_alternative<cw::PlanFile>(plan));
    ASSERT_EQ(std::get<cw::PlanFile>(plan).outputs.size(), 1u);
    QStringList groups;
    for (const auto& clip : std::get<cw::PlanFile>(plan).outputs[0].clips)
        groups << QFileInfo(clip.path).absolutePath();
    EXPECT_EQ(groups, (QStringList{dirs[2], dirs[0]}));

    // Clearing asks; "no" keeps the list.
    app->clear_folders();
    EXPECT_EQ(dialogs->boxes.back().text,
              QStringLiteral("从列表移除全部 2 个素材文件夹吗？（文件夹本身不会被删除）"));
    EXPECT_EQ(app->folders.size(), 2);
    dialogs->yes_answer = true;
    app->clear_folders();
    EXPECT_TRUE(app->folders.isEmpty());
    // A recent folder comes back from the menu.
    emit app->menu_recent_folders->aboutToShow();
    const QList<QAction*> recent = app->menu_recent_folders->actions();
    ASSERT_EQ(recent.size(), 3);
    EXPECT_EQ(recent[0]->text(), QDir::toNativeSeparators(dirs[2]));
    recent[1]->trigger();
    EXPECT_EQ(app->folders, QStringList{dirs[1]});
}

TEST_F(RunControlTest, RunWithoutVideosEndsInErrorAndReleasesTheButtons) {
    const QString dir = new_temp_dir(QStringLiteral("empty_material"));
    write_file(dir + QStringLiteral("/readme.txt"), "no clips here");
    add_folders({dir});
    app->on_start();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(app->status(), QStringLiteral("错误"));
    EXPECT_EQ(log_lines().last(), QStringLiteral("[致命错误] 所有文件夹中都没有可用视频。"));
}

TEST_F(RunControlTest, StopEndsTheRunAndTheNextStartRunsAgain) {
    const QStringList dirs = make_material(2, 2);
    add_folders(dirs);
    quick_settings(200);
    app->on_start();
    // Stop once the engine is under way.
    ASSERT_TRUE(pump_until([this] { return log_lines().size() > 3; }));
    app->on_stop();
    EXPECT_EQ(app->status(), QStringLiteral("请求停止…"));
    EXPECT_TRUE(app->btn_stop->isEnabled());
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(app->status(), QStringLiteral("已停止"));
    EXPECT_TRUE(log_lines().contains(QStringLiteral("已停止。")));
    EXPECT_FALSE(QFileInfo::exists(app->out_dir + QStringLiteral("/output_200.mp4")));
    // A stopped run shows no time left.
    EXPECT_EQ(app->lbl_progress->text(), QString());

    // Side by side, the label counts finished outputs from the start on.
    quick_settings(2);
    app->form().spn_jobs->set_value(2);
    app->on_start();
    EXPECT_FALSE(app->controller().stop_requested());
    EXPECT_EQ(app->lbl_progress->text(), QStringLiteral("已完成 0 · 剩余 --:--"));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(app->status(), QStringLiteral("完成"));
    EXPECT_EQ(app->lbl_progress->text(), QStringLiteral("已完成 2/2 · 剩余 0:00"));
}

TEST_F(RunControlTest, EstimateWithoutRepetitionOptionsCountsWhatARunMakes) {
    // A run refuses repeats of its own outputs, and the sequential rotation
    // of two folders of two clips has two plans.
    add_folders(make_material(2, 2));
    app->form().spn_output_count->set_value(10);
    // Measuring goes on beside the window, which shows it is busy.
    app->on_estimate();
    EXPECT_FALSE(app->btn_start->isEnabled());
    EXPECT_TRUE(app->btn_stop->isEnabled());
    EXPECT_EQ(app->status(), QStringLiteral("正在预估…"));
    EXPECT_EQ(app->progress_bar->maximum(), 0);
    ASSERT_TRUE(pump_until([this] { return !app->estimating(); }));
    const QString msg = QStringLiteral(
        "按当前设置，预计最多可生成：2 个\n\n"
        "第 3 条开始无法再生成不重复片单（素材耗尽或重选上限）。");
    EXPECT_EQ(boxes_of(QStringLiteral("info")), QStringList{QStringLiteral("预估结果|") + msg});
    const QStringList lines = log_lines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], kDashes);
    EXPECT_EQ(lines[1], QStringLiteral("[预估] 开始模拟，不输出视频文件…"));
    EXPECT_EQ(lines.last(),
              QStringLiteral("[预估] 按当前设置，预计最多可生成：2 个 |  | "
                             "第 3 条开始无法再生成不重复片单（素材耗尽或重选上限）。"));
    // An estimate leaves the run controls as they were.
    EXPECT_TRUE(idle(*app));
    EXPECT_EQ(app->progress_bar->maximum(), 100);
    EXPECT_EQ(app->status(), QStringLiteral("就绪"));
}

TEST_F(RunControlTest, EstimateShowsTheCountItReached) {
    add_folders(make_material(2, 2));
    app->form().spn_output_count->set_value(3);
    app->form().cmb_folder_dedupe->setCurrentText(
        QStringLiteral("文件夹内不重复（用完一轮再循环）"));
    app->form().chk_unique_composition->click();
    estimate();
    const QString msg = QStringLiteral(
        "按当前设置，预计最多可生成：3 个\n\n按当前“输出个数”设置，已成功模拟 3 条。");
    EXPECT_EQ(boxes_of(QStringLiteral("info")), QStringList{QStringLiteral("预估结果|") + msg});
    EXPECT_EQ(log_lines().last(),
              QStringLiteral("[预估] ") + QString(msg).replace(u'\n', QStringLiteral(" | ")));
}

TEST_F(RunControlTest, EstimateFailuresShowTheFailureBox) {
    const QStringList dirs = make_material(2, 1);
    add_folders(dirs);

    // Tasks that cannot be prepared: a box, and no result line.
    const QString no_audio = new_temp_dir(QStringLiteral("no_audio"));
    dialogs->folder_answers = {no_audio};
    app->pick_audio_dir();
    app->form().cmb_folder_dedupe->setCurrentText(
        QStringLiteral("文件夹内不重复（用完一轮再循环）"));
    estimate();
    EXPECT_EQ(boxes_of(QStringLiteral("error")),
              QStringList{QStringLiteral("预估失败|任务准备失败，请检查素材或音频设置。")});
    EXPECT_TRUE(
        log_lines().filter(QRegularExpression(QStringLiteral("^\\[预估\\] (?!开始)"))).isEmpty());
    app->form().chk_audio_batch->click();

    // An error from the engine: logged and boxed with the same text.
    dialogs->boxes.clear();
    for (const QString& d : dirs)
        QDir(d).removeRecursively();
    estimate();
    EXPECT_EQ(boxes_of(QStringLiteral("error")),
              QStringList{QStringLiteral("预估失败|没有有效的素材文件夹。")});
    EXPECT_EQ(log_lines().last(), QStringLiteral("[预估失败] 没有有效的素材文件夹。"));
}

TEST_F(RunControlTest, ClosingDuringARunAsksThenStopsBeforeClosing) {
    add_folders(make_material(2, 2));
    quick_settings(200);
    root->show();
    app->on_start();
    // Close while ffmpeg is at work.
    ASSERT_TRUE(pump_until([this] {
        return !log_lines().filter(QStringLiteral("CMD> ")).isEmpty() &&
               live_child_names().contains(QStringLiteral("ffmpeg"));
    }));

    dialogs->yes_answer = false;
    EXPECT_FALSE(root->close());
    EXPECT_TRUE(root->isVisible());
    EXPECT_FALSE(app->controller().stop_requested());
    EXPECT_EQ(dialogs->boxes.back().text, QStringLiteral("正在生成视频，确定停止并退出吗？"));

    dialogs->yes_answer = true;
    EXPECT_FALSE(root->close());  // closes for real once the worker is done
    EXPECT_TRUE(app->controller().stop_requested());
    ASSERT_TRUE(pump_until([this] { return !root->isVisible(); }));
    EXPECT_FALSE(app->controller().running());
    EXPECT_EQ(app->status(), QStringLiteral("已停止"));
    EXPECT_FALSE(live_child_names().contains(QStringLiteral("ffmpeg")));
}

TEST_F(RunControlTest, ARunThatEndsWhileTheCloseQuestionIsOpenClosesTheWindowAtOnce) {
    add_folders(make_material(2, 2));
    quick_settings(1);
    root->show();
    app->on_start();
    ASSERT_TRUE(app->running());
    // The run ends while the user reads the question; then "是".
    dialogs->while_asking = [this] { pump_until([this] { return !app->running(); }); };
    dialogs->yes_answer = true;
    EXPECT_TRUE(root->close());
    EXPECT_FALSE(root->isVisible());
    EXPECT_EQ(app->status(), QStringLiteral("完成"));
}

TEST_F(RunControlTest, YesInTheRunsLastStepStopsItAndClosesTheWindow) {
    add_folders(make_material(2, 2));
    quick_settings(1);
    root->show();
    dialogs->yes_answer = true;
    // The close is asked for as the run's last line arrives, before the
    // window hears that the run has ended.
    bool asked = false;
    QObject::connect(&app->controller(), &cw::RunController::log, app.get(),
                     [&](const QString& line) {
                         if (!asked && line.startsWith(QStringLiteral("[汇总]"))) {
                             asked = true;
                             EXPECT_TRUE(app->running());
                             root->close();
                         }
                     });
    app->on_start();
    ASSERT_TRUE(pump_until([this] { return !root->isVisible(); }));
    EXPECT_TRUE(asked);
    EXPECT_FALSE(app->running());
    EXPECT_NE(app->status(), QStringLiteral("请求停止…"));
}

// Without ffmpeg a box says what is missing and where the search looked, and
// offers to choose the folder; the folder chosen is remembered.
TEST_F(RunControlTest, MissingToolsAreABoxThatOffersToChooseTheirFolder) {
    const QStringList dirs = make_material(2, 1);
    add_folders(dirs);
    const QString empty_bin = new_temp_dir(QStringLiteral("empty_bin"));
    const EnvGuard path("PATH", empty_bin.toLocal8Bit());
    ScopeExit forget([] { cw::set_chosen_tool_folder({}); });

    // Closed without a choice: Start makes nothing, not even the output folder.
    app->ent_out->setText(base + QStringLiteral("/out"));
    app->on_start();
    EXPECT_FALSE(app->running());
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/out")));
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, QStringLiteral("choice"));
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("找不到 ffmpeg"));
    const QString text = dialogs->boxes[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("找不到 ffmpeg 和 ffprobe。\n\n查找过：\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(u'\n' + empty_bin + u'\n')) << text.toStdString();
    EXPECT_EQ(dialogs->choice_buttons[0].first(), QStringLiteral("选择 ffmpeg 所在文件夹…"));
    EXPECT_EQ(dialogs->choice_buttons[0].last(), QStringLiteral("关闭"));
    EXPECT_TRUE(
        log_lines().last().startsWith(QStringLiteral("[错误] 找不到 ffmpeg 和 ffprobe（查找过：")));

    // A folder without them is looked in, and said so; then one with them.
    const QString tools = new_temp_dir(QStringLiteral("my_ffmpeg"));
    for (const char* name : {"ffmpeg", "ffprobe"})
        ASSERT_TRUE(QFile::link(QStandardPaths::findExecutable(
                                    QString::fromLatin1(name),
                                    {QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")}),
                                tools + u'/' + QString::fromLatin1(name)));
    dialogs->choice_answers = {0, 0};
    dialogs->folder_answers = {empty_bin, tools};
    EXPECT_TRUE(app->check_tools());
    EXPECT_EQ(dialogs->boxes.back().kind, QStringLiteral("choice"));
    EXPECT_TRUE(
        dialogs->boxes.back().text.contains(QStringLiteral("查找过：\n") + empty_bin + u'\n'));
    EXPECT_EQ(dialogs->folder_titles.last(), QStringLiteral("选择 ffmpeg 所在文件夹"));
    EXPECT_EQ(app->tool_dir, tools);

    // Remembered: the next window searches there first.
    cw::set_chosen_tool_folder({});
    std::unique_ptr<QWidget> root2 = cw::_build_root();
    auto dialogs2 = std::make_shared<FakeDialogs>();
    cw::App app2(root2.get(), dialogs2);
    EXPECT_EQ(app2.tool_dir, tools);
    EXPECT_TRUE(app2.check_tools());
    EXPECT_TRUE(dialogs2->boxes.empty());
}

}  // namespace
}  // namespace cwtest
