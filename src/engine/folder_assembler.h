#pragma once

#include "base/callbacks.h"
#include "base/plan.h"
#include "base/stop_event.h"
#include "dedupe/dedupe_manager.h"
#include "engine/accepted_plan.h"
#include "engine/distinctness.h"
#include "engine/encode_progress.h"
#include "engine/estimate.h"
#include "engine/manifest.h"
#include "engine/options.h"
#include "engine/output_dir.h"
#include "engine/plan_file.h"
#include "engine/run.h"
#include "engine/task.h"
#include "media/probes.h"
#include "render/render_context.h"
#include "render/single_pass.h"

#include <QDateTime>
#include <nlohmann/json.hpp>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace cw {

// A run that cannot start, or a file operation that fails where nothing
// catches it. The message is the exact text to show the user.
class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the render of one output uses of its own: working folders, where its
// log lines go and how its encodes move the bar. A run that renders one
// output at a time gives each the run's own; outputs rendered side by side
// each get their own.
struct RenderJob {
    QString tmp_work;
    QString tmp_ascii;
    LogFn log;
    std::shared_ptr<EncodeProgress> encode_progress;
    // Threads of each encode; 0 leaves the choice to the encoder.
    int encoder_threads = 0;
};

// One output as planning fixes it, ready to be rendered here or elsewhere.
struct PlannedOutput {
    qint64 number = 0;  // its place among the run's outputs, from 1
    // Its place in the rotation of the folder's outputs, across runs.
    qint64 rotation_index = 0;
    // The task's audio: the replacing audio when the sound is replaced.
    std::optional<QString> audio_path;
    std::optional<double> target_sec;
    QString strategy;  // the strategy it is made with, after the automatic switches
    AcceptedPlan accepted;
    QString out_path;  // the name it is to get
};

// too_similar: not published, as it looked too like an earlier output and
// OutputSteps::another_plan gave the output another plan to be made with.
enum class OutputResult { made, failed, stopped, too_similar };

// How the render of one output reports and what it settles.
struct OutputSteps {
    std::function<void(double)> progress;        // share of this output done, 0 to 1
    std::function<void(const QString&)> status;  // the step it is at
    // Another name when the planned one was taken meanwhile; without it the
    // output is not published under any other name.
    std::function<QString()> next_free_path;
    // Whether the repetition history learns of the output here (a planned
    // output was reserved in the history when it was planned).
    bool record_history = true;
    // Fields added to the output's manifest line.
    nlohmann::ordered_json manifest_extra = nlohmann::ordered_json::object();
    // Asked when the output looks more alike an earlier one than the
    // similarity limit allows: true when it found another plan to make the
    // output with instead. Without it such an output is kept and marked.
    std::function<bool()> another_plan;
    // Where the published output's manifest line goes, if anywhere.
    std::optional<ManifestEntry>* manifest_entry = nullptr;
};

// The engine object of one run or one estimate: the source library built at
// construction, the plan builder, the task list, the output loop and the
// estimate.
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

    // Source library (set by construction, fixed afterwards).
    QStringList raw_folders;
    QString out_dir;
    Options opt;
    LogFn log;
    StopEventPtr stop_evt;
    ProgressFn progress_cb;
    // Reports progress from ffmpeg's status lines during a run's encodes.
    std::shared_ptr<EncodeProgress> encode_progress;
    StatusFn status_cb;
    QString ffmpeg;
    QString ffprobe;
    QString tmp_ascii;
    QString tmp_work;
    QStringList group_keys;
    std::vector<QStringList> folder_raw;
    std::vector<QStringList> folder_videos;
    std::vector<QStringList> folder_uids;
    QHash<QString, QString> uid_to_path;
    QHash<QString, QString> path_to_uid;
    QHash<QString, double> durations;
    // The whole probe result of every clip path, for the renderers' checks.
    QHash<QString, MediaMeta> metas;
    std::unique_ptr<DedupeManager> dedupe;
    HistoryAccess history_access = HistoryAccess::ReadWrite;
    // Filled in by build_all.
    RunCounts counts;
    // Told of every output of build_all as it ends; may be empty.
    OutputFn output_cb;
    // From the folder's manifest, read when a run or an estimate starts: the
    // outputs still there by composition, and the rotation index the run
    // goes on from.
    MadeOutputs made_outputs;
    qint64 rotation_start = 0;
    // The run's H.264 encoder (x264 until build_all chooses one from
    // opt.encoder), VAAPI's render node, and the outputs on which the
    // hardware encoder has failed so far.
    VideoEncoder run_encoder = VideoEncoder::X264;
    QString run_encoder_device;
    int hardware_failures = 0;

    // Plan builder.
    Plan _build_plan_for_output(std::int64_t out_idx, std::optional<double> target_sec,
                                DedupeManager* dedupe);
    QStringList _uids_from_plan(const Plan& plan) const;
    // Plans output `out_idx` and re-plans while the history calls the plan a
    // repeat or the folder already holds an output of its composition, up to
    // max(1, max_reroll) attempts; absent when the plan builder gives up,
    // every attempt is a repeat, or (in a run) a stop is requested. When the
    // last attempt was an output the folder holds, `duplicate_of` (if given)
    // gets that output's path.
    std::optional<AcceptedPlan> _accepted_plan(std::int64_t out_idx,
                                               std::optional<double> target_sec, Planner planner,
                                               QString* duplicate_of = nullptr);
    // Reads the folder's manifest into made_outputs and rotation_start; a
    // run says where its rotation goes on.
    void _load_manifest(Planner planner);

    // Tasks and duration targets.
    std::optional<double> _calc_manual_target() const;
    std::optional<double> _probe_audio_target(const std::optional<QString>& audio_path);
    std::optional<double> _apply_audio_tail_pad(std::optional<double> sec);
    std::vector<Task> _prepare_tasks();

    // The run and the estimate.
    void build_all();
    // Chooses the run's encoder, testing graphics encoders first where no
    // verdict is kept, and logs why; returns the encoder's name for the
    // start line. Throws RunError when the named encoder cannot be used.
    QString _setup_encoder();
    void _set_progress(double value);
    void _set_status(const QString& text);
    // What the plan should last once rendered, transitions taken off.
    double _planned_length_sec(const Plan& plan) const;
    // The "[任务]" line of output k of `per` of a task, n of `total` in the run.
    void _log_task_line(const Task& task, int k, int per, qint64 n, qint64 total);
    // Tells the repetition history of an output that is about to be handed
    // over; a failure to save it is a warning.
    void _record_history(const AcceptedPlan& accepted);
    // Appends the line of a published output to the folder's manifest (a
    // failure to write it is a warning) and returns it.
    ManifestEntry _record_manifest(const QString& out_path, const PlannedOutput& out,
                                   const LogFn& log, const nlohmann::ordered_json& extra);
    // The folder a run's outputs go to: the output folder, or a new dated
    // folder inside it; throws RunError when that cannot be created.
    QString _prepare_batch_folder(const QDateTime& start);
    void _report_output(OutputReport::End end, qint64 number, qint64 total,
                        const QString& path = {},
                        std::optional<ManifestEntry> entry = std::nullopt);
    // The strategy an output of `task` is made with: fast_concat cannot cut
    // or crossfade, so those switch to the normalised concat (logged).
    QString _strategy_for(const Task& task);
    // Plans output `number` of `task`, re-planning while the history or the
    // folder's outputs call the plan a repeat. Nothing when no plan can be
    // made (logged); `duplicate_of` (if given) then names the output of the
    // folder the last attempt repeated, if it was one.
    std::optional<PlannedOutput> _plan_output(const Task& task, qint64 number,
                                              const QString& strategy,
                                              QString* duplicate_of = nullptr);
    // Renders a planned output under a temporary name, checks it, settles its
    // history and publishes it; the name it got in `published`.
    OutputResult _render_output(const PlannedOutput& out, const RenderJob& job,
                                const OutputSteps& steps, QString* published);
    EstimateResult estimate_max_outputs(int max_outputs = 5000);

    // Plans every output of the run exactly as build_all would (the same
    // tasks, names and repetition control), reserves each in the history and
    // gives them all as a plan file. Nothing is rendered.
    PlanFile plan_all();
    // Renders the outputs of `plan` (the one this object was made from) that
    // fall in `shard`, `jobs` at a time. An output already complete (its
    // file there and its manifest line from this plan) is skipped; one whose
    // name another file holds is failed, never overwritten. Failures are
    // noted in the folder's plan failure list for --plan-status.
    void render_plan(const PlanFile& plan, const Shard& shard, int jobs);

    // Renderers, handing the run's context over to render/.
    // The run's own job: its working folders, its log and its bar.
    RenderJob _run_job() const;
    RenderContext render_context(const RenderJob& job) const;
    RenderContext render_context() const { return render_context(_run_job()); }
    // The same with x264, for an output the hardware encoder failed.
    RenderContext cpu_render_context(const RenderJob& job) const;
    bool _fast_concat(const QStringList& files, const QString& out_path, const RenderJob& job);
    bool _transcode_then_concat_with_plan(const Plan& plan, const QString& out_path,
                                          const RenderJob& job);
    bool _transcode_then_xfade_with_plan(const Plan& plan, const QString& out_path,
                                         const RenderJob& job);
    // One encode per output; `audio` (already gated by mux_audio) replaces
    // the clips' sound in that encode.
    SinglePassOutput _single_pass_with_plan(const Plan& plan, const QString& out_path,
                                            const std::optional<QString>& audio,
                                            std::function<void(double)> progress,
                                            const RenderJob& job);
    bool _attach_audio_to_output(const QString& video_path,
                                 const std::optional<QString>& audio_path, const RenderJob& job);
    // The audio that replaces an output's sound for a task's `audio_path`:
    // the task's own file, the chosen audio when the task names none, or
    // nothing without a task audio.
    QString _replacing_audio(const std::optional<QString>& audio_path) const;
    bool apply_post_fix_in_place(const QString& outpath, double fps_hint, const RenderJob& job);

    // Distinctness (distinctness.cpp). How an output just made looks: its
    // fingerprint, its nearest earlier output and whether that one is more
    // alike than the similarity limit allows.
    struct OutputLook {
        Fingerprint fingerprint;
        std::optional<NearestOutput> nearest;
        bool over_limit = false;
    };
    // Where a job's last picture encode writes the output's sample frames.
    static QString _picture_samples_path(const RenderJob& job);
    // Fingerprints the finished `file` (from the samples its last encode
    // wrote, else by decoding it once) and logs its nearest earlier output
    // in the folder; nothing when it cannot be fingerprinted (logged).
    std::optional<OutputLook> _look_of_output(const QString& file, const RenderJob& job);
    // Counts a published output among the earlier ones of later outputs.
    void _remember_output(const QString& name, const Fingerprint& fingerprint);
    // Another plan for output `out` of the run's `total`, after it was too
    // alike an earlier output: unlike every plan in `rejected`, which gets
    // the plan just rendered. False when none is to be had.
    bool _replan_too_similar(PlannedOutput& out, QStringList& rejected, int& shift, qint64 total);

    // Even loudness (loudness_run.cpp): each clip's and audio file's gain,
    // by the path the tools get, once measured. Measured while outputs are
    // planned, one after another, so renders only read them.
    QHash<QString, double> loudness_gains;
    QSet<QString> loudness_measured;
    // Measures what the plan and the replacing audio hold that is not
    // measured yet, and logs each new gain; nothing without a target.
    void _measure_loudness(const Plan& plan, const std::optional<QString>& audio);

  private:
    // Every output of the run, planned in order, named and reserved in the
    // history; `stems` and the numbering as build_all uses them.
    // Names go in `video_dir`, from the name template with `tokens` when
    // there is one.
    std::vector<PlannedOutput> _plan_every_output(const std::vector<Task>& tasks,
                                                  const QString& video_dir, NameTokens tokens);
    // One output to render side by side with others, and what to do when it
    // ends.
    struct SideBySide {
        PlannedOutput out;
        OutputSteps steps;
        QString heading;                     // its "[任务]" line
        std::optional<ManifestEntry> entry;  // its manifest line, once published
        std::function<void(OutputResult, const QString&, const std::optional<ManifestEntry>&)> done;
    };
    // Renders `items` with `jobs` workers (their log lines kept together per
    // output), the bar moving with all of them; stops taking new ones at a
    // stop request.
    void _render_side_by_side(std::vector<SideBySide>& items, int jobs);
    // The output of a plan file as this machine renders it.
    PlannedOutput _planned_from_file(const PlanOutput& o) const;
    // A run with opt.jobs > 1: every output planned first, then rendered
    // that many at a time.
    void _build_side_by_side(const std::vector<Task>& tasks, qint64 total, const QString& video_dir,
                             const NameTokens& tokens);
    // The end of a run: the summary counts, the bar and the clean-up.
    // `video_dir` is where the outputs went (a batch folder or out_dir).
    void _end_run(qint64 total, bool say_stopped, const QString& video_dir);
    // Set when this object renders a plan file: its own working folder.
    QString plan_work_root_;
    std::vector<PathMap> plan_maps_;
    void _setup_dedupe();
    // Keeps files without a lasting picture out of every group, each named
    // in one warning; throws RunError when no clip is left.
    void _leave_out_defective_clips(const QStringList& paths,
                                    const std::vector<std::optional<MediaMeta>>& probed);
    // The user's own path of a clip the tools get as `path`.
    QString _original_of(const QString& path) const;
    // Renders with the run's encoder; when a hardware encode failed on the
    // way, says so and renders again with x264.
    template <typename Render>
    auto _with_cpu_fallback(const RenderJob& job, Render render);
    // Guards the hardware encoder's failure count and the run's encoder when
    // outputs are rendered side by side.
    mutable std::mutex encoder_mutex_;
    // The fingerprints of the folder's earlier outputs, read from its
    // manifest when the first output is judged; guarded for outputs judged
    // side by side.
    std::optional<std::vector<EarlierOutput>> earlier_outputs_;
    std::mutex distinct_mutex_;
    // After two failed outputs the hardware encoder is left alone for the
    // rest of the run.
    static constexpr int kHardwareFailuresPerRun = 2;
};

}  // namespace cw
