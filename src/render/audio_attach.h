#pragma once

#include "render/render_context.h"

#include <QString>

namespace cw {

// Replaces the output's sound with `audio_path` (empty: nothing to do); true
// when written or when there was nothing to do.
bool attach_audio_to_output(const RenderContext& ctx, const QString& video_path,
                            const QString& audio_path);

}  // namespace cw
