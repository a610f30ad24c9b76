/*
 * Turns a plan into whole frame counts on the output's timeline. layout_for_plan probes each
 * entry, fixes its frame count and collects the file lengths; settle_layout then derives the
 * overlap and the total, and lets a final cut absorb what rounding left over. layout_for_segments
 * tries that path first and falls back to rougher lengths when it yields nothing. The overlap and
 * total hold only for the clip frames settle_layout last saw, so a later change to a clip's frames
 * needs another call.
 */
#include "render/plan_layout.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "media/probes.h"
#include "render/loudness_filters.h"
#include "render/xfade.h"

#include <algorithm>
#include <cmath>

namespace cw {

namespace {

// How long a whole clip's picture lasts: what its packets say, else what its
// stream says.
double picture_seconds(const QString& ffprobe, const QString& file) {
    // The file's length is not used, since sound can outlast the picture. A span that is missing
    // or not above zero falls through to the stream's figure, which is returned unchecked:
    // layout_for_plan rejects it if it is not positive.
    if (const auto span = probe_picture_span(ffprobe, file); span && span->seconds() > 0.0)
        return span->seconds();
    return probe_stream_durations(ffprobe, file).video_duration;
}

}  // namespace

std::int64_t cut_frame_count(double cut_sec, double fps) {
    // The cut is written with 3 decimals; ffmpeg keeps a frame when at least
    // half of it lies inside.
    const double cut = round_decimals(cut_sec, 3);
    // 1.25 s at 30 fps is 37.5 frames; adding 0.5 and taking the floor keeps 38. The 1e-9 stops a
    // product that lands a hair under the half from losing that frame, and even the shortest cut
    // keeps one.
    return std::max<std::int64_t>(1, std::llround(std::floor(cut * fps + 0.5 + 1e-9)));
}

int transition_frame_count(double transition_sec, double fps,
                           const std::vector<std::int64_t>& clip_frames, bool last_is_cut) {
    std::int64_t frames = std::llround(transition_sec * fps);
    for (std::size_t i = 0; i < clip_frames.size(); ++i) {
        const bool cut_end = last_is_cut && i + 1 == clip_frames.size();
        // A cut at the end has no transition after it, so it may be overlapped whole. With 9
        // frames asked for and clips of 20, 9 and a cut of 5, the limits are 10, 4 and 5, so the
        // overlap is 4.
        frames = std::min(frames, cut_end ? clip_frames[i] : clip_frames[i] / 2);
    }
    return int(std::max<std::int64_t>(0, frames));
}

std::int64_t samples_for_frames(std::int64_t frames, double fps) {
    // Rounded once from the whole count: convert a total rather than adding up converted clips, or
    // the roundings add up. 100 frames at 30 fps give 160000 samples.
    return std::llround(double(frames) * kOutputSampleRate / fps);
}

void settle_layout(PlanLayout& layout, bool crossfade, double xfade_sec,
                   std::optional<double> length_sec) {
    // Recomputes everything from the clips' current frames, so it can run again after the last
    // clip changes. The target's fps must be above zero.
    const auto settle = [&] {
        std::vector<std::int64_t> frames;
        std::vector<double> durations;
        std::int64_t sum = 0;
        for (const LayoutClip& c : layout.clips) {
            frames.push_back(c.frames);
            durations.push_back(double(c.frames) / layout.target.fps);
            sum += c.frames;
        }
        layout.transition_frames = 0;
        layout.transition_sec = 0.0;
        if (crossfade && layout.clips.size() >= 2) {
            layout.transition_sec = xfade_transition_sec(xfade_sec, durations, layout.last_is_cut);
            layout.transition_frames = transition_frame_count(
                layout.transition_sec, layout.target.fps, frames, layout.last_is_cut);
        }
        // With fewer than two clips the overlap is still 0, so the product vanishes, even for an
        // empty layout where size() - 1 wraps round.
        layout.total_frames =
            sum - std::int64_t(layout.transition_frames) * std::int64_t(layout.clips.size() - 1);
    };
    settle();
    if (!length_sec || !layout.last_is_cut || layout.clips.empty())
        return;
    // The cut takes up what whole overlaps and whole clips' pictures left of
    // the length, or gives back what they took beyond it.
    const std::int64_t wanted =
        std::max<std::int64_t>(1, std::llround(*length_sec * layout.target.fps));
    LayoutClip& last = layout.clips.back();
    // Clips of 100 and 50 frames with an overlap of 10 total 140; if 150 are wanted, the cut grows
    // to 60. It never shrinks below its overlap or one frame, and at that floor the output stays
    // longer than wanted.
    const std::int64_t frames = std::max<std::int64_t>(
        {1, layout.transition_frames, last.frames + wanted - layout.total_frames});
    if (frames == last.frames)
        return;
    // The transition does not change: it never counts a cut last clip's
    // length beyond the one overlap that clip holds.
    last.frames = frames;
    settle();
}

double picture_sec_of(const PlanLayout& layout) {
    return double(layout.total_frames) / layout.target.fps;
}

double planned_plan_sec(const Plan& plan, const std::vector<double>& file_sec, bool crossfade,
                        double xfade_sec) {
    std::vector<double> seconds;
    double total = 0.0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const PlanEntry& e = plan[i];
        // This must be the same test as in layout_for_plan, which may store -1 as the file length
        // of a cut entry and relies on it not being read here.
        const double s = (!e.use_full && e.cut_seconds && *e.cut_seconds > 0.0)
                             ? *e.cut_seconds
                             : (i < file_sec.size() ? file_sec[i] : 0.0);
        seconds.push_back(s);
        total += s;
    }
    if (crossfade && plan.size() >= 2)
        total -=
            double(plan.size() - 1) * xfade_transition_sec(xfade_sec, seconds, ends_with_cut(plan));
    return total;
}

std::optional<PlanLayout> layout_for_plan(const RenderContext& ctx, const Plan& plan,
                                          const RenderTarget& target, bool crossfade,
                                          QString* reason) {
    PlanLayout layout;
    layout.target = target;
    layout.last_is_cut = ends_with_cut(plan);
    const double fps = layout.target.fps;
    std::vector<double> file_sec;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const PlanEntry& e = plan[i];
        const MediaMeta meta = probe_meta(ctx.ffprobe, e.filepath);
        LayoutClip clip;
        clip.path = e.filepath;
        clip.has_audio = meta.has_audio;
        clip.picture_start_sec = picture_start_sec(meta);
        clip.gain_db = loudness_gain_of(ctx, e.filepath);
        clip.source_pixels = std::int64_t(meta.src_w.value_or(meta.w.value_or(0))) *
                             std::int64_t(meta.src_h.value_or(meta.h.value_or(0)));
        clip.normalize_vf = clip_normalize_vf(meta, target);
        double seconds = -1.0;
        if (!e.use_full && e.cut_seconds && *e.cut_seconds > 0.0) {
            clip.frames = cut_frame_count(*e.cut_seconds, fps);
        } else {
            // Without a width there is no picture to measure, so the clip fails the check below.
            seconds = meta.w ? picture_seconds(ctx.ffprobe, e.filepath) : -1.0;
            if (!(seconds > 0.0)) {
                // layout_for_segments passes no reason.
                if (reason)
                    *reason = QStringLiteral("第 %1 段（%2）无法读取。")
                                  .arg(i + 1)
                                  .arg(file_name_of(e.filepath));
                return std::nullopt;
            }
            clip.frames = std::max<std::int64_t>(1, std::llround(seconds * fps));
        }
        // The plan was made from the files' lengths.
        file_sec.push_back(meta.duration && *meta.duration > 0.0 ? *meta.duration : seconds);
        layout.clips.push_back(clip);
    }
    // File lengths and picture lengths can differ: a 10.04 s file with 10 s of picture, then a 5 s
    // cut, at 25 fps gives 250 + 125 frames, but the plan fills 15.04 s, or 376, so the cut
    // becomes 126.
    std::optional<double> length;
    if (layout.last_is_cut)
        length = planned_plan_sec(plan, file_sec, crossfade, ctx.xfade_sec);
    settle_layout(layout, crossfade, ctx.xfade_sec, length);
    return layout;
}

PlanLayout layout_for_segments(const RenderContext& ctx, const Plan& plan,
                               const RenderTarget& target, bool crossfade) {
    if (auto layout = layout_for_plan(ctx, plan, target, crossfade, nullptr))
        return *layout;
    PlanLayout layout;
    layout.target = target;
    layout.last_is_cut = ends_with_cut(plan);
    for (const PlanEntry& e : plan) {
        const MediaMeta meta = probe_meta(ctx.ffprobe, e.filepath);
        LayoutClip clip;
        clip.path = e.filepath;
        clip.has_audio = meta.has_audio;
        clip.normalize_vf = clip_normalize_vf(meta, target);
        // An unknown duration counts as one second, so the clip still gets a place and the
        // renderer reaches it.
        const double sec =
            e.cut_seconds && !e.use_full ? *e.cut_seconds : meta.duration.value_or(1.0);
        clip.frames = std::max<std::int64_t>(1, std::llround(sec * target.fps));
        layout.clips.push_back(clip);
    }
    // No target length is passed, so a final cut keeps the frames set above.
    settle_layout(layout, crossfade, ctx.xfade_sec);
    return layout;
}

}  // namespace cw
