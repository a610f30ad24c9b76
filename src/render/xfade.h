#pragma once

#include "render/render_context.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace cw {

struct PlanLayout;

// The requested transition length: 0 means the default 0.3, and nothing below
// 0.05.
double xfade_base_sec(double xfade_sec);

// The transition length: the request, shrunk to a third of the shortest
// segment but never below 0.05. With `last_is_cut` the last segment, cut to
// end the output on its target, does not count.
double xfade_transition_sec(double xfade_sec, const std::vector<double>& segment_durations_sec,
                            bool last_is_cut);

// The plan's last clip is cut (the plan fills a target length).
bool ends_with_cut(const Plan& plan);

// The log line announcing the transition length, saying when it was shrunk.
QString xfade_transition_line(double xfade_sec, double transition_sec);

// The crossfades of the segments' pictures: each transition overlaps the
// layout's transition frames and starts on a frame, so the output holds
// exactly the layout's frames.
struct XfadeGraph {
    QString filter;       // the -filter_complex text
    QString video_label;  // the last label, without brackets
};
XfadeGraph build_xfade_graph(const PlanLayout& layout);

// The join of the crossfaded segments into the output, with the run's
// encoder and the output's sound `sound` copied in.
QStringList xfade_join_command(const RenderContext& ctx, const PlanLayout& layout,
                               const QStringList& segments, const XfadeGraph& graph,
                               const QString& sound, const QString& outpath);

bool transcode_then_xfade_with_plan(const RenderContext& ctx, const Plan& plan,
                                    const QString& outpath);

}  // namespace cw
