#include "base/paths.h"
#include "engine/folder_assembler.h"
#include "engine/output_dir.h"
#include "engine/plan_file.h"
#include "engine/plan_status.h"
#include "engine/run.h"
#include "engine/run_controller.h"
#include "engine/source_library.h"
#include "ui/app.h"
#include "ui/settings_form.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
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
    QString bad_caption;
    std::optional<Options> opt = _build_options(&bad_caption);
    if (!opt) {
        dialogs_->show_error(root, QStringLiteral("错误"),
                             QStringLiteral("“%1”不是有效的数字。").arg(bad_caption));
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
    _reset_progress_label();
    set_status(QStringLiteral("开始生成…"));
    set_progress(0.0);
}

void App::_hold_buttons() {
    btn_start->setEnabled(false);
    btn_estimate->setEnabled(false);
    btn_plan->setEnabled(false);
    btn_stop->setEnabled(true);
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
    _reset_progress_label();
    set_status(QStringLiteral("正在整理片单…"));
    set_progress(0.0);
}

void App::_on_run_finished(const RunResult& result) {
    set_status(result.final_status);
    // A finished run's label says so, whatever progress value came last
    // (one may arrive after the worker has ended and be taken for no run's).
    if (result.end == RunResult::End::Done)
        lbl_progress->setText(QStringLiteral("本条 100% · 剩余 %1").arg(format_time_left(0.0)));
    flush_log();
    run_log_.close();
    _release_buttons();
}

void App::_release_buttons() {
    flush_log();
    btn_start->setEnabled(true);
    btn_estimate->setEnabled(true);
    btn_plan->setEnabled(true);
    btn_stop->setEnabled(false);
    if (closing_)
        root->close();
}

void App::ask_stop() {
    if (!running())
        return;
    // A run that ended while the question was open has nothing left to stop.
    if (dialogs_->ask_yes_no(root, QStringLiteral("停止"),
                             QStringLiteral("确定停止生成吗？正在生成的这一条不会保留。")) &&
        running())
        on_stop();
}

void App::on_stop() {
    controller_->stop();
    set_status(QStringLiteral("请求停止…"));
}

void App::on_estimate() {
    std::optional<Snapshot> snap = _prepare_press();
    if (!snap)
        return;
    _log(output_separator());
    _log(QStringLiteral("[预估] 开始模拟，不输出视频文件…"));
    try {
        FolderAssembler assembler(
            snap->folders, snap->out_dir, snap->opt, [this](const QString& t) { _log(t); },
            std::make_shared<StopEvent>(), {}, {}, {}, HistoryAccess::ReadOnly);
        const EstimateResult res = assembler.estimate_max_outputs();
        if (!res.ok) {
            flush_log();  // the lines stay visible behind the box
            dialogs_->show_error(root, QStringLiteral("预估失败"),
                                 res.reason.isEmpty() ? QStringLiteral("预估失败") : res.reason);
            return;
        }
        const QString message = estimate_message(res);
        _log(QStringLiteral("[预估] ") + QString(message).replace(u'\n', QStringLiteral(" | ")));
        flush_log();
        dialogs_->show_info(root, QStringLiteral("预估结果"), message);
    } catch (const std::exception& e) {
        const QString text = error_text(e);
        _log(QStringLiteral("[预估失败] %1").arg(text));
        flush_log();
        dialogs_->show_error(root, QStringLiteral("预估失败"), text);
    } catch (...) {
        _log(QStringLiteral("[预估失败] 预估失败"));
        flush_log();
        dialogs_->show_error(root, QStringLiteral("预估失败"), QStringLiteral("预估失败"));
    }
}

bool App::_confirm_close() {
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
