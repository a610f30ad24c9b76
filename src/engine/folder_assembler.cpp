#include "engine/folder_assembler.h"

#include "base/paths.h"
#include "engine/folder_lock.h"
#include "engine/job_runner.h"
#include "engine/output_maker.h"
#include "engine/plan_file.h"
#include "engine/planner.h"
#include "engine/source_library.h"
#include "render/final_output.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace cw {

namespace {

// Every log line of a run goes through here: a file name may hold line
// ends or other controls, which would break the line.
LogFn escaping(LogFn sink) {
    return [sink = sink ? std::move(sink) : LogFn([](const QString&) {})](const QString& line) {
        sink(escape_log_controls(line));
    };
}

}  // namespace

FolderAssembler::FolderAssembler(const QStringList& folders, const QString& out_dir,
                                 const Options& opt, LogFn log, StopEventPtr stop_evt,
                                 ProgressFn progress_cb, StatusFn status_cb,
                                 const QString& work_root, HistoryAccess history)
    : opt_(opt),
      out_dir_(out_dir),
      log_(escaping(std::move(log))),
      stop_evt_(stop_evt ? std::move(stop_evt) : std::make_shared<StopEvent>()),
      progress_cb_(std::move(progress_cb)),
      status_cb_(std::move(status_cb)) {
    // Taken before anything is written there: the working folders, the
    // names and the history of the folder are this run's alone.
    const auto take_lock = [&] {
        if (work_root.isEmpty() || history == HistoryAccess::ReadWrite)
            lock_ = std::make_unique<FolderLock>(out_dir_, QStringLiteral("输出目录"));
    };
    library_ = std::make_unique<SourceLibrary>(folders, out_dir_, opt_, log_, stop_evt_, work_root,
                                               take_lock);
    try {
        _make_parts(history);
    } catch (const RunRefused&) {
        // Refused before its first step: it leaves nothing behind.
        library_->remove_working_folders();
        throw;
    }
}

FolderAssembler::FolderAssembler(const PlanFile& plan, const std::vector<PathMap>& maps,
                                 const Shard& shard, LogFn log, StopEventPtr stop_evt,
                                 ProgressFn progress_cb, StatusFn status_cb)
    : opt_(plan_options(plan)),
      out_dir_(map_path(plan.out_dir, maps)),
      log_(escaping(std::move(log))),
      stop_evt_(stop_evt ? std::move(stop_evt) : std::make_shared<StopEvent>()),
      progress_cb_(std::move(progress_cb)),
      status_cb_(std::move(status_cb)),
      plan_maps_(maps) {
    if (!QFileInfo(out_dir_).isDir())
        throw RunError(QStringLiteral("计划的输出目录不存在：%1").arg(out_dir_).toStdString());
    // One working folder per process: shards on other machines (or beside
    // this one) render into the same output folder.
    plan_work_root_ =
        absolute_path(join_path(out_dir_, QStringLiteral("~render-%1-%2")
                                              .arg(this_host_id())
                                              .arg(QCoreApplication::applicationPid())));
    library_ = std::make_unique<SourceLibrary>(plan, maps, shard, plan_work_root_, log_);
    _make_parts(std::nullopt);
}

FolderAssembler::~FolderAssembler() = default;

void FolderAssembler::_make_parts(std::optional<HistoryAccess> history) {
    planner_ = std::make_unique<Planner>(*library_, opt_, out_dir_, log_, stop_evt_, history);
    maker_ = std::make_unique<OutputMaker>(*library_, opt_, out_dir_, stop_evt_,
                                           planner_->loudness_gains);
    runner_ = std::make_unique<JobRunner>(*library_, *planner_, *maker_, opt_, out_dir_, log_,
                                          stop_evt_, progress_cb_, status_cb_);
}

void FolderAssembler::build_all() {
    runner_->build_all();
}

EstimateResult FolderAssembler::estimate_max_outputs(int max_outputs) {
    return planner_->estimate_max_outputs(max_outputs);
}

qint64 FolderAssembler::write_plan(const QString& plan_path) {
    const PlanFile plan = runner_->plan_all();
    // A stopped plan is not written: a plan cut short would look complete.
    if (stop_evt_->is_set() || plan.outputs.empty()) {
        runner_->settle_plan(false);
        return 0;
    }
    if (const auto error = write_plan_file(plan_path, plan)) {
        runner_->settle_plan(false);
        throw RunError(
            QStringLiteral("无法写入计划文件：%1（%2）").arg(plan_path, *error).toStdString());
    }
    runner_->settle_plan(true);
    return qint64(plan.outputs.size());
}

void FolderAssembler::render_plan(const PlanFile& plan, const Shard& shard, int jobs, int threads) {
    opt_.threads = threads;
    runner_->render_plan(plan, shard, jobs, plan_maps_, plan_work_root_);
}

const RunCounts& FolderAssembler::counts() const {
    return runner_->counts;
}

void FolderAssembler::set_output_cb(OutputFn cb) {
    runner_->output_cb = std::move(cb);
}

}  // namespace cw
