#pragma once

// A plan as it is placed on the output's timeline: how many frames of the
// output each clip's picture fills, where the crossfades overlap them, and
// what each clip's sound needs to be put in its place. Every renderer makes
// its picture and its sound from one layout, so the two agree frame for frame
// whichever way the picture is made.

#include "base/plan.h"
#include "render/render_context.h"
#include "render/segments.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace cw {

// The output's sound: 48 kHz stereo.
inline constexpr int kOutputSampleRate = 48000;
inline constexpr int kOutputChannels = 2;

// One plan entry on the output's timeline.
struct LayoutClip {
    QString path;
    std::int64_t frames = 0;  // frames this clip contributes before any overlap
    bool has_audio = false;
    std::int64_t source_pixels = 0;  // the clip's stored frame size, which its decoder holds
    // Seconds from the start of the clip's clock to its first picture:
    // its sound under the picture starts this far into its decoded sound.
    double picture_start_sec = 0.0;
    // The clip's fixed gain for even loudness.
    double gain_db = 0.0;
    // The filter that brings the clip's picture to the output's size, rate,
    // colours and square pixels; empty: build_normalize_vf of the target.
    QString normalize_vf = {};
    // Where the used part starts in the clip, in seconds of its picture.
    double in_sec = 0.0;
};

struct PlanLayout {
    RenderTarget target;
    std::vector<LayoutClip> clips;
    // The last clip is cut to end the output on its target length.
    bool last_is_cut = false;
    int transition_frames = 0;  // frames shared by two neighbours; 0 without crossfades
    double transition_sec = 0.0;
    std::int64_t total_frames = 0;  // frames of the output's picture
};

// Frames a cut of `cut_sec` seconds keeps at `fps` (the cut is written with
// 3 decimals; a frame stays when at least half of it lies inside the cut).
std::int64_t cut_frame_count(double cut_sec, double fps);

// Frames of the overlap for a transition of `transition_sec`, never more than
// half of a clip so that no frame belongs to two transitions. A last clip cut
// to end on the target only has to hold its one transition.
int transition_frame_count(double transition_sec, double fps,
                           const std::vector<std::int64_t>& clip_frames, bool last_is_cut);

// Audio samples (at 48 kHz) that last as long as `frames` pictures at `fps`.
std::int64_t samples_for_frames(std::int64_t frames, double fps);

// Fills in transition and total frame counts from the clips' frame counts.
// With crossfades the transition follows the crossfade renderer's rule. With
// `length_sec`, the length the plan was made to fill, a last clip cut to end
// the output takes whatever frames make the output that long, to the nearest
// frame: whole overlaps and clips whose picture is a little shorter than the
// file then never shorten the output.
void settle_layout(PlanLayout& layout, bool crossfade, double xfade_sec,
                   std::optional<double> length_sec = std::nullopt);

// Seconds of the output's picture.
double picture_sec_of(const PlanLayout& layout);

// The length a plan fills as it was made: its whole clips as long as their
// files, its cut, less its crossfades. `file_sec` are the files' lengths of
// the whole clips in plan order (the last entry's is not read when it is
// cut).
double planned_plan_sec(const Plan& plan, const std::vector<double>& file_sec, bool crossfade,
                        double xfade_sec);

// The layout of a plan on `target` from what the probes say, or why there is
// none ("第 2 段（b.mp4）无法读取。").
std::optional<PlanLayout> layout_for_plan(const RenderContext& ctx, const Plan& plan,
                                          const RenderTarget& target, bool crossfade,
                                          QString* reason);

// The layout for a renderer that makes segments: a plan the probes could
// not read in full still gets one, whose encode then fails on the clip that
// cannot be read, with the renderer's own error line.
PlanLayout layout_for_segments(const RenderContext& ctx, const Plan& plan,
                               const RenderTarget& target, bool crossfade);

}  // namespace cw
