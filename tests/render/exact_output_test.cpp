// Every strategy against the real ffmpeg on clips whose frames carry their
// clip and frame number and whose sound clicks at known frames: each output
// frame is the right source frame, once, and each click lies under its frame
// within one audio frame, after ten joins, whatever the clips' sound is.
#include "media/probe_cache.h"
#include "render/concat.h"
#include "render/renderers.h"
#include "render/reuse.h"
#include "render/single_pass.h"
#include "render_rig.h"
#include "support/fixtures.h"
#include "support/stamped_media.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>

using namespace cw;
using cwtest::RenderRig;
using cwtest::Stamp;
using cwtest::StampedClip;

namespace {

constexpr double kAudioFrameSec = 1024.0 / 48000.0;

// A rig whose encodes are fine enough for the stamps and patches to be read
// back, whichever way the picture is made.
struct ExactRig : RenderRig {
    ExactRig() : RenderRig(QStringLiteral("out"), 12) {}
};

// The clips of one test process, made once: `name` in a folder of their own,
// registered as clips with the probe cache as a run registers its library,
// so that the renders after the first find their probes there.
QString stamped(const QString& name, const StampedClip& clip) {
    static std::mutex m;
    static std::map<QString, QString> made;
    static const QString dir = cwtest::new_temp_dir(QStringLiteral("stamped"));
    std::lock_guard lock(m);
    const auto it = made.find(name);
    if (it != made.end())
        return it->second;
    const QString path = cwtest::make_stamped_clip(dir + "/" + name, clip);
    register_clip_path(path, path);
    return made[name] = path;
}

struct Clip {
    QString name;
    StampedClip made;
};

// Ten joins of clips whose sound is of every kind: its codec and rate, as
// long as the picture, shorter, longer, starting later, or none.
std::vector<Clip> mixed_clips() {
    const auto clip = [](int id, const char* codec, int rate, double start, double extra,
                         const char* ext) {
        StampedClip c;
        c.id = id;
        c.audio_codec = QString::fromLatin1(codec);
        c.sample_rate = rate;
        c.audio_start = start;
        c.audio_extra = extra;
        if (c.audio_codec.isEmpty())
            c.clicks = {};
        return Clip{QStringLiteral("mixed_%1.%2").arg(id).arg(ext), c};
    };
    return {
        clip(1, "aac", 48000, 0.0, 0.0, "mp4"),     clip(2, "libmp3lame", 44100, 0.0, -0.3, "mp4"),
        clip(3, "libopus", 48000, 0.0, 0.3, "mkv"), clip(4, "ac3", 48000, 0.28, 0.0, "mp4"),
        clip(5, "flac", 44100, 0.0, 0.0, "mkv"),    clip(6, "pcm_s16le", 44100, 0.0, 0.2, "mov"),
        clip(7, "", 48000, 0.0, 0.0, "mp4"),        clip(8, "aac", 48000, 0.0, -0.2, "mp4"),
        clip(9, "aac", 48000, 0.1, 0.2, "mp4"),     clip(10, "libmp3lame", 48000, 0.0, 0.0, "mp4"),
        clip(11, "aac", 48000, 0.0, 0.3, "mp4"),
    };
}

// Clips a stream copy can join, the same codecs throughout, with sound as
// long as the picture, shorter, later and longer: ten joins of four clips.
std::vector<Clip> copyable_clips() {
    const std::vector<Clip> mixed = mixed_clips();
    std::vector<Clip> clips;
    for (int i = 0; i < 11; ++i)
        clips.push_back(mixed[std::size_t(std::array{0, 7, 8, 10}[std::size_t(i % 4)])]);
    return clips;
}

Plan plan_of(const std::vector<Clip>& clips) {
    Plan plan;
    for (const Clip& c : clips)
        plan.push_back({stamped(c.name, c.made), true, std::nullopt});
    return plan;
}

// The stamps an output of whole clips holds; a crossfade's frames mix two
// stamps and may read as anything.
std::vector<std::optional<Stamp>> expected_stamps(const std::vector<Clip>& clips, int overlap) {
    std::vector<std::optional<Stamp>> out;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const int frames = clips[i].made.frames;
        for (int f = 0; f < frames; ++f) {
            const bool mixed_in = i > 0 && f < overlap;
            const bool mixed_out = i + 1 < clips.size() && f >= frames - overlap;
            if (mixed_out)
                continue;  // the next clip's first frames stand for these
            out.push_back(mixed_in ? std::nullopt
                                   : std::optional<Stamp>(Stamp{clips[i].made.id, f}));
        }
    }
    return out;
}

void expect_frames(const QString& out, const std::vector<Clip>& clips, int overlap) {
    const std::vector<Stamp> got = cwtest::read_stamps(out);
    const std::vector<std::optional<Stamp>> want = expected_stamps(clips, overlap);
    ASSERT_EQ(got.size(), want.size()) << cwtest::stamps_text(got);
    for (std::size_t j = 0; j < want.size(); ++j) {
        if (want[j]) {
            ASSERT_EQ(got[j], *want[j]) << "frame " << j << ": " << cwtest::stamps_text(got);
        }
    }
}

// The offset of the clip's own clicks from their frames, as a player plays
// the clip itself (an Opus track in Matroska, for one, starts a few
// milliseconds off); each measured once.
std::optional<double> own_offset(const Clip& c) {
    static std::mutex m;
    static std::map<QString, std::optional<double>> known;
    std::lock_guard lock(m);
    const auto it = known.find(c.name);
    if (it != known.end())
        return it->second;
    return known[c.name] = cwtest::own_click_offset(stamped(c.name, c.made), c.made);
}

// Each click lies as far from its frame as it does in its own clip, within
// one audio frame, and the sound ends with the picture.
void expect_sound_in_place(const QString& out, const std::vector<Clip>& clips, int overlap) {
    std::vector<StampedClip> made_clips;
    for (const Clip& c : clips)
        made_clips.push_back(c.made);
    const auto offsets = cwtest::click_offsets(out, made_clips, 30.0, overlap);
    std::size_t k = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const Clip& c = clips[i];
        const std::optional<double> own = own_offset(c);
        for (int f : c.made.clicks) {
            SCOPED_TRACE(QStringLiteral("clip %1 (%2), frame %3")
                             .arg(i + 1)
                             .arg(c.name)
                             .arg(f)
                             .toStdString());
            ASSERT_TRUE(offsets[k].has_value() && own.has_value());
            EXPECT_LE(std::abs(*offsets[k] - *own), kAudioFrameSec)
                << *offsets[k] << " against its own " << *own;
            ++k;
        }
    }
    const cwtest::Probe p = cwtest::probe(out);
    ASSERT_TRUE(p.video_duration && p.audio_duration);
    EXPECT_NEAR(*p.audio_duration, *p.video_duration, kAudioFrameSec);
}

using Render = std::function<bool(const RenderContext&, const Plan&, const QString&)>;

Render single_pass_way(int graph_clips, bool crossfade) {
    return [=](const RenderContext& run_ctx, const Plan& plan, const QString& out) {
        RenderContext ctx = run_ctx;
        ctx.single_pass_graph_clips = graph_clips;
        return single_pass_render(ctx, plan, out, {}, crossfade).outcome == SinglePassOutcome::done;
    };
}

// The reuse strategy with a cache of its own, empty at first.
Render reuse_way(bool crossfade = false) {
    return [=](const RenderContext& run_ctx, const Plan& plan, const QString& out) {
        RenderContext ctx = run_ctx;
        ctx.reuse_cache_dir = cwtest::new_temp_dir(QStringLiteral("reuse-cache"));
        return reuse_render(ctx, plan, out, {}, crossfade).outcome == ReuseOutcome::done;
    };
}

}  // namespace

TEST(ExactOutput, EveryStrategyKeepsEveryFrameOnceAndTheSoundUnderIt) {
    const struct {
        const char* strategy;
        Render render;
        std::vector<Clip> clips;
        int overlap;  // frames of each crossfade: 0.3 s at 30 fps
    } cases[] = {
        {"normalised", &transcode_then_concat_with_plan, mixed_clips(), 0},
        {"normalised with crossfades", &transcode_then_xfade_with_plan, mixed_clips(), 9},
        {"single pass in one command", single_pass_way(16, false), mixed_clips(), 0},
        {"single pass in children", single_pass_way(0, false), mixed_clips(), 0},
        {"single pass in one command with crossfades", single_pass_way(16, true), mixed_clips(), 9},
        {"single pass in children with crossfades", single_pass_way(0, true), mixed_clips(), 9},
        {"reuse", reuse_way(), mixed_clips(), 0},
        // Clips that come again within the output come from the cache.
        {"reuse of repeated clips", reuse_way(), copyable_clips(), 0},
        {"reuse with crossfades", reuse_way(true), mixed_clips(), 9},
        {"fast",
         [](const RenderContext& ctx, const Plan& plan, const QString& out) {
             QStringList files;
             for (const PlanEntry& e : plan)
                 files << e.filepath;
             return fast_concat(ctx, files, out);
         },
         copyable_clips(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strategy);
        ExactRig s;
        ASSERT_TRUE(c.render(s.ctx, plan_of(c.clips), s.out()))
            << s.log.lines().join('\n').toStdString();
        expect_frames(s.out(), c.clips, c.overlap);
        expect_sound_in_place(s.out(), c.clips, c.overlap);
        EXPECT_EQ(s.files(), QStringList{"output_001.mp4"});
    }
}

TEST(ExactOutput, ALibraryWithoutSoundGetsASilentStereoTrackInEveryStrategy) {
    const QString src = cwtest::new_temp_dir();
    const Plan plan{{cwtest::copy_clip(src + "/a.mp4", {.audio = false}), true, std::nullopt},
                    {cwtest::copy_clip(src + "/b.mp4", {.audio = false}), true, std::nullopt},
                    {cwtest::copy_clip(src + "/c.mp4", {.audio = false}), false, 0.5}};
    const struct {
        const char* strategy;
        Render render;
        int frames;
    } cases[] = {
        {"normalised", &transcode_then_concat_with_plan, 75},
        {"normalised with crossfades", &transcode_then_xfade_with_plan, 75 - 2 * 9},
        {"single pass", single_pass_way(kSinglePassGraphClips, false), 75},
        {"single pass in children with crossfades", single_pass_way(0, true), 75 - 2 * 9},
        {"reuse", reuse_way(), 75},
        {"fast",
         [](const RenderContext& ctx, const Plan& p, const QString& out) {
             return fast_concat(ctx, {p[0].filepath, p[1].filepath}, out);
         },
         60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strategy);
        ExactRig s;
        ASSERT_TRUE(c.render(s.ctx, plan, s.out())) << s.log.lines().join('\n').toStdString();
        const cwtest::Probe p = cwtest::probe(s.out());
        EXPECT_EQ(p.nb_frames, c.frames);
        EXPECT_EQ(p.audio_streams, 1);
        ASSERT_TRUE(p.video_duration && p.audio_duration);
        EXPECT_NEAR(*p.audio_duration, *p.video_duration, kAudioFrameSec);
        EXPECT_LT(cwtest::mean_volume_db(s.out(), 0.0, 3.0), -80.0);
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                "stream=channels", "-of", "default=nw=1:nk=1", s.out()});
        probe.waitForFinished(-1);
        EXPECT_EQ(probe.readAllStandardOutput().trimmed(), "2");
    }
}

TEST(ExactOutput, CrossfadedOutputsLastTheirTargetToTheFrame) {
    // Whole clips of 2 s at 25 fps and a last clip cut to end on the target,
    // as the planner makes them: a 0.3 s crossfade is 7.5 frames, a 0.5 s one
    // 12.5; each overlap takes whole frames, and the cut gives back what
    // they took, so a 20 s song is never cut short.
    const QString src = cwtest::new_temp_dir();
    const QString whole =
        cwtest::copy_clip(src + "/whole.mp4", {.w = 64, .h = 48, .rate = "25", .seconds = 2.0});
    const QString longer =
        cwtest::copy_clip(src + "/long.mp4", {.w = 64, .h = 48, .rate = "25", .seconds = 4.0});
    const struct {
        const char* strategy;
        Render render;
        double xfade_sec;
        int whole_clips;
        double target_sec;
    } cases[] = {
        {"normalised with crossfades", &transcode_then_xfade_with_plan, 0.3, 10, 20.0},
        {"single pass in one command", single_pass_way(16, true), 0.5, 6, 12.0},
        {"single pass in children", single_pass_way(0, true), 0.3, 10, 20.0},
        {"reuse", reuse_way(true), 0.3, 10, 20.0},
    };
    // The planner counts a whole clip as long as its file.
    const double whole_sec = probe_meta("ffprobe", whole).duration.value_or(0.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.strategy) + ", " + std::to_string(c.target_sec) + " s");
        Plan plan(std::size_t(c.whole_clips), PlanEntry{whole, true, std::nullopt});
        const double cut = c.target_sec - c.whole_clips * whole_sec + c.whole_clips * c.xfade_sec;
        plan.push_back({longer, false, cut});
        ExactRig rig;
        rig.ctx.xfade_sec = c.xfade_sec;
        ASSERT_TRUE(c.render(rig.ctx, plan, rig.out()));
        const cwtest::Probe p = cwtest::probe(rig.out());
        EXPECT_EQ(p.nb_frames, int(c.target_sec * 25));
        ASSERT_TRUE(p.video_duration && p.audio_duration);
        EXPECT_NEAR(*p.video_duration, c.target_sec, 1e-3);
        EXPECT_NEAR(*p.audio_duration, c.target_sec, kAudioFrameSec);
    }
}
