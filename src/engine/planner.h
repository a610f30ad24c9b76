#pragma once

#include "base/callbacks.h"
#include "base/plan.h"
#include "base/stop_event.h"
#include "dedupe/dedupe_manager.h"
#include "engine/accepted_plan.h"
#include "engine/estimate.h"
#include "engine/folder_lock.h"
#include "engine/manifest.h"
#include "engine/options.h"
#include "engine/output_namer.h"
#include "engine/planned_output.h"
#include "engine/task.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace cw {

class SourceLibrary;

// The audio that replaces an output's sound for a task's `audio_path`: the
// task's own file, the chosen audio when the task names none, or nothing
// without a task audio.
QString replacing_audio(const Options& opt, const std::optional<QString>& audio_path);

// Plans a run's outputs: the task list, each output's plan, repetition
// control (the only part of a run that reads or writes the history), the
// outputs' names and the loudness gains their clips get. Planning happens on
// one thread, one output after another; settling and releasing outputs may
// come from outputs rendered side by side.
class Planner {
  public:
    // `history` is ReadOnly for a scan or an estimate: they never rename,
    // move or write a state file; none for rendering a plan file, whose
    // history was settled when it was planned. A set-up of repetition
    // control that fails is a warning and the run goes on without it.
    Planner(const SourceLibrary& library, const Options& opt, const QString& out_dir, LogFn log,
            StopEventPtr stop_evt, std::optional<HistoryAccess> history);

    // Repetition control; none when no option asks for it.
    std::unique_ptr<DedupeManager> dedupe;
    // From the folder's manifest, read when a run or an estimate starts: the
    // outputs still there by composition, and the rotation index the run
    // goes on from.
    MadeOutputs made_outputs;
    qint64 rotation_start = 0;

    // Plan builder: the plan of output `out_idx` of the rotation; empty when
    // none can be made (logged).
    Plan _build_plan_for_output(std::int64_t out_idx, std::optional<double> target_sec,
                                DedupeManager* dedupe);
    // Plans output `out_idx` and re-plans while the history calls the plan a
    // repeat or the folder already holds an output of its composition, up to
    // max(1, max_reroll) attempts; absent when the plan builder gives up,
    // every attempt is a repeat, or (in a run) a stop is requested. Each
    // re-plan takes the next place of the rotation, so a sequential rotation
    // never offers the same plan twice; once every place of its cycle was a
    // repeat, later outputs with the same target are not re-planned at all
    // until an output is given back. When the last attempt was an output the
    // folder holds, `duplicate_of` (if given) gets that output's path.
    std::optional<AcceptedPlan> _accepted_plan(std::int64_t out_idx,
                                               std::optional<double> target_sec,
                                               PlanPurpose purpose,
                                               QString* duplicate_of = nullptr);
    // Reads the folder's manifest into made_outputs and rotation_start; a
    // run says where its rotation goes on.
    void _load_manifest(PlanPurpose purpose);
    // The place of the rotation output `number` of a run (from 1) is planned
    // at: its own, or past the place an earlier output moved on to.
    qint64 _rotation_index_of(qint64 number) const;
    // How many places a sequential rotation has before its plans come round
    // again; none when plans do not follow the place alone (random choices,
    // pools).
    std::optional<qint64> _rotation_cycle() const;

    // Tasks and duration targets.
    std::optional<double> _calc_manual_target() const;
    std::optional<double> _probe_audio_target(const std::optional<QString>& audio_path);
    std::optional<double> _apply_audio_tail_pad(std::optional<double> sec);
    std::vector<Task> _prepare_tasks();

    // The outputs of a run: names go in `video_dir`, from the name template
    // with `tokens` when there is one, else "output_NNN.mp4" or in batch mode
    // the audio's name.
    void begin_run(const std::vector<Task>& tasks, const QString& video_dir,
                   const NameTokens& tokens);
    // The strategy an output of `task` is made with: fast_concat cannot cut
    // or crossfade, so those switch to the normalised concat (logged).
    QString strategy_for(const Task& task);
    // Plans output `k` of `per` of task `t` of begin_run's tasks, number
    // `number` of the run, to be made with `strategy`, and names it. Nothing when no plan can be
    // made (logged); `duplicate_of` (if given) then names the output of the folder the last attempt
    // repeated, if it was one. The output is not reserved yet.
    std::optional<PlannedOutput> plan_output(std::size_t t, int k, qint64 number,
                                             const QString& strategy,
                                             QString* duplicate_of = nullptr);
    // A name of the same kind for an output whose planned name another
    // program took meanwhile.
    QString another_name(const PlannedOutput& out) { return namer_.rename(out.name); }
    // Another plan for `out` after it looked too like an earlier output:
    // unlike every plan in `rejected`, which gets the plan just rendered,
    // taken from the next unused places of the rotation. False when none is
    // to be had.
    bool replan_too_similar(PlannedOutput& out, QStringList& rejected);

    // Reservations. A planned output is reserved in the history so that the
    // outputs planned after it do not repeat it; it becomes part of the kept
    // history when it is settled (published, or written into a plan file)
    // and is given back when it is released (failed, stopped, never made).
    void reserve(PlannedOutput& out);
    // Settles an output about to be published: a failure to save the history
    // is a warning.
    void settle(PlannedOutput& out, const LogFn& log);
    void settle_all(std::vector<PlannedOutput>& outs);
    // Takes a settled output out of the kept history again: it could not be
    // published after all.
    void unsettle(PlannedOutput& out);
    // Gives a reservation back; with `pools`, the pools' picks of a plan
    // that was the last one planned too.
    void release(PlannedOutput& out, bool pools = false);
    // An output just published, by its manifest line.
    void remember_made(const QString& signature, const QString& file);
    bool history_write_failed() const;

    // Even loudness: each clip's and audio file's gain, by the path the
    // tools get, once measured. Measured while outputs are planned, one after
    // another, so renders only read them.
    QHash<QString, double> loudness_gains;
    QSet<QString> loudness_measured;
    // Measures what the plan and the replacing audio hold that is not
    // measured yet, and logs each new gain; nothing without a target.
    void _measure_loudness(const Plan& plan, const std::optional<QString>& audio);

    EstimateResult estimate_max_outputs(int max_outputs = 5000);

    // The composition signature of an accepted plan.
    QString signature_of(const AcceptedPlan& accepted) const;

  private:
    void _setup_dedupe(HistoryAccess history);
    // A state folder outside the output folder is shared by whichever runs
    // name it, so a run holds its lock too while it may rewrite the history.
    std::unique_ptr<FolderLock> state_lock_;

    const SourceLibrary& lib_;
    const Options& opt_;
    QString out_dir_;
    LogFn log_;
    StopEventPtr stop_evt_;
    // The run's naming.
    OutputNamer namer_;
    QString video_dir_;
    NameTokens tokens_;
    std::vector<Task> tasks_;
    QStringList stems_;
    // The next place of the rotation that no output of the run takes, for
    // the plans of outputs made again.
    qint64 next_spare_index_ = 0;
    // One past the last place of the rotation an output of the run was
    // planned at.
    qint64 next_rotation_index_ = 0;
    // Targets for which every place of the rotation's cycle only holds
    // repeats; cleared when an output is given back.
    std::vector<std::optional<double>> exhausted_targets_;
    // Settling and releasing come from outputs rendered side by side.
    mutable std::mutex history_mutex_;
};

}  // namespace cw
