#pragma once

#include "base/plan.h"
#include "render/render_context.h"
#include "render/single_pass_layout.h"

#include <QString>

namespace cw {

// The single pass encodes every frame of an output once. The output's sound
// is made first, in one piece (output_sound.h), and the encoder copies it
// in. A plan of a few clips is one ffmpeg command for the picture: the
// encoder decodes, normalises and joins the clips itself, which costs no more
// than a hand-written command would. A longer plan would hold one open
// decoder per clip, so there the clips are decoded and normalised by
// children, a few clips each, one child after another, and their raw frames
// go into one encoder. Memory then stays the same however many clips the
// plan has, and no command grows with it.

enum class SinglePassOutcome { done, failed, stopped };

struct SinglePassResult {
    SinglePassOutcome outcome = SinglePassOutcome::failed;
    QString reason;               // why it failed, for the log
    bool audio_replaced = false;  // the replacing audio went into the output
};

// Renders the plan in one pass into `outpath`, the temporary name of an output
// in the making; nothing is left there when the pass does not finish. When an
// encoder that decodes the clips itself fails, the decoder children try once
// more before the pass counts as failed: they get past what only the one
// command trips on, and they name a clip that cannot be decoded. A stop ends
// the running commands at once: the one encode is the whole output.
// `replace_audio` (may be empty) is the audio that replaces the clips' sound.
SinglePassResult single_pass_render(const RenderContext& ctx, const Plan& plan,
                                    const QString& outpath, const QString& replace_audio,
                                    bool crossfade);

struct SinglePassOutput {
    bool ok = false;
    bool audio_written = false;  // the replacing audio is already in the output
};

// The single pass, and when it fails (not when stopped) the normalised concat
// or the crossfade renderer instead, after saying why.
SinglePassOutput render_single_pass_or_fallback(const RenderContext& ctx, const Plan& plan,
                                                const QString& outpath,
                                                const QString& replace_audio, bool crossfade);

}  // namespace cw
