/*
 * Collects batches from the form or from saved schemes, keeps them in a JSON file and runs the
 * waiting ones through the same controller as a single run. on_queue_run raises queue_running_,
 * and _run_next_batch starts one batch and notes its index in queue_batch_. When the run ends,
 * _on_run_finished sees that index and calls _on_batch_finished, which stores the outcome and
 * posts _run_next_batch again. The loop ends in _end_queue when nothing waits, the queue was
 * paused or the controller refuses a start.
 */
#include "base/paths.h"
#include "base/whole_file.h"
#include "ui/app.h"
#include "ui/batch_queue.h"
#include "ui/settings_store.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>

// The queue of batches ("任务队列"): each batch is one run, made one after
// another; the queue is written whole after every change, so a window that
// is killed mid-queue finds it again at the next start.
namespace cw {

QString App::default_queue_file() {
    return app_data_path(QStringLiteral("queue.json"));
}

// An empty path or a file that does not exist yet is no error and stays silent. A file that cannot
// be opened or parsed is logged, and the batches already in the queue stay as they are.
void App::load_queue() {
    if (queue_file.isEmpty() || !QFileInfo::exists(queue_file))
        return;
    QFile f(queue_file);
    if (!f.open(QIODevice::ReadOnly)) {
        _log(QStringLiteral("[警告] 无法读取任务队列：%1").arg(queue_file));
        return;
    }
    const auto read = queue_from_text(f.readAll(), queue_file);
    if (const auto* error = std::get_if<QString>(&read)) {
        _log(QStringLiteral("[警告] 无法读取任务队列：%1").arg(*error));
        return;
    }
    queue->set_batches(std::get<std::vector<QueuedBatch>>(read));
}

// A failed write is only logged: the queue in memory stays intact and work goes on.
void App::save_queue() {
    if (queue_file.isEmpty())
        return;
    make_folder(QFileInfo(queue_file).absolutePath());
    if (const auto error = write_whole_file(queue_file, queue_file_text(queue->batches())))
        _log(QStringLiteral("[警告] 无法保存任务队列：%1（%2）").arg(queue_file, *error));
}

void App::on_queue_add() {
    std::optional<Snapshot> snap = _prepare_press();
    if (!snap)
        return;
    QueuedBatch b;
    b.folders = snap->folders;
    // Made absolute now, so the batch keeps its target even if a later start has another working
    // folder.
    b.out_dir = absolute_path(snap->out_dir);
    b.opt = snap->opt;
    b.name = snap->opt.scheme_name.isEmpty() ? file_name_of(b.out_dir) : snap->opt.scheme_name;
    remember_recent(recent_out_dirs, b.out_dir);
    queue->add(std::move(b));
    // b has been moved from, so the text comes from the batch just added at the back.
    _log(QStringLiteral("[队列] 已加入：%1 → %2")
             .arg(queue->batches().back().name, queue->batches().back().out_dir));
}

void App::on_queue_add_schemes() {
    const QStringList names = scheme_names();
    if (names.isEmpty()) {
        dialogs_->show_info(root, QStringLiteral("任务队列"),
                            QStringLiteral("还没有保存的方案：先用“保存方案”保存设置。"));
        return;
    }
    const std::optional<QStringList> picked = dialogs_->pick_items(
        root, QStringLiteral("按方案加入队列"),
        QStringLiteral("为每个勾选的方案加入一批（当前的素材文件夹；成品放进输出目录下以方案命名的"
                       "子文件夹）："),
        names);
    // The pick comes before the press checks, so cancelling here creates no output folder.
    if (!picked || picked->isEmpty())
        return;
    // The folders and the output folder checked as a start checks them.
    const std::optional<Snapshot> snap = _prepare_press();
    if (!snap)
        return;
    for (const QString& name : *picked) {
        const std::optional<Options> opt = scheme_options(name);
        // One bad scheme costs only its own batch; the other picked ones are still tried.
        if (!opt) {
            dialogs_->show_error(root, QStringLiteral("任务队列"),
                                 QStringLiteral("方案“%1”无法读取或含有无效的数字。").arg(name));
            continue;
        }
        // A name is a folder name here: what a file name cannot hold becomes "_".
        QString folder_name = name;
        // A scheme named A/B:1 gets the subfolder A_B_1, while the batch keeps the original name.
        for (const QChar c : QStringLiteral("\\/:*?\"<>|"))
            folder_name.replace(c, u'_');
        QueuedBatch b;
        b.name = name;
        b.folders = snap->folders;
        b.out_dir = join_path(absolute_path(snap->out_dir), folder_name);
        b.opt = *opt;
        _log(QStringLiteral("[队列] 已加入：%1 → %2").arg(b.name, b.out_dir));
        queue->add(std::move(b));
    }
}

void App::on_queue_run() {
    if (running() || estimating() || queue_running_)
        return;
    if (!queue->next_waiting())
        return;
    queue_running_ = true;
    queue->set_running(true);
    queue_made_ = 0;
    queue_failed_ = 0;
    _run_next_batch();
}

// Mostly reached from a timer, so it looks at queue_running_ anew: a stopped batch clears it
// before the timer fires.
void App::_run_next_batch() {
    const std::optional<std::size_t> next = queue->next_waiting();
    if (!queue_running_ || !next) {
        _end_queue(!next);
        return;
    }
    QueuedBatch& b = queue->batch(*next);
    // One run at a time: a batch never shares its output folder with a
    // running one, and the folder's lock keeps other programs out too.
    if (!make_folder(b.out_dir)) {
        b.state = QueuedBatch::State::Failed;
        _log(QStringLiteral("[队列] 无法创建输出目录：%1").arg(b.out_dir));
        queue->refresh();
        save_queue();
        // Posted rather than called, so a row of batches with bad folders does not nest one call
        // inside another.
        QTimer::singleShot(0, this, [this] { _run_next_batch(); });
        return;
    }
    // A log that cannot be opened costs a warning, not the batch.
    if (const auto error = run_log_.open(log_dir, QDateTime::currentDateTime()))
        _log(QStringLiteral("[警告] 无法创建运行日志：%1（%2）").arg(log_dir, *error));
    b.log_path = run_log_.path();
    btn_open_log->setEnabled(!run_log_.path().isEmpty());
    _log(output_separator());
    _log(QStringLiteral("[队列] 第 %1/%2 批：%3 → %4")
             .arg(*next + 1)
             .arg(queue->batches().size())
             .arg(b.name, b.out_dir));
    // On a refused start the batch's state is untouched, so the queue pauses and the batch can be
    // run by a later press.
    if (!controller_->start(b.folders, b.out_dir, b.opt)) {
        run_log_.close();
        _end_queue(false);
        return;
    }
    // Set only after a successful start: _on_run_finished uses it to tell a batch from a single
    // run.
    queue_batch_ = *next;
    b.state = QueuedBatch::State::Running;
    queue->refresh();
    save_queue();
    results->clear();
    _hold_buttons();
    side_by_side_ = b.opt.jobs > 1;
    _reset_progress_label();
    set_status(QStringLiteral("队列第 %1 批：开始生成…").arg(*next + 1));
    set_progress(0.0);
}

void App::_on_batch_finished(const RunResult& result) {
    if (!queue_batch_ || *queue_batch_ >= queue->batches().size())
        return;
    QueuedBatch& b = queue->batch(*queue_batch_);
    // Cleared at once, so a later single run is not booked to this batch.
    queue_batch_.reset();
    b.made = result.counts.made;
    b.failed = result.counts.failed;
    b.skipped = result.counts.skipped;
    queue_made_ += b.made;
    queue_failed_ += b.failed;
    switch (result.end) {
        case RunResult::End::Done:
            b.state = QueuedBatch::State::Done;
            break;
        case RunResult::End::Stopped:
            b.state = QueuedBatch::State::Stopped;
            // "停止" ends the batch and pauses the queue; the rest waits.
            queue_running_ = false;
            break;
        // An error leaves queue_running_ set, so the queue goes on with the next batch.
        case RunResult::End::Error:
            b.state = QueuedBatch::State::Failed;
            break;
    }
    queue->refresh();
    save_queue();
    // The outcome is already saved; a closing window starts no further batch.
    if (closing_)
        return;
    QTimer::singleShot(0, this, [this] { _run_next_batch(); });
}

// With all_done false the queue just pauses, without the closing message or notification.
void App::_end_queue(bool all_done) {
    const bool was_running = queue_running_ || all_done;
    queue_running_ = false;
    queue->set_running(running());
    if (!was_running || !all_done)
        return;
    const QString text = QStringLiteral("任务队列已全部完成：成功 %1 个，失败 %2 个。")
                             .arg(queue_made_)
                             .arg(queue_failed_);
    _log(QStringLiteral("[队列] ") + text);
    flush_log();
    // The notification area where there is one, else the taskbar entry
    // asks for attention.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!tray_)
            tray_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
        tray_->show();
        tray_->showMessage(QStringLiteral("Clipweave"), text);
    } else {
        QApplication::alert(root);
    }
    last_queue_message = text;
}

}  // namespace cw
