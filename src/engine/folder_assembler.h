#pragma once

#include "base/callbacks.h"
#include "base/plan.h"
#include "base/stop_event.h"
#include "dedupe/dedupe_manager.h"
#include "engine/accepted_plan.h"
#include "engine/distinctness.h"
#include "engine/encode_progress.h"
#include "engine/estimate.h"
#include "engine/options.h"
#include "engine/run.h"
#include "engine/task.h"
#include "media/probes.h"
#include "render/render_context.h"
#include "render/single_pass.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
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
    // repeat, up to max(1, max_reroll) attempts; absent when the plan builder
    // gives up, every attempt is a repeat, or (in a run) a stop is requested.
    std::optional<AcceptedPlan> _accepted_plan(std::int64_t out_idx,
                                               std::optional<double> target_sec, Planner planner);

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
    // Tells the repetition history of an output that is about to be handed
    // over; a failure to save it is a warning.
    void _record_history(const AcceptedPlan& accepted);
    // Appends the line of a published output to the folder's manifest; a
    // failure to write it is a warning.
    void _record_manifest(const QString& out_path, const AcceptedPlan& accepted,
                          const std::optional<QString>& audio, const QString& strategy,
                          qint64 index);
    EstimateResult estimate_max_outputs(int max_outputs = 5000);

    // Renderers, handing the run's context over to render/.
    RenderContext render_context() const;
    // The same with x264, for an output the hardware encoder failed.
    RenderContext cpu_render_context() const;
    bool _fast_concat(const QStringList& files, const QString& out_path);
    bool _transcode_then_concat_with_plan(const Plan& plan, const QString& out_path);
    bool _transcode_then_xfade_with_plan(const Plan& plan, const QString& out_path);
    // One encode per output; `audio` (already gated by mux_audio) replaces
    // the clips' sound in that encode.
    SinglePassOutput _single_pass_with_plan(const Plan& plan, const QString& out_path,
                                            const std::optional<QString>& audio,
                                            std::function<void(double)> progress);
    bool _attach_audio_to_output(const QString& video_path,
                                 const std::optional<QString>& audio_path);
    // The audio that replaces an output's sound for a task's `audio_path`:
    // the task's own file, the chosen audio when the task names none, or
    // nothing without a task audio.
    QString _replacing_audio(const std::optional<QString>& audio_path) const;
    bool apply_post_fix_in_place(const QString& outpath, double fps_hint);

    // Distinctness (distinctness.cpp). The fingerprints of the folder's
    // earlier outputs, read from its manifest when the first output is
    // judged; how the output just made looks, for its manifest line; and the
    // output being made again because it looked too like an earlier one.
    std::optional<std::vector<EarlierOutput>> earlier_outputs;
    struct OutputLook {
        Fingerprint fingerprint;
        std::optional<NearestOutput> nearest;
        bool too_similar = false;
    };
    std::optional<OutputLook> output_look;
    struct SimilarityRetry {
        std::int64_t output = -1;
        int renders = 0;  // of this output, judged so far
        int shift = 0;    // plans tried past the run's own rotation
        QStringList rejected;
        std::optional<AcceptedPlan> next;
    };
    SimilarityRetry similarity_retry;
    // Where the output's last picture encode writes its sample frames.
    QString _picture_samples_path() const;
    // The plan of output `out_idx`: the one chosen when it was judged too
    // alike an earlier output, else a fresh one (_accepted_plan).
    std::optional<AcceptedPlan> _plan_output(std::int64_t out_idx,
                                             std::optional<double> target_sec);
    // Fingerprints the finished `file`, logs its nearest earlier output, and
    // says whether to make it again with another plan: only with a
    // similarity limit that it exceeds, attempts left and another plan to
    // be had. `total` is the run's number of outputs.
    enum class Look { Keep, Replan };
    Look _judge_distinctness(const QString& file, const AcceptedPlan& accepted,
                             std::int64_t out_idx, qint64 total, std::optional<double> target_sec);
    // Puts the judged output's fingerprint and nearest neighbour into its
    // manifest line, and counts it among the earlier outputs.
    void _note_distinctness(ManifestEntry& entry);

    // Even loudness (loudness_run.cpp): each clip's and audio file's gain,
    // by the path the tools get, once measured.
    QHash<QString, double> loudness_gains;
    QSet<QString> loudness_measured;
    // Measures what the plan and the replacing audio hold that is not
    // measured yet, and logs each new gain; nothing without a target.
    void _measure_loudness(const Plan& plan, const std::optional<QString>& audio);

  private:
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
    auto _with_cpu_fallback(Render render);
    Fingerprint _output_fingerprint(const QString& file);
    void _load_earlier_outputs();
    // After two failed outputs the hardware encoder is left alone for the
    // rest of the run.
    static constexpr int kHardwareFailuresPerRun = 2;
};

}  // namespace cw
