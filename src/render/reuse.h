#pragma once

// The reuse strategy: every whole clip of an output is taken from the
// segment cache (encoded into it the first time any output of the batch
// uses it) and joined by stream copy; only the last clip's cut is encoded
// from the source for each output. The output's sound is made in one piece
// under the whole picture (output_sound.h), so the joins add no gap and no
// encoder priming. Without crossfades only: the caller renders crossfaded
// plans another way.

#include "base/plan.h"
#include "render/render_context.h"

#include <QString>

namespace cw {

enum class ReuseOutcome { done, failed, stopped };

struct ReuseResult {
    ReuseOutcome outcome = ReuseOutcome::failed;
    bool audio_replaced = false;  // the replacing audio went into the output
    int pieces_copied = 0;        // pieces taken from the cache as they were
    double encoded_sec = 0.0;     // seconds of picture this output encoded
};

// Renders `plan` into `outpath` (the temporary name of an output in the
// making). `replace_audio` (may be empty) replaces the clips' sound. Logs
// "[复用] 复制 N 段，编码 X.XXs" for a finished output.
ReuseResult reuse_render(const RenderContext& ctx, const Plan& plan, const QString& outpath,
                         const QString& replace_audio);

}  // namespace cw
