#pragma once

#include "media/probes.h"
#include "render/render_context.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

namespace cw {

// A file operation of a renderer that failed where nothing can carry on (a
// concat list that cannot be written, an output that cannot be replaced). The
// message is the text to show the user.
class RenderFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ---- Compatibility pass -------------------------------------------------

// Constant frame rate, audio padded or cut to the video's length, index in
// front. Returns ffmpeg's exit code.
int post_fix_apad_cfr(const QString& ffmpeg_path, const QString& ffprobe_path,
                      const QString& infile, const QString& outfile, const QString& preset,
                      double fps_hint, int crf, const LogFn& log_cb);

// The rate the pass writes: the hint when it lies in 15..60, else the measured
// rate when it lies in 1..60, else 30.0.
double choose_post_fix_rate(double measured_fps, double fps_hint);

// Runs the pass into "{stem}.fixed.mp4" and puts it in the output's place; the
// output stays as it was when the pass fails. False when the pass failed while
// a stop was requested: the output is then not to be used.
bool apply_post_fix_in_place(const RenderContext& ctx, const QString& outpath, double fps_hint);

// ---- Files ----------------------------------------------------------------

// "output_001.mp4" + ".fixed.mp4" -> "output_001.fixed.mp4"; a name without an
// extension gets the suffix appended.
QString sibling_with_suffix(const QString& path, const QString& suffix);

// Puts `from` in place of `to` with one rename that overwrites the target, so
// the output name never points at nothing; falls back to copying the content
// and deleting `from`. Throws RenderFileError when the copy fails too.
void replace_file(const QString& from, const QString& to);

// Concat list: "file '{path}'" per line, UTF-8, LF, "\" written as "/",
// a single quote written as '\''. Throws RenderFileError when it cannot be
// written.
void write_concat_list(const QString& list_path, const QStringList& paths);

// ---- Normalised segments ----------------------------------------------------

QString build_normalize_vf(int tgt_w, int tgt_h, double tgt_fps);

// Size and rate every segment of a normalised render is made to: the first
// clip's display size and nominal rate, 1920x1080 and 30.0 where unknown.
struct RenderTarget {
    int w = 1920;
    int h = 1080;
    double fps = 30.0;
};
RenderTarget render_target_from_meta(const MediaMeta& meta);

// The ffmpeg command that encodes one plan entry into a normalised segment.
QStringList segment_encode_command(const RenderContext& ctx, const PlanEntry& entry,
                                   const QString& vf, const QString& segment_path);

// Logs the "[重编码]"/"[重编码-裁剪]" line and runs the segment encode.
// Returns the exit code.
int encode_segment(const RenderContext& ctx, const PlanEntry& entry, const QString& vf,
                   const QString& segment_path);

// Gives a segment without sound a silent stereo track (video copied) by way
// of "{stem}.with_audio.mp4".
enum class SilentTrackResult { added, encode_failed, rename_failed };
SilentTrackResult add_silent_track(const RenderContext& ctx, const QString& segment_path);

// ---- Concat ------------------------------------------------------------------

// True when clips with these probe results can be joined by stream copy:
// same display and coded size, frame rate, video codec, audio presence, and
// audio codec, sample rate and channel count.
bool clips_agree_for_stream_copy(const std::vector<MediaMeta>& metas);

// Joins the files by stream copy.
bool fast_concat(const RenderContext& ctx, const QStringList& files, const QString& outpath);

// Fast concat when the clips agree (`metas` in the order of `files`);
// otherwise logs the switch and renders them with the normalised concat.
bool fast_concat_checked(const RenderContext& ctx, const QStringList& files,
                         const std::vector<MediaMeta>& metas, const QString& outpath);

bool transcode_then_concat_with_plan(const RenderContext& ctx, const Plan& plan,
                                     const QString& outpath);

// ---- Crossfade ---------------------------------------------------------------

// A segment's length for the transition arithmetic: its video duration, else
// its audio duration, else the entry's cut length, else 1.0.
double xfade_segment_duration_sec(double video_sec, double audio_sec, const PlanEntry& entry);

// The transition length: the request (0 meaning 0.3, at least 0.05), shrunk to
// a third of the shortest segment but never below 0.05.
double xfade_transition_sec(double xfade_sec, const std::vector<double>& segment_durations_sec);

// The log line announcing the transition length, saying when it was shrunk.
QString xfade_transition_line(double xfade_sec, double transition_sec);

struct XfadeGraph {
    QString filter;       // the -filter_complex text
    QString video_label;  // the last labels, without brackets
    QString audio_label;
};
XfadeGraph build_xfade_graph(const std::vector<double>& segment_durations_sec,
                             double transition_sec);

bool transcode_then_xfade_with_plan(const RenderContext& ctx, const Plan& plan,
                                    const QString& outpath);

// ---- Audio attach --------------------------------------------------------------

// Replaces the output's sound with `audio_path` (empty: nothing to do); true
// when written or when there was nothing to do.
bool attach_audio_to_output(const RenderContext& ctx, const QString& video_path,
                            const QString& audio_path);

}  // namespace cw
