#include "base/paths.h"
#include "engine/folder_assembler.h"
#include "engine/output_names.h"
#include "engine/source_library.h"
#include "media/child_process.h"
#include "ui/app.h"

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>
#include <exception>

namespace cw {

namespace {

QString error_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

}  // namespace

App::~App() {
    // The worker posts to this object, so it must be gone before we are. A
    // window torn down mid-run ends the run the same way a confirmed close
    // does: the running child is ended and no further one starts.
    if (worker.joinable())
        stop_evt->end_now();
    _join_worker();
}

void App::_join_worker() {
    if (worker.joinable())
        worker.join();
}

QString App::status() const {
    return lbl_status->text();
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

void App::_ui_call(std::function<void()> fn) {
    // Queued calls to one receiver run one at a time in the order posted, so
    // the final status always follows the run's last log line.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void App::_log_safe(const QString& text) {
    _ui_call([this, text] { _log(text); });
}

void App::_set_status_safe(const QString& text) {
    _ui_call([this, text] { set_status(text); });
}

void App::_set_progress_safe(double value) {
    if (std::isnan(value))
        return;
    const double clamped = std::clamp(value, 0.0, 100.0);
    _ui_call([this, clamped] { set_progress(clamped); });
}

std::optional<App::Snapshot> App::_prepare_press() {
    if (folders.isEmpty()) {
        dialogs_->show_error(root, QStringLiteral("错误"), QStringLiteral("请先添加素材文件夹"));
        return std::nullopt;
    }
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
    // The previous worker has posted its last update by now; only its thread
    // object is left to collect.
    _join_worker();
    stop_evt->clear();
    running_ = true;
    btn_start->setEnabled(false);
    btn_estimate->setEnabled(false);
    btn_stop->setEnabled(true);
    _reset_progress_label();
    set_status(QStringLiteral("开始生成…"));
    set_progress(0.0);
    worker_done_ = false;
    worker = std::thread([this, s = std::move(*snap)] {
        // Every child the run starts on this thread watches the stop event.
        ChildTokenScope token(stop_evt);
        _run(s);
        worker_done_ = true;
    });
}

void App::_run(Snapshot snap) {
    try {
        FolderAssembler assembler(
            snap.folders, snap.out_dir, snap.opt, [this](const QString& t) { _log_safe(t); },
            stop_evt, [this](double v) { _set_progress_safe(v); },
            [this](const QString& t) { _set_status_safe(t); });
        assembler.build_all();
        _log_safe(run_summary_line(assembler.counts));
        if (!stop_evt->is_set()) {
            _set_progress_safe(100.0);
            _set_status_safe(QStringLiteral("完成"));
        } else {
            _set_status_safe(QStringLiteral("已停止"));
        }
    } catch (const std::exception& e) {
        _log_safe(QStringLiteral("[致命错误] %1").arg(error_text(e)));
        _set_status_safe(QStringLiteral("错误"));
    } catch (...) {
        _log_safe(QStringLiteral("[致命错误] 未知错误"));
        _set_status_safe(QStringLiteral("错误"));
    }
    _ui_call([this] { _release_buttons(); });
}

void App::_release_buttons() {
    flush_log();
    btn_start->setEnabled(true);
    btn_estimate->setEnabled(true);
    btn_stop->setEnabled(false);
    running_ = false;
    if (closing_) {
        _join_worker();
        root->close();
    }
}

void App::on_stop() {
    stop_evt->set();
    set_status(QStringLiteral("请求停止…"));
}

void App::on_estimate() {
    std::optional<Snapshot> snap = _prepare_press();
    if (!snap)
        return;
    _log(QString(48, u'-'));
    _log(QStringLiteral("[预估] 开始模拟，不输出视频文件…"));
    try {
        FolderAssembler assembler(
            snap->folders, snap->out_dir, snap->opt, [this](const QString& t) { _log(t); },
            std::make_shared<StopEvent>());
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
    if (!running_)
        return true;
    if (closing_)
        return false;
    if (!dialogs_->ask_yes_no(root, QStringLiteral("退出"),
                              QStringLiteral("正在生成视频，确定停止并退出吗？")))
        return false;
    // Stop the run, end the ffmpeg it is waiting on (and any the engine
    // starts before it sees the stop), and close for real once the worker has
    // finished its clean-up (state files are written whole).
    closing_ = true;
    on_stop();
    stop_evt->end_now();
    return false;
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root && event->type() == QEvent::Close) {
        if (!_confirm_close()) {
            event->ignore();
            return true;
        }
        save_settings();
        return false;
    }
    const bool target =
        std::find(drop_targets_.begin(), drop_targets_.end(), watched) != drop_targets_.end();
    if (target) {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                const QMimeData* data = drag->mimeData();
                if (data && (data->hasUrls() || data->hasText())) {
                    drag->acceptProposedAction();
                    return true;
                }
                break;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                if (const QMimeData* data = drop->mimeData())
                    on_drop(*data);
                drop->acceptProposedAction();
                return true;
            }
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace cw
