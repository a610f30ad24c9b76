#include "base/paths.h"
#include "engine/folder_assembler.h"
#include "engine/output_dir.h"
#include "engine/plan_file.h"
#include "engine/plan_status.h"
#include "engine/run.h"
#include "engine/run_controller.h"
#include "engine/source_library.h"
#include "media/child_process.h"
#include "ui/app.h"
#include "ui/settings_form.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <cmath>
#include <exception>

namespace cw {

namespace {

QString error_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

}  // namespace

App::~App() {
    // The controller's worker reports to this object; a window torn down
    // mid-run ends the run the way a confirmed close does.
    controller_.reset();
    _end_encoder_detection();
    _end_estimate();
}

QString App::status() const {
    return lbl_status->text();
}

bool App::running() const {
    return controller_->running();
}

void App::set_status(const QString& text) {
    // A status always describes what the log above it already shows.
    flush_log();
    lbl_status->setText(text);
    _note_status(text);
}

void App::set_progress(double value) {
    progress_ = value;
    progress_bar->setValue(int(std::lround(value)));
    _note_progress(value);
}

std::optional<App::Snapshot> App::_prepare_press() {
    if (folders.isEmpty()) {
        dialogs_->show_error(root, QStringLiteral("错误"), QStringLiteral("请先添加素材文件夹"));
        return std::nullopt;
    }
    // Without the tools nothing is made, not even the output folder.
    if (!check_tools())
        return std::nullopt;
    QString out = ent_out->text().trimmed();
    if (out.isEmpty()) {
        out = default_out_dir_for_folders(folders);
        ent_out->setText(out);
    }
    out_dir = out;
    if (const auto problem = output_dir_problem(out_dir)) {
        dialogs_->show_error(root, QStringLiteral("错误"), *problem);
        return std::nullopt;
    }
    if (!make_folder(out_dir)) {
        dialogs_->show_error(root, QStringLiteral("错误"),
                             QStringLiteral("无法创建输出目录：%1").arg(out_dir));
        return std::nullopt;
    }
    if (const auto problem = name_template_problem(form_->ent_name_template->text().trimmed())) {
        dialogs_->show_error(root, QStringLiteral("错误"), problem->message);
        return std::nullopt;
    }
    // {方案} with no 方案 chosen would leave that part of every name empty.
    if (form_->ent_name_template->text().contains(QStringLiteral("{方案}")) &&
        current_scheme().isEmpty() &&
        !dialogs_->ask_yes_no(root, QStringLiteral("文件名模板"),
                              QStringLiteral("文件名模板用到了 {方案}，但没有选择方案，"
                                             "文件名中这一段将是空的。仍要继续吗？")))
        return std::nullopt;
    QString bad_caption;
    std::optional<Options> opt = _build_options(&bad_caption);
    if (!opt) {
        dialogs_->show_error(root, QStringLiteral("错误"),
                             QStringLiteral("“%1”不是有效的数字。").arg(bad_caption));
        return std::nullopt;
    }
    if (const std::optional<QString> refusal = encoder_refusal(opt->encoder)) {
        dialogs_->show_error(root, QStringLiteral("错误"), *refusal);
        return std::nullopt;
    }
    if (opt->audio_batch && (!opt->audio_dir || !QFileInfo(*opt->audio_dir).isDir())) {
        dialogs_->show_error(
            root, QStringLiteral("错误"),
            QStringLiteral("已勾选“按多个音频批量输出”，但未选择有效的音频文件夹。"));
        return std::nullopt;
    }
    return Snapshot{folders, out_dir, *opt};
}

void App::on_start() {
    std::optional<Snapshot> snap = _prepare_press();
    if (!snap)
        return;
    remember_recent(recent_out_dirs, absolute_path(snap->out_dir));
    save_settings();
    // Every line of the run also goes to a log file of its own.
    if (const auto error = run_log_.open(log_dir, QDateTime::currentDateTime()))
        _log(QStringLiteral("[警告] 无法创建运行日志：%1（%2）").arg(log_dir, *error));
    btn_open_log->setEnabled(!run_log_.path().isEmpty());
    if (!controller_->start(snap->folders, snap->out_dir, snap->opt)) {
        run_log_.close();
        return;
    }
    results->clear();
    _hold_buttons();
    side_by_side_ = snap->opt.jobs > 1;
    _reset_progress_label();
    set_status(QStringLiteral("开始生成…"));
    set_progress(0.0);
}

void App::_hold_buttons() {
    btn_start->setEnabled(false);
    btn_estimate->setEnabled(false);
    btn_plan->setEnabled(false);
    btn_stop->setEnabled(true);
    queue->set_running(true);
}

void App::on_export_plan() {
    std::optional<Snapshot> snap = _prepare_press();
    if (!snap)
        return;
    const std::optional<QString> picked =
        dialogs_->pick_save_file(root, QStringLiteral("导出生成计划"),
                                 join_path(snap->out_dir, QStringLiteral("clipweave-plan.json")),
                                 {{QStringLiteral("生成计划"), QStringLiteral("*.json")}});
    if (!picked)
        return;
    save_settings();
    const QString plan_path = absolute_path(*picked);
    const bool started =
        controller_->start_plan(snap->folders, snap->out_dir, snap->opt, plan_path);
    if (!started)
        return;
    _hold_buttons();
    side_by_side_ = false;
    _reset_progress_label();
    set_status(QStringLiteral("正在整理片单…"));
    set_progress(0.0);
}

void App::_on_run_finished(const RunResult& result) {
    set_status(result.final_status);
    // A finished run's label says so, whatever progress value came last
    // (one may arrive after the worker has ended and be taken for no run's).
    // A stopped or failed run has no time left to show.
    if (result.end == RunResult::End::Done)
        lbl_progress->setText(
            side_by_side_ ? QStringLiteral("已完成 %1/%1 · 剩余 %2")
                                .arg(run_eta_.total())
                                .arg(format_time_left(0.0))
                          : QStringLiteral("本条 100% · 剩余 %1").arg(format_time_left(0.0)));
    else
        lbl_progress->clear();
    flush_log();
    run_log_.close();
    _release_buttons();
    if (queue_batch_)
        _on_batch_finished(result);
}

void App::_release_buttons() {
    flush_log();
    btn_start->setEnabled(true);
    btn_estimate->setEnabled(true);
    btn_plan->setEnabled(true);
    btn_stop->setEnabled(false);
    queue->set_running(queue_running_);
    if (closing_)
        root->close();
}

void App::ask_stop() {
    if (estimating()) {
        on_stop();
        return;
    }
    if (!running())
        return;
    // A run that ended while the question was open has nothing left to stop.
    if (dialogs_->ask_yes_no(root, QStringLiteral("停止"),
                             QStringLiteral("确定停止生成吗？正在生成的这一条不会保留。")) &&
        running())
        on_stop();
}

void App::on_stop() {
    if (estimating()) {
        estimate_stop_->set();
        lbl_status->setText(QStringLiteral("请求停止…"));
        return;
    }
    controller_->stop();
    set_status(QStringLiteral("请求停止…"));
}

void App::on_estimate() {
    if (estimating())
        return;
    std::optional<Snapshot> snap = _prepare_press();
    if (!snap)
        return;
    _log(output_separator());
    _log(QStringLiteral("[预估] 开始模拟，不输出视频文件…"));
    // Measuring every clip takes a while on new material, so the estimate
    // runs beside the window: its lines come as they are written, the bar
    // shows it is busy and Stop ends it.
    estimate_stop_ = std::make_shared<StopEvent>();
    status_before_estimate_ = status();
    _hold_buttons();
    lbl_status->setText(QStringLiteral("正在预估…"));
    progress_bar->setRange(0, 0);
    QPointer<App> self(this);
    estimate_thread_ = std::thread([self, snap = *snap, stop = estimate_stop_] {
        ChildTokenScope token(stop);
        const auto post = [self](std::function<void(App&)> call) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, call = std::move(call)] {
                    if (self)
                        call(*self);
                },
                Qt::QueuedConnection);
        };
        std::optional<EstimateResult> result;
        QString error;
        try {
            FolderAssembler assembler(
                snap.folders, snap.out_dir, snap.opt,
                [post](const QString& t) { post([t](App& app) { app._log(t); }); }, stop, {}, {},
                {}, HistoryAccess::ReadOnly);
            result = assembler.estimate_max_outputs();
        } catch (const std::exception& e) {
            error = error_text(e);
        } catch (...) {
            error = QStringLiteral("预估失败");
        }
        // Posting this is the thread's last act.
        post([result, error](App& app) { app._on_estimate_finished(result, error); });
    });
}

void App::_on_estimate_finished(const std::optional<EstimateResult>& res, const QString& error) {
    if (estimate_thread_.joinable())
        estimate_thread_.join();
    const bool stopped = estimate_stop_ && estimate_stop_->is_set();
    estimate_stop_.reset();
    progress_bar->setRange(0, 100);
    progress_bar->setValue(int(std::lround(progress_)));
    lbl_status->setText(status_before_estimate_);
    _release_buttons();
    if (closing_)
        return;
    if (stopped) {
        _log(QStringLiteral("[预估] 已停止。"));
        flush_log();
        return;
    }
    if (!res) {
        _log(QStringLiteral("[预估失败] %1").arg(error));
        flush_log();
        dialogs_->show_error(root, QStringLiteral("预估失败"), error);
        return;
    }
    if (!res->ok) {
        flush_log();  // the lines stay visible behind the box
        dialogs_->show_error(root, QStringLiteral("预估失败"),
                             res->reason.isEmpty() ? QStringLiteral("预估失败") : res->reason);
        return;
    }
    const QString message = estimate_message(*res);
    _log(QStringLiteral("[预估] ") + QString(message).replace(u'\n', QStringLiteral(" | ")));
    flush_log();
    dialogs_->show_info(root, QStringLiteral("预估结果"), message);
}

void App::_end_estimate() {
    if (!estimate_thread_.joinable())
        return;
    // A window that goes does not wait for the measuring: the running probe
    // is ended and no other starts.
    if (estimate_stop_)
        estimate_stop_->end_now();
    estimate_thread_.join();
}

bool App::_confirm_close() {
    // An estimate is only measuring: it ends with the window.
    _end_estimate();
    if (!running())
        return true;
    if (closing_)
        return false;
    if (!dialogs_->ask_yes_no(root, QStringLiteral("退出"),
                              QStringLiteral("正在生成视频，确定停止并退出吗？")))
        return false;
    // The run may have ended while the question was open: then nothing is
    // left to stop and the window closes now.
    if (!running())
        return true;
    // Stop the run, end the ffmpeg it is waiting on (and any the engine
    // starts before it sees the stop), and close for real once the worker has
    // finished its clean-up (state files are written whole).
    closing_ = true;
    on_stop();
    controller_->end_now();
    return false;
}

bool App::_close_event(QEvent* event) {
    if (!_confirm_close()) {
        event->ignore();
        return true;
    }
    save_settings();
    return false;
}

}  // namespace cw
