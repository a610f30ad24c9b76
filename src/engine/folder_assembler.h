#pragma once

#include "base/callbacks.h"
#include "base/stop_event.h"
#include "dedupe/dedupe_manager.h"
#include "engine/estimate.h"
#include "engine/options.h"
#include "engine/run.h"
#include "engine/run_error.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace cw {

class SourceLibrary;
class FolderLock;
class Planner;
class OutputMaker;
class JobRunner;
struct PlanFile;
struct PathMap;
struct Shard;

// The engine object of one run or one estimate, a facade over its parts:
// the source library built at construction, the planner (plans, repetition
// control, names), the output maker and the job runner that drives them.
class FolderAssembler {
  public:
    // `work_root` holds the working folders "~ascii_tmp" and "~merge_work";
    // empty means the output folder. The command line's scan and estimate
    // give a temporary folder so that they leave nothing in the output folder.
    // `history` is ReadOnly for a scan or an estimate: they never rename,
    // move or write a state file.
    FolderAssembler(const QStringList& folders, const QString& out_dir, const Options& opt,
                    LogFn log, StopEventPtr stop_evt, ProgressFn progress_cb = {},
                    StatusFn status_cb = {}, const QString& work_root = {},
                    HistoryAccess history = HistoryAccess::ReadWrite);

    // Renders outputs of a plan file: the library is the plan's, its paths
    // read through `maps`; nothing is scanned or measured again and the
    // history is left alone (it was settled when the plan was made). Only
    // the clips of the outputs in `shard` are looked at. Working folders go
    // in a folder of this process's own inside the output folder, so that
    // shards of one plan can share that folder.
    FolderAssembler(const PlanFile& plan, const std::vector<PathMap>& maps, const Shard& shard,
                    LogFn log, StopEventPtr stop_evt, ProgressFn progress_cb = {},
                    StatusFn status_cb = {});
    ~FolderAssembler();
    FolderAssembler(const FolderAssembler&) = delete;
    FolderAssembler& operator=(const FolderAssembler&) = delete;

    // Every output of the run, one at a time or opt.jobs side by side.
    void build_all();
    EstimateResult estimate_max_outputs(int max_outputs = 5000);
    // Plans every output of the run exactly as build_all would and writes
    // them to the plan file at `plan_path`; nothing is rendered. The history
    // keeps the planned outputs only once the file is written: a stop or a
    // failed write leaves it as it was. Throws RunError when the file cannot
    // be written; gives the number of outputs planned.
    qint64 write_plan(const QString& plan_path);
    // Renders the outputs of `plan` (the one this object was made from) that
    // fall in `shard`, `jobs` at a time, each encoder with `threads` threads
    // (0: the cores shared out). How this machine renders is its own choice,
    // not the plan's.
    void render_plan(const PlanFile& plan, const Shard& shard, int jobs, int threads = 0);

    // How the outputs of the last job ended.
    const RunCounts& counts() const;
    // Told of every output of build_all as it ends.
    void set_output_cb(OutputFn cb);

    const QString& out_dir() const { return out_dir_; }
    const Options& options() const { return opt_; }
    // The options the parts read; a test may change them between jobs.
    Options& options() { return opt_; }
    SourceLibrary& library() { return *library_; }
    const SourceLibrary& library() const { return *library_; }
    Planner& planner() { return *planner_; }
    const Planner& planner() const { return *planner_; }
    OutputMaker& maker() { return *maker_; }

  private:
    void _make_parts(std::optional<HistoryAccess> history);

    Options opt_;
    QString out_dir_;
    LogFn log_;
    StopEventPtr stop_evt_;
    ProgressFn progress_cb_;
    StatusFn status_cb_;
    // Set when this object renders a plan file: its own working folder and
    // the plan's path maps.
    QString plan_work_root_;
    std::vector<PathMap> plan_maps_;
    // Held while this object writes into the output folder (a run, a plan
    // being written, the window's estimate); first made, last gone.
    std::unique_ptr<FolderLock> lock_;
    std::unique_ptr<SourceLibrary> library_;
    std::unique_ptr<Planner> planner_;
    std::unique_ptr<OutputMaker> maker_;
    std::unique_ptr<JobRunner> runner_;
};

}  // namespace cw
