// Even loudness measured on the encoded outputs: clips of different levels
// and music that needs a large raise all come out within a unit of the
// target, their true peak at most -1 dBTP, whichever strategy made them.
#include "media/loudness.h"
#include "render/concat.h"
#include "render/renderers.h"
#include "render/reuse.h"
#include "render/single_pass.h"
#include "render_rig.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace cw;
using cwtest::RenderRig;

namespace {

constexpr double kTarget = -14.0;

// Music whose peaks stand far above its loudness (about -27 LUFS, peaks
// near -13 dBFS): the raise to the target drives the limiter hard, which
// takes loudness away.
QString make_music(const QString& path) {
    QString out;
    EXPECT_EQ(cwtest::run("ffmpeg",
                          {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                           "aevalsrc='0.25*(0.01*sin(2*PI*330*t)+0.9*sin(2*PI*1000*t)*"
                           "exp(-30*mod(t,0.2)))':s=44100:d=6",
                           "-c:a", "libmp3lame", "-b:a", "192k", path},
                          &out),
              0)
        << out.toStdString();
    return path;
}

// A context whose files have the gains a run gives them: each brought to the
// target from its measure.
void give_gains(RenderContext& ctx, const QStringList& files) {
    ctx.limit_true_peak = true;
    ctx.loudness_target_lufs = kTarget;
    for (const QString& f : files) {
        const auto m = measure_loudness(ctx.ffmpeg, f);
        ASSERT_TRUE(m) << f.toStdString();
        ctx.gain_db.insert(f, kTarget - m->integrated_lufs);
    }
}

}  // namespace

TEST(OutputLoudness, ClipsAndMusicHoldTheTargetAndTheCeilingInTheFile) {
    const QString src = cwtest::new_temp_dir(QStringLiteral("loudness"));
    // A quiet, an ordinary and a loud clip.
    const QStringList clips{
        cwtest::copy_clip(src + "/quiet.mp4", {.seconds = 2.0, .sound_db = -12}),
        cwtest::copy_clip(src + "/plain.mp4", {.seconds = 2.0}),
        cwtest::copy_clip(src + "/loud.mp4", {.seconds = 2.0, .sound_db = 9})};
    const QString music = make_music(src + "/music.mp3");
    Plan plan;
    for (const QString& c : clips)
        plan.push_back({c, true, std::nullopt});
    using Render = std::function<bool(const RenderContext&, const QString&)>;
    const struct {
        const char* what;
        Render render;
    } cases[] = {
        {"normalised",
         [&](const RenderContext& ctx, const QString& out) {
             return transcode_then_concat_with_plan(ctx, plan, out);
         }},
        {"single pass",
         [&](const RenderContext& ctx, const QString& out) {
             return single_pass_render(ctx, plan, out, {}, true).outcome == SinglePassOutcome::done;
         }},
        {"fast", [&](const RenderContext& ctx,
                     const QString& out) { return fast_concat(ctx, clips, out); }},
        {"normalised, music written in",
         [&](const RenderContext& ctx, const QString& out) {
             return transcode_then_concat_with_plan(ctx, plan, out) &&
                    attach_audio_to_output(ctx, out, music);
         }},
        {"reuse, crossfaded",
         [&](const RenderContext& run_ctx, const QString& out) {
             RenderContext ctx = run_ctx;
             ctx.reuse_cache_dir = cwtest::new_temp_dir(QStringLiteral("reuse-cache"));
             return reuse_render(ctx, plan, out, {}, true).outcome == ReuseOutcome::done;
         }},
        {"reuse, music in its place",
         [&](const RenderContext& run_ctx, const QString& out) {
             RenderContext ctx = run_ctx;
             ctx.reuse_cache_dir = cwtest::new_temp_dir(QStringLiteral("reuse-cache"));
             const ReuseResult r = reuse_render(ctx, plan, out, music);
             return r.outcome == ReuseOutcome::done && r.audio_replaced;
         }},
        {"single pass, music in its place",
         [&](const RenderContext& ctx, const QString& out) {
             return single_pass_render(ctx, plan, out, music, false).outcome ==
                    SinglePassOutcome::done;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RenderRig s;
        give_gains(s.ctx, clips + QStringList{music});
        ASSERT_TRUE(c.render(s.ctx, s.out())) << s.log.lines().join('\n').toStdString();
        const auto m = measure_loudness(s.ctx.ffmpeg, s.out());
        ASSERT_TRUE(m);
        EXPECT_NEAR(m->integrated_lufs, kTarget, 1.0);
        EXPECT_LE(m->true_peak_dbtp, -1.0);
    }
}
