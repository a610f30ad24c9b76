#pragma once

#include "base/callbacks.h"
#include "base/stop_event.h"
#include "engine/options.h"
#include "engine/output_maker.h"
#include "engine/planned_output.h"
#include "engine/run.h"
#include "engine/task.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace cw {

class SourceLibrary;
class Planner;
struct PlanFile;
struct PlanOutput;
struct PathMap;
struct Shard;

// Runs the jobs of one run: its outputs one at a time or side by side,
// planning a whole run into a plan file, and rendering one shard of a plan
// file. It owns the worker threads, the bar and the counts; the planner
// decides what each output holds and the output maker makes it. No error of
// one output ends the others: it is that output's failure, with its reason.
class JobRunner {
  public:
    JobRunner(SourceLibrary& library, Planner& planner, OutputMaker& maker, const Options& opt,
              const QString& out_dir, LogFn log, StopEventPtr stop_evt, ProgressFn progress_cb,
              StatusFn status_cb);

    // How the outputs of the last job ended.
    RunCounts counts;
    // Told of every output of build_all as it ends; may be empty.
    OutputFn output_cb;

    // Every output of the run: planned, rendered (opt.jobs at a time) and
    // published, the summary counts in `counts`.
    void build_all();
    // Plans every output of the run exactly as build_all would (the same
    // tasks, names and repetition control) and gives them as a plan file;
    // nothing is rendered. The outputs stay reserved until settle_plan.
    PlanFile plan_all();
    // The planned outputs become part of the kept history when their plan
    // file was written, else they are given back.
    void settle_plan(bool written);
    // Renders the outputs of `plan` that fall in `shard`, `jobs` at a time.
    // An output already complete (its file there and its manifest line from
    // this plan) is skipped; one whose name another file holds is failed,
    // never overwritten. Failures are noted in the folder's plan failure
    // list for --plan-status. `work_root` is this process's own working
    // folder, removed at the end.
    void render_plan(const PlanFile& plan, const Shard& shard, int jobs,
                     const std::vector<PathMap>& maps, const QString& work_root);

  private:
    // One output to render side by side with others, and what to do when it
    // ends: its result, the file it got and its manifest line, and the
    // reason when an error ended it.
    struct SideBySide {
        PlannedOutput out;
        OutputSteps steps;
        QString heading;                     // its "[任务]" line
        std::optional<ManifestEntry> entry;  // its manifest line, once published
        bool started = false;
        std::function<void(OutputResult, const QString&, const std::optional<ManifestEntry>&)> done;
    };

    // The encoder threads of each output when `workers` are made at once.
    int _threads_each(int workers) const;
    // The run's own job: its working folders, its log and its bar.
    RenderJob _run_job(const std::shared_ptr<EncodeProgress>& progress) const;
    void _set_progress(double value);
    void _set_status(const QString& text);
    void _report_output(OutputReport::End end, qint64 number, qint64 total,
                        const QString& path = {},
                        std::optional<ManifestEntry> entry = std::nullopt);
    // The "[任务]" line of output k of `per` of a task, n of `total` in the run.
    void _log_task_line(const Task& task, int k, int per, qint64 n, qint64 total);
    // The folder a run's outputs go to: the output folder, or a new dated
    // folder inside it; throws RunError when that cannot be created.
    QString _prepare_batch_folder(const QDateTime& start);
    // The run's start: tasks, encoder, start line, manifest, batch folder
    // and names. False when there is nothing to do.
    bool _begin_run(std::vector<Task>& tasks, QString& video_dir, qint64& total, bool plan_only);
    // Every output of the run, planned in order, named and reserved in the
    // history.
    std::vector<PlannedOutput> _plan_every_output(const std::vector<Task>& tasks, qint64 total);
    void _build_one_at_a_time(const std::vector<Task>& tasks, qint64 total);
    // Every output planned first, then rendered opt.jobs at a time.
    void _build_side_by_side(const std::vector<Task>& tasks, qint64 total);
    // Renders `items` with `jobs` workers (their log lines kept together per
    // output), the bar moving with all of them; stops taking new ones at a
    // stop request or after a tool could not be started.
    void _render_side_by_side(std::vector<SideBySide>& items, int jobs);
    // The end of a run: the summary counts, the bar and the clean-up.
    // `video_dir` is where the outputs went (a batch folder or out_dir).
    void _end_run(qint64 total, bool say_stopped, const QString& video_dir);

    SourceLibrary& lib_;
    Planner& planner_;
    OutputMaker& maker_;
    const Options& opt_;
    QString out_dir_;
    LogFn log_;
    StopEventPtr stop_evt_;
    ProgressFn progress_cb_;
    StatusFn status_cb_;
    // The outputs plan_all planned, until settle_plan.
    std::vector<PlannedOutput> planned_;
};

}  // namespace cw
