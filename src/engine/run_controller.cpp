#include "engine/run_controller.h"

#include "engine/folder_assembler.h"
#include "engine/plan_status.h"
#include "engine/run_error.h"
#include "media/child_process.h"

#include <QMetaObject>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace cw {

RunController::RunController(QObject* parent)
    : QObject(parent), token_(std::make_shared<StopEvent>()) {}

RunController::~RunController() {
    // The worker posts to this object, so it must be gone before we are;
    // what it posted last is dropped with us.
    if (worker_.joinable())
        token_->end_now();
    join();
}

void RunController::join() {
    if (worker_.joinable())
        worker_.join();
}

bool RunController::start(const QStringList& folders, const QString& out_dir, const Options& opt) {
    return start_job([folders, out_dir, opt](const RunReports& r) {
        FolderAssembler assembler(folders, out_dir, opt, r.log, r.stop, r.progress, r.status);
        assembler.set_output_cb(r.output);
        assembler.build_all();
        return assembler.counts();
    });
}

bool RunController::start_plan(const QStringList& folders, const QString& out_dir,
                               const Options& opt, const QString& plan_path) {
    return start_job(
        [folders, out_dir, opt, plan_path](const RunReports& r) {
            FolderAssembler fa(folders, out_dir, opt, r.log, r.stop, r.progress, r.status);
            const qint64 planned = fa.write_plan(plan_path);
            RunCounts counts = fa.counts();
            counts.made = planned;
            return counts;
        },
        [plan_path](const RunCounts& c) { return plan_summary_line(plan_path, c); });
}

bool RunController::start_job(RunJobFn job, std::function<QString(const RunCounts&)> summary) {
    if (running_)
        return false;
    // The previous worker has posted its last report by now; only its thread
    // object can be left to collect.
    join();
    token_->clear();
    running_ = true;
    worker_ = std::thread([this, job = std::move(job), summary = std::move(summary)] {
        // Every child the run starts on this thread watches the stop token.
        ChildTokenScope token(token_);
        RunResult result{RunResult::End::Error, QStringLiteral("错误"), {}};
        // Whatever happens below, the front ends hear of the end exactly once
        // and after everything the run reported.
        const auto finish = qScopeGuard([&] { post_finished(result); });
        try {
            RunReports reports;
            reports.log = [this](const QString& t) { post_log(t); };
            reports.progress = [this](double v) { post_progress(v); };
            reports.status = [this](const QString& t) { post_status(t); };
            reports.output = [this](const OutputReport& o) { post_output(o); };
            reports.stop = token_;
            result.counts = job(reports);
            post_log(summary(result.counts));
            if (result.counts.fatal) {
                // The outputs that could be made were; what ended the rest is
                // said once, after the summary.
                post_log(QStringLiteral("[致命错误] %1").arg(*result.counts.fatal));
            } else if (!token_->is_set()) {
                post_progress(100.0);
                result.end = RunResult::End::Done;
                result.final_status = QStringLiteral("完成");
            } else {
                result.end = RunResult::End::Stopped;
                result.final_status = QStringLiteral("已停止");
            }
        } catch (const RunRefused& e) {
            result.refused = true;
            post_log(QStringLiteral("[致命错误] %1").arg(QString::fromUtf8(e.what())));
        } catch (const std::exception& e) {
            post_log(QStringLiteral("[致命错误] %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            post_log(QStringLiteral("[致命错误] 未知错误"));
        }
    });
    return true;
}

void RunController::stop() {
    token_->set();
}

void RunController::end_now() {
    token_->end_now();
}

// Queued calls to one receiver run one at a time in the order posted, so the
// final report always follows the run's last log line.
void RunController::post_log(const QString& text) {
    QMetaObject::invokeMethod(
        this, [this, text] { emit log(text); }, Qt::QueuedConnection);
}

void RunController::post_status(const QString& text) {
    QMetaObject::invokeMethod(
        this, [this, text] { emit status(text); }, Qt::QueuedConnection);
}

void RunController::post_progress(double value) {
    if (std::isnan(value))
        return;
    const double clamped = std::clamp(value, 0.0, 100.0);
    QMetaObject::invokeMethod(
        this, [this, clamped] { emit progress(clamped); }, Qt::QueuedConnection);
}

void RunController::post_output(const OutputReport& report) {
    QMetaObject::invokeMethod(
        this, [this, report] { emit output(report); }, Qt::QueuedConnection);
}

void RunController::post_finished(const RunResult& result) {
    QMetaObject::invokeMethod(
        this,
        [this, result] {
            // Posting this was the worker's last act, so the join is brief.
            join();
            result_ = result;
            running_ = false;
            emit finished(result_);
        },
        Qt::QueuedConnection);
}

}  // namespace cw
