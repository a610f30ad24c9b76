#pragma once

// The reuse strategy: every whole clip of an output is taken from the
// segment cache (encoded into it the first time any output of the batch
// uses it) and joined by stream copy; only the last clip's cut is encoded
// from the source for each output. With crossfades a cached clip is split at
// key frames where its transitions start and end; its parts between them
// are copied, and each transition is encoded from the two sources. The
// output's sound is made in one piece under the whole picture
// (output_sound.h), so the joins add no gap and no encoder priming.

#include "base/plan.h"
#include "render/render_context.h"

#include <QString>

namespace cw {

enum class ReuseOutcome { done, failed, stopped };

struct ReuseResult {
    ReuseOutcome outcome = ReuseOutcome::failed;
    bool audio_replaced = false;  // the replacing audio went into the output
    int pieces_copied = 0;        // clips taken from the cache as they were
    double encoded_sec = 0.0;     // seconds of picture this output encoded
};

// Renders `plan` into `outpath` (the temporary name of an output in the
// making). `replace_audio` (may be empty) replaces the clips' sound;
// `crossfade` crossfades the clips by ctx.xfade_sec. Logs
// "[复用] 复制 N 段，编码 X.XXs" for a finished output.
ReuseResult reuse_render(const RenderContext& ctx, const Plan& plan, const QString& outpath,
                         const QString& replace_audio, bool crossfade = false);

}  // namespace cw
