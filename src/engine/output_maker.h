#pragma once

#include "base/callbacks.h"
#include "base/stop_event.h"
#include "engine/distinctness.h"
#include "engine/encode_progress.h"
#include "engine/manifest.h"
#include "engine/options.h"
#include "engine/planned_output.h"
#include "media/encoders.h"
#include "render/render_context.h"
#include "render/single_pass.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace cw {

class SourceLibrary;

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
    // Called just before the output gets its name, so the history learns of
    // it first (a kill in between leaves a composition in the history without
    // its file, never a file the history does not know), and when it could
    // not get one after all.
    std::function<void()> publishing;
    std::function<void()> not_published;
    // Called when the output was published but its manifest line could not
    // be appended (the next run puts it in).
    std::function<void()> not_recorded;
    // Fields added to the output's manifest line.
    nlohmann::ordered_json manifest_extra = nlohmann::ordered_json::object();
    // Asked when the output looks more alike an earlier one than the
    // similarity limit allows: true when it found another plan to make the
    // output with instead. Without it such an output is kept and marked.
    std::function<bool()> another_plan;
    // Where the published output's manifest line goes, if anywhere.
    std::optional<ManifestEntry>* manifest_entry = nullptr;
};

// Makes one planned output: renders it with its strategy under a temporary
// name (and again with x264 when a graphics encoder fails), replaces its
// sound, checks it, judges how alike it looks to the folder's earlier
// outputs, publishes it under its name and appends its manifest line.
// Several outputs may be made at once on different threads.
class OutputMaker {
  public:
    OutputMaker(const SourceLibrary& library, const Options& opt, const QString& out_dir,
                StopEventPtr stop_evt, const QHash<QString, double>& loudness_gains);

    // Chooses the run's encoder, testing graphics encoders first where no
    // verdict is kept, and logs why; returns the encoder's name for the
    // start line. Throws RunError when the named encoder cannot be used.
    QString setup_encoder(const LogFn& log);

    // Renders `out` under a temporary name, checks it and publishes it; the
    // name it got in `published`. Throws what the renderers throw (a tool
    // that cannot start, a file that cannot be written).
    OutputResult make(const PlannedOutput& out, const RenderJob& job, const OutputSteps& steps,
                      QString* published);

    RenderContext render_context(const RenderJob& job) const;
    // The same with x264, for an output the hardware encoder failed.
    RenderContext cpu_render_context(const RenderJob& job) const;

    // How an output just made looks: its fingerprint, its nearest earlier
    // output and whether that one is more alike than the similarity limit
    // allows.
    struct OutputLook {
        Fingerprint fingerprint;
        std::optional<NearestOutput> nearest;
        bool over_limit = false;
    };
    // Where a job's last picture encode writes the output's sample frames.
    static QString picture_samples_path(const RenderJob& job);

  private:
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
    // Clips from the segment cache joined by stream copy; `audio` (already
    // gated by mux_audio) replaces the clips' sound.
    SinglePassOutput _reuse_with_plan(const Plan& plan, const QString& out_path,
                                      const std::optional<QString>& audio, const RenderJob& job);
    bool _attach_audio_to_output(const QString& video_path,
                                 const std::optional<QString>& audio_path, const RenderJob& job);
    // Renders with the run's encoder; when a hardware encode failed on the
    // way, says so and renders again with x264.
    template <typename Render>
    auto _with_cpu_fallback(const RenderJob& job, Render render);

    // Fingerprints the finished `file` (from the samples its last encode
    // wrote, else by decoding it once) and logs its nearest earlier output
    // in the folder; nothing when it cannot be fingerprinted (logged).
    // `spans` are the parts of clips it shows.
    std::optional<OutputLook> _look_of_output(const QString& file,
                                              const std::vector<ClipSpan>& spans,
                                              const RenderJob& job);
    // Counts a published output among the earlier ones of later outputs.
    void _remember_output(const QString& name, const Fingerprint& fingerprint,
                          const std::vector<ClipSpan>& spans);
    // The manifest line of an output to be published at `out_path`.
    ManifestEntry _manifest_entry(const QString& out_path, const PlannedOutput& out,
                                  const nlohmann::ordered_json& extra) const;
    // `out_path` as the manifest names it.
    QString _manifest_file(const QString& out_path) const;

    const SourceLibrary& lib_;
    const Options& opt_;
    QString out_dir_;
    StopEventPtr stop_evt_;
    const QHash<QString, double>& loudness_gains_;

    // The run's H.264 encoder (x264 until setup_encoder chooses one),
    // VAAPI's render node, and the outputs on which the hardware encoder has
    // failed so far; guarded for outputs made side by side.
    mutable std::mutex encoder_mutex_;
    VideoEncoder run_encoder_ = VideoEncoder::X264;
    QString run_encoder_device_;
    int hardware_failures_ = 0;
    // After two failed outputs the hardware encoder is left alone for the
    // rest of the run.
    static constexpr int kHardwareFailuresPerRun = 2;

    // The fingerprints of the folder's earlier outputs, read from its
    // manifest when the first output is judged.
    std::mutex distinct_mutex_;
    std::optional<std::vector<EarlierOutput>> earlier_outputs_;
};

}  // namespace cw
