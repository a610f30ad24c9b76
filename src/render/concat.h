#pragma once

#include "media/probes.h"
#include "render/render_context.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace cw {

// True when clips with these probe results can be joined by stream copy:
// same display and coded size, frame rate, video codec, pixel format, range,
// colour tags and pixel shape, audio presence, and audio codec, sample rate
// and channel count.
bool clips_agree_for_stream_copy(const std::vector<MediaMeta>& metas);

// Joins the clips' pictures by stream copy, frame for frame, with the
// output's sound made in one piece under them.
bool fast_concat(const RenderContext& ctx, const QStringList& files, const QString& outpath);

// Fast concat when the clips agree (`metas` in the order of `files`);
// otherwise logs the switch and renders them with the normalised concat.
bool fast_concat_checked(const RenderContext& ctx, const QStringList& files,
                         const std::vector<MediaMeta>& metas, const QString& outpath);

// Joins the pictures listed in `list_path` (a concat list) by stream copy
// and puts the output's sound `sound`, made exactly as long as their frames,
// under them, copied too.
QStringList concat_copy_command(const RenderContext& ctx, const QString& list_path,
                                const QString& sound, const QString& outpath);

bool transcode_then_concat_with_plan(const RenderContext& ctx, const Plan& plan,
                                     const QString& outpath);

}  // namespace cw
