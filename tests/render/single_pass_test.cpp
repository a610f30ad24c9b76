// The single pass against the real ffmpeg on tiny clips, and against the
// segment renderers on the same plan.
#include "render/single_pass.h"
#include "render/renderers.h"
#include "render_rig.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

using namespace cw;
using cwtest::ClipRecipe;
using cwtest::mean_volume_db;

namespace {

// A finer quality than the other renderer tests, so that two ways of making
// the same picture can be compared frame by frame. `graph_clips` chooses how
// the single pass decodes: inside its encoder, or (0) in decoder children.
struct Rig : cwtest::RenderRig {
    explicit Rig(int graph_clips = cw::kSinglePassGraphClips)
        : RenderRig(QStringLiteral("out"), 18) {
        ctx.single_pass_graph_clips = graph_clips;
    }
    // The commands a single pass of a few tiny clips runs: the output's
    // sound, the encoder, and in children one picture child.
    static qsizetype commands(int graph_clips) { return graph_clips > 0 ? 2 : 3; }
};

// Both ways of decoding give the same output; each test runs once per way.
class SinglePass : public ::testing::TestWithParam<int> {
  protected:
    int way() const { return GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Ways, SinglePass, ::testing::Values(cw::kSinglePassGraphClips, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param > 0 ? "InEncoder" : "InDecoderChildren");
                         });

constexpr double kAacFrameSec = 1024.0 / 48000.0;
// volumedetect reports digital silence as about -91 dB.
constexpr double kSilenceDb = -80.0;

// The picture has exactly `frames` frames at a constant 30 fps, and the sound
// ends with it.
void expect_exact_output(const QString& file, int frames, int w = 160, int h = 120) {
    const cwtest::Probe p = cwtest::probe(file);
    EXPECT_EQ(p.nb_frames, frames);
    EXPECT_EQ(std::pair(p.width, p.height), std::pair(w, h));
    EXPECT_EQ(p.r_frame_rate, "30/1");
    EXPECT_EQ(p.avg_frame_rate, "30/1");
    ASSERT_TRUE(p.video_duration && p.audio_duration);
    EXPECT_NEAR(*p.video_duration, frames / 30.0, 1e-3);
    EXPECT_NEAR(*p.audio_duration, *p.video_duration, kAacFrameSec);
}

// Processes whose command line names `text` (Linux only; elsewhere none).
int processes_naming(const QString& text) {
    int found = 0;
    const QByteArray needle = text.toUtf8();
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile f("/proc/" + pid + "/cmdline");
        if (pid.toInt() > 0 && f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
            ++found;
    }
    return found;
}

}  // namespace

TEST(SinglePassRules, FrameCountsFollowWhatASegmentHolds) {
    // Measured on segments encoded with "-t": a frame stays when at least
    // half of it lies inside the cut.
    const struct {
        double cut, fps;
        std::int64_t frames;
    } cases[] = {{0.6, 30.0, 18},  {0.61, 30.0, 18}, {0.62, 30.0, 19},           {0.35, 30.0, 11},
                 {0.3, 25.0, 8},   {0.5, 25.0, 13},  {0.65, 30000.0 / 1001, 19}, {2.5, 30.0, 75},
                 {0.0004, 30.0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(cut_frame_count(c.cut, c.fps), c.frames) << c.cut << " @ " << c.fps;

    EXPECT_EQ(transition_frame_count(0.3, 30.0, {45, 36, 30}, false), 9);
    EXPECT_EQ(transition_frame_count(0.3, 30.0, {45, 10, 30}, false), 5);  // half the shortest
    EXPECT_EQ(transition_frame_count(0.3, 30.0, {45, 36, 12}, false), 6);
    // A last clip cut to end on the target only holds its one transition.
    EXPECT_EQ(transition_frame_count(0.3, 30.0, {45, 36, 12}, true), 9);
    EXPECT_EQ(transition_frame_count(0.3, 30.0, {45, 36, 7}, true), 7);
    EXPECT_EQ(samples_for_frames(111, 30.0), 177600);

    // The encoder decodes a few clips itself, as long as their decoders'
    // frames stay within the same number of 1080p frames.
    const auto layout = [](std::vector<std::int64_t> pixels) {
        PlanLayout l;
        for (std::int64_t p : pixels)
            l.clips.push_back({QStringLiteral("c.mp4"), 30, true, p});
        return l;
    };
    const std::int64_t hd = 1920 * 1080, uhd = 3840 * 2160;
    EXPECT_TRUE(decode_in_encoder(layout({hd, hd, hd}), 6));
    EXPECT_TRUE(decode_in_encoder(layout(std::vector<std::int64_t>(6, hd)), 6));
    EXPECT_FALSE(decode_in_encoder(layout(std::vector<std::int64_t>(7, 640 * 360)), 6));
    EXPECT_TRUE(decode_in_encoder(layout({uhd, hd}), 6));
    EXPECT_FALSE(decode_in_encoder(layout({uhd, uhd}), 6));
    EXPECT_FALSE(decode_in_encoder(layout({hd}), 0));

    // xfade's "fade": the outgoing picture alone at the first frame, an even
    // mix half way.
    const unsigned char a[2] = {200, 0}, b[2] = {100, 255};
    unsigned char out[2];
    blend_frame(a, b, out, 2, 0, 4);
    EXPECT_EQ(out[0], 200);
    EXPECT_EQ(out[1], 0);
    blend_frame(a, b, out, 2, 2, 4);
    EXPECT_EQ(out[0], 150);
    EXPECT_EQ(out[1], 128);
}

TEST(SinglePassRules, LongPlansAreSharedOutAmongChildrenWithBoundedCommands) {
    const auto layout = [](std::size_t n, std::int64_t pixels, int path_chars = 20) {
        PlanLayout l;
        l.target = {320, 240, 30.0};
        for (std::size_t i = 0; i < n; ++i)
            l.clips.push_back({QString(path_chars, u'c') + QString::number(i), 15, true, pixels});
        return l;
    };
    const auto counts = [](const std::vector<ClipRange>& batches) {
        std::vector<std::size_t> c;
        std::size_t next = 0;
        for (const ClipRange& b : batches) {
            EXPECT_EQ(b.first, next);  // in order, none left out
            next = b.first + b.count;
            c.push_back(b.count);
        }
        return c;
    };
    const std::int64_t hd = 1920 * 1080, qvga = 320 * 240, uhd = 3840 * 2160;
    // A picture child holds up to one 1080p frame's worth of clips.
    EXPECT_EQ(counts(picture_batches(layout(3, hd))), (std::vector<std::size_t>{1, 1, 1}));
    EXPECT_EQ(counts(picture_batches(layout(180, qvga))),
              (std::vector<std::size_t>{27, 27, 27, 27, 27, 27, 18}));
    EXPECT_EQ(counts(picture_batches(layout(40, 160 * 120))), (std::vector<std::size_t>{32, 8}));
    EXPECT_EQ(counts(picture_batches(layout(2, uhd))), (std::vector<std::size_t>{1, 1}));
    // Sound children only count clips and command length.
    EXPECT_EQ(counts(sound_batches(layout(70, hd))), (std::vector<std::size_t>{32, 32, 6}));

    // However many clips and however long their paths, no command passes the
    // 32,767 characters Windows takes.
    RenderContext ctx;
    ctx.ffmpeg = QString(200, u'f');
    const PlanLayout many = layout(800, qvga, 1000);
    const auto chars = [](const QStringList& cmd) { return cmd.join(u' ').size(); };
    std::size_t covered = 0;
    for (const ClipRange& b : picture_batches(many)) {
        EXPECT_LT(chars(single_pass_decoder_command(ctx, many, b, QString(300, u'p'))), 32767);
        covered += b.count;
    }
    for (const ClipRange& b : sound_batches(many))
        EXPECT_LT(chars(sound_piece_command(ctx, many, b, QString(300, u's'))), 32767);
    EXPECT_EQ(covered, 800u);
    EXPECT_LT(chars(single_pass_encoder_command(ctx, many, QString(300, u'p'), QString(300, u's'),
                                                QString(300, u'o'))),
              4000);
}

TEST(SinglePassRules, FramesRouteAndSoundMix) {
    EXPECT_EQ(frames_route(Platform::Posix, false), FramesRoute::NamedPipe);
    EXPECT_EQ(frames_route(Platform::Posix, true), FramesRoute::EncoderInput);
    EXPECT_EQ(frames_route(Platform::Windows, false), FramesRoute::EncoderInput);
    EXPECT_EQ(frames_route(Platform::Windows, true), FramesRoute::EncoderInput);

    // acrossfade's triangular curves over 4 sample frames of stereo: the
    // outgoing sound weighs 3/4, 2/4, 1/4, 0; the incoming 0, 1/4, 2/4, 3/4.
    const std::vector<float> out_going(8, 1.0f), in_coming(8, -1.0f);
    std::vector<float> mixed(8);
    blend_sound(out_going.data(), in_coming.data(), mixed.data(), 8, 2, 0, 4);
    EXPECT_EQ(mixed,
              (std::vector<float>{0.75f, 0.75f, 0.25f, 0.25f, -0.25f, -0.25f, -0.75f, -0.75f}));
    // The same mix from the middle of the transition.
    std::vector<float> half(4);
    blend_sound(out_going.data(), in_coming.data(), half.data(), 4, 2, 2, 4);
    EXPECT_EQ(half, (std::vector<float>{-0.25f, -0.25f, -0.75f, -0.75f}));
}

TEST_P(SinglePass, SamePictureAsTheNormalisedConcat) {
    // Silent clips: the stream-copy join of the normalised concat then adds no
    // frames at the joins, so both outputs can be compared frame by frame.
    const QString src = cwtest::new_temp_dir();
    const Plan plan{
        {cwtest::copy_clip(src + "/a.mp4", {.w = 160, .h = 120, .seconds = 1.5, .audio = false}),
         true, std::nullopt},
        {cwtest::copy_clip(src + "/rot.mp4",
                           {.w = 96, .h = 64, .rate = "25", .audio = false, .rotate = 90}),
         true, std::nullopt},
        {cwtest::copy_clip(src + "/c.mp4", {.w = 120, .h = 120, .rate = "24", .audio = false}),
         false, 0.62},
    };
    Rig single(way()), segments;
    ASSERT_EQ(single_pass_render(single.ctx, plan, single.out(), {}, false).outcome,
              SinglePassOutcome::done)
        << single.log.lines().join('\n').toStdString();
    ASSERT_TRUE(transcode_then_concat_with_plan(segments.ctx, plan, segments.out()));

    // 45 + 30 (1 s at 25 fps made 30 fps) + 19 (0.62 s)
    expect_exact_output(single.out(), 94);
    EXPECT_EQ(cwtest::probe(segments.out()).nb_frames, 94);
    EXPECT_GE(cwtest::average_psnr(single.out(), segments.out()), 35.0);
    EXPECT_LT(mean_volume_db(single.out(), 0.0, 3.0), kSilenceDb);

    EXPECT_EQ(single.tagged(), QStringList{"[单次编码] 3 段，统一为 160x120 @ 30.0fps"});
    EXPECT_EQ(single.log.starting_with("CMD> ").size(), Rig::commands(way()));
    EXPECT_EQ(single.files(), QStringList{"output_001.mp4"});
    EXPECT_TRUE(QDir(single.ctx.tmp_work).isEmpty());
    ASSERT_FALSE(single.progress.empty());
    EXPECT_DOUBLE_EQ(single.progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(single.progress.begin(), single.progress.end()));
}

TEST_P(SinglePass, ASilentClipKeepsTheSoundOfTheOthersInPlace) {
    Rig s(way());
    const QString src = cwtest::new_temp_dir();
    const Plan plan = cwtest::sound_mute_sound_plan(src);
    ASSERT_EQ(single_pass_render(s.ctx, plan, s.out(), {}, false).outcome, SinglePassOutcome::done);
    expect_exact_output(s.out(), 90);
    const cwtest::Probe p = cwtest::probe(s.out());
    EXPECT_EQ(p.audio_streams, 1);
    EXPECT_GT(mean_volume_db(s.out(), 0.1, 0.8), -40.0);
    EXPECT_LT(mean_volume_db(s.out(), 1.1, 0.8), kSilenceDb);
    EXPECT_GT(mean_volume_db(s.out(), 2.1, 0.8), -40.0);
}

TEST_P(SinglePass, CrossfadesMatchTheCrossfadeRenderer) {
    const QString src = cwtest::new_temp_dir();
    const Plan plan = cwtest::sound_mute_sound_plan(src, 1.5);
    Rig single(way()), segments;
    ASSERT_EQ(single_pass_render(single.ctx, plan, single.out(), {}, true).outcome,
              SinglePassOutcome::done);
    ASSERT_TRUE(transcode_then_xfade_with_plan(segments.ctx, plan, segments.out()));

    // 45 + 30 + 30 frames, two overlaps of 0.3 s (9 frames).
    expect_exact_output(single.out(), 87);
    EXPECT_EQ(cwtest::probe(segments.out()).nb_frames, 87);
    EXPECT_GE(cwtest::average_psnr(single.out(), segments.out()), 35.0);
    EXPECT_EQ(single.tagged(), (QStringList{"[单次编码] 3 段，统一为 160x120 @ 30.0fps",
                                            "[转场] 片段间淡化 0.30s"}));
}

TEST_P(SinglePass, ChosenAudioReplacesTheSoundPaddedOrCut) {
    const QString src = cwtest::new_temp_dir();
    const Plan plan{{cwtest::copy_clip(src + "/a.mp4", {}), true, std::nullopt},
                    {cwtest::copy_clip(src + "/b.mp4", {}), false, 0.5}};
    for (const double audio_sec : {0.7, 3.0}) {
        SCOPED_TRACE(audio_sec);
        Rig s(way());
        // A name that needs a staging copy.
        const QString audio =
            cwtest::make_audio(src + QStringLiteral("/配乐 %1.m4a").arg(audio_sec), audio_sec);
        const SinglePassOutput r =
            render_single_pass_or_fallback(s.ctx, plan, s.out(), audio, false);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.audio_written);
        expect_exact_output(s.out(), 45);
        // The sine of the chosen audio is there; after its end only silence.
        EXPECT_GT(mean_volume_db(s.out(), 0.1, 0.5), -40.0);
        if (audio_sec < 1.5) {
            EXPECT_LT(mean_volume_db(s.out(), 0.8, 0.6), kSilenceDb);
        }
        EXPECT_TRUE(
            s.log.contains("[音频] 写入选择的音频（替换原音轨，尾部不足自动补静音）：" + audio));
        EXPECT_TRUE(s.log.contains("[音频] 已写入选择的音频。"));
        // Nothing is made of the clips' own sound.
        EXPECT_EQ(s.log.starting_with("CMD> ").size(), Rig::commands(way()));
    }
}

TEST(SinglePassFailure, FallsBackToTheSegmentRenderers) {
    const QString src = cwtest::new_temp_dir();
    const QString a = cwtest::copy_clip(src + "/a.mp4", {});
    const QString bad = src + "/bad.mp4";
    cwtest::write_file(bad, QByteArray("not a video at all"));
    // An ffmpeg that fails every command that decodes pictures for the single
    // pass (the one-command encode and the picture children), which the real
    // one does not do on a good clip.
    const QString fake = src + "/ffmpeg-no-pipes";
    cwtest::write_file(fake,
                       "#!/bin/sh\ncase \"$*\" in *\"[0:v:0]\"*libx264*|*-loglevel*rawvideo*) "
                       "echo 'pipe refused' >&2; exit 1;; esac\nexec ffmpeg \"$@\"\n");
    QFile::setPermissions(fake, QFile::permissions(fake) | QFileDevice::ExeOwner);

    {
        SCOPED_TRACE("the encoder cannot decode the clips itself, its children can");
        const QString no_graph = src + "/ffmpeg-no-graph";
        cwtest::write_file(no_graph,
                           "#!/bin/sh\ncase \"$*\" in *\"[0:v:0]\"*libx264*) echo 'graph refused' "
                           ">&2; exit 1;; esac\nexec ffmpeg \"$@\"\n");
        QFile::setPermissions(no_graph, QFile::permissions(no_graph) | QFileDevice::ExeOwner);
        Rig s;
        s.ctx.ffmpeg = no_graph;
        const Plan plan{{a, true, std::nullopt}, {a, false, 0.5}};
        EXPECT_TRUE(render_single_pass_or_fallback(s.ctx, plan, s.out(), {}, false).ok);
        // No fallback line: the single pass made the output, after saying
        // why it tried again.
        EXPECT_EQ(s.tagged(),
                  (QStringList{"[单次编码] 2 段，统一为 160x120 @ 30.0fps",
                               "[单次编码] 一条命令未能完成（编码失败（退出码 1）：graph "
                               "refused），改为逐段解码重试。"}));
        // The refused command, then the sound, the encoder and one picture
        // child.
        EXPECT_EQ(s.log.starting_with("CMD> ").size(), 1 + 3);
        expect_exact_output(s.out(), 45);
        EXPECT_EQ(s.files(), QStringList{"output_001.mp4"});
        EXPECT_TRUE(std::is_sorted(s.progress.begin(), s.progress.end()));
    }
    {
        SCOPED_TRACE("the single pass fails, the segments succeed");
        Rig s;
        s.ctx.ffmpeg = fake;
        const Plan plan{{a, true, std::nullopt}, {a, false, 0.5}};
        const SinglePassOutput r = render_single_pass_or_fallback(s.ctx, plan, s.out(), {}, false);
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(r.audio_written);
        const QStringList tagged = s.tagged();
        ASSERT_GE(tagged.size(), 4);
        EXPECT_EQ(tagged[2], "[单次编码] 失败，改用分段重编码。第 1 段（a.mp4）无法解码。");
        EXPECT_EQ(tagged[3], "[规格] 160x120 @ 30.0fps");
        EXPECT_TRUE(s.log.contains("pipe refused"));
        EXPECT_EQ(s.files(), QStringList{"output_001.mp4"});
        const cwtest::Probe p = cwtest::probe(s.out());
        ASSERT_TRUE(p.video_duration);
        EXPECT_NEAR(*p.video_duration, 1.5, 0.05);
    }
    {
        SCOPED_TRACE("an unreadable clip fails both");
        Rig s;
        const Plan plan{{a, true, std::nullopt}, {bad, true, std::nullopt}};
        EXPECT_FALSE(render_single_pass_or_fallback(s.ctx, plan, s.out(), {}, false).ok);
        EXPECT_TRUE(
            s.log.contains("[单次编码] 失败，改用分段重编码。第 2 段（bad.mp4）无法读取。"));
        EXPECT_TRUE(s.log.contains("[错误] 重编码失败。"));
        EXPECT_FALSE(QFile::exists(s.out()));
    }
}

TEST_P(SinglePass, StopEndsEveryChildAndLeavesNoPartialFile) {
    Rig s(way());
    const QString src = cwtest::new_temp_dir();
    const QString a = cwtest::copy_clip(src + "/a.mp4", {.seconds = 2.0});
    const Plan plan{{a, true, std::nullopt}, {a, true, std::nullopt}, {a, true, std::nullopt}};
    // Stop once the second clip is being decoded.
    const StopEventPtr stop = s.ctx.stop_evt;
    s.ctx.render_progress = [stop](double f) {
        if (f > 0.4)
            stop->set();
    };
    const SinglePassOutput r = render_single_pass_or_fallback(s.ctx, plan, s.out(), {}, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(s.tagged(), QStringList{"[单次编码] 3 段，统一为 160x120 @ 30.0fps"});
    EXPECT_EQ(s.files(), QStringList{});
    EXPECT_TRUE(QDir(s.ctx.tmp_work).isEmpty());
#ifdef Q_OS_LINUX
    EXPECT_EQ(processes_naming(s.out_dir), 0);
    EXPECT_EQ(processes_naming(a), 0);
#endif
}

TEST(SinglePassInputs, EveryKindGivesAnExactOutputEitherWay) {
    // Each kind of clip first (it sets the size), then an ordinary clip with
    // 44.1 kHz mono sound.
    const QString src = cwtest::new_temp_dir();
    const QString plain = cwtest::copy_clip(src + "/plain.mp4", {});
    auto make = [&](const QString& name, const QStringList& encode) {
        const QString path = src + "/" + name;
        QStringList args{
            "-y", "-hide_banner", "-loglevel", "error",
            "-f", "lavfi",        "-i",        "testsrc2=size=161x121:rate=30:duration=1",
            "-f", "lavfi",        "-i",        "sine=frequency=440:sample_rate=48000:duration=1"};
        QString out;
        EXPECT_EQ(cwtest::run("ffmpeg", args + encode + QStringList{"-shortest", path}, &out), 0)
            << out.toStdString();
        return path;
    };
    // Every kind gives 160x120 and 60 frames unless it says otherwise.
    struct Case {
        const char* name;
        QString clip;
        std::optional<double> cut = std::nullopt;
        int w = 160, h = 120, frames = 60;
    };
    const Case cases[] = {
        {"rotated", cwtest::copy_clip(src + "/rot.mp4", {.rotate = 90}), std::nullopt, 120, 160},
        // A gap of 0.3 s after frame 15; cut at 1.2 s.
        {"variable frame rate",
         make("vfr.mp4", {"-vf", "crop=160:120,setpts='PTS+if(gte(N,15),0.3/TB,0)'", "-fps_mode",
                          "vfr", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}),
         1.2, 160, 120, 66},
        {"odd size", make("odd.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"})},
        {"10-bit", make("ten.mp4", {"-vf", "crop=160:120", "-c:v", "libx264", "-preset",
                                    "ultrafast", "-pix_fmt", "yuv420p10le", "-c:a", "aac"})},
        {"HEVC in Matroska",
         make("hevc.mkv", {"-vf", "crop=160:120", "-c:v", "libx265", "-preset", "ultrafast",
                           "-x265-params", "log-level=error", "-c:a", "aac", "-ac", "1"})},
        {"VP9 and Opus in WebM",
         make("vp9.webm", {"-vf", "crop=160:120", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                           "-cpu-used", "8", "-c:a", "libopus"})},
    };
    for (const auto& c : cases) {
        for (const int way : {cw::kSinglePassGraphClips, 0}) {
            SCOPED_TRACE(std::string(c.name) + (way > 0 ? ", in the encoder" : ", in children"));
            Rig s(way);
            const Plan plan{{c.clip, !c.cut, c.cut}, {plain, true, std::nullopt}};
            ASSERT_EQ(single_pass_render(s.ctx, plan, s.out(), {}, false).outcome,
                      SinglePassOutcome::done)
                << s.log.lines().join('\n').toStdString();
            expect_exact_output(s.out(), c.frames, c.w, c.h);
            // Both clips' sound is there.
            EXPECT_GT(mean_volume_db(s.out(), 0.1, 0.6), -40.0);
            EXPECT_GT(mean_volume_db(s.out(), c.frames / 30.0 - 0.8, 0.6), -40.0);
        }
    }
}

namespace {

// An ffmpeg that runs the real one, except that the single pass's encoder of
// a long plan (the command that reads raw frames of a given size) first runs
// `encoder_prelude` in the shell.
QString wrapped_ffmpeg(const QString& dir, const QString& encoder_prelude) {
    const QString path = dir + "/ffmpeg-wrapped";
    cwtest::write_file(path,
                       QStringLiteral("#!/bin/sh\n"
                                      "case \"$*\" in *\"-pix_fmt yuv420p -s \"*) %1 ;; esac\n"
                                      "exec ffmpeg \"$@\"\n")
                           .arg(encoder_prelude)
                           .toUtf8());
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

// A plan of `n` whole copies of `clip`.
Plan repeated(const QString& clip, int n) {
    return Plan(std::size_t(n), PlanEntry{clip, true, std::nullopt});
}

// Where the sound turns audible, in seconds from the start of the picture:
// a sound stream that starts late counts as silence until it starts.
double sound_onset_sec(const QString& file) {
    QString text;
    cwtest::run("ffmpeg",
                {"-hide_banner", "-i", file, "-vn", "-af",
                 "aresample=async=1:first_pts=0,silencedetect=n=-40dB:d=0.05", "-f", "null", "-"},
                &text);
    const auto m = QRegularExpression(QStringLiteral("silence_end: ([0-9.]+)")).match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

}  // namespace

TEST(SinglePassChildren, AnEncoderThatLogsMegabytesWhileFedNeverStallsTheRun) {
    // The encoder's log is read while it is fed, so a chatty encoder cannot
    // fill its pipe and wait for ever. A stall ends the render after a minute
    // and fails the test instead of hanging it.
    const QString src = cwtest::new_temp_dir();
    const QString clip = cwtest::copy_clip(src + "/a.mp4", {.seconds = 2.0});
    for (const bool crossfade : {false, true}) {
        SCOPED_TRACE(crossfade ? "frames through this program" : "frames through a named pipe");
        Rig s(0);
        s.ctx.ffmpeg = wrapped_ffmpeg(src, "set -- -debug_ts -loglevel debug \"$@\"");
        std::mutex m;
        std::condition_variable cv;
        bool finished = false;
        std::thread watchdog([&] {
            std::unique_lock lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished; }))
                s.ctx.stop_evt->end_now();
        });
        const SinglePassResult r =
            single_pass_render(s.ctx, repeated(clip, 16), s.out(), {}, crossfade);
        {
            std::lock_guard lock(m);
            finished = true;
        }
        cv.notify_one();
        watchdog.join();
        ASSERT_EQ(r.outcome, SinglePassOutcome::done) << r.reason.toStdString();
        qsizetype logged = 0;
        for (const QString& line : s.log.lines())
            logged += line.toUtf8().size() + 1;
        EXPECT_GT(logged, 1 << 20);
        expect_exact_output(s.out(), crossfade ? 960 - 15 * 9 : 960);
    }
}

TEST(SinglePassChildren, AnEncoderThatDiesMidFeedIsBlamedNotTheClip) {
    // The encoder may write only a few kilobytes, as on a full disk: its
    // write fails with "File too large" (the signal is ignored) part way
    // through the plan.
    const QString src = cwtest::new_temp_dir();
    const QString clip = cwtest::copy_clip(src + "/a.mp4", {.w = 320, .h = 240, .seconds = 2.0});
    for (const bool crossfade : {false, true}) {
        SCOPED_TRACE(crossfade ? "frames through this program" : "frames through a named pipe");
        Rig s(0);
        s.ctx.ffmpeg = wrapped_ffmpeg(src, "trap '' XFSZ; ulimit -f 64");
        const SinglePassResult r =
            single_pass_render(s.ctx, repeated(clip, 8), s.out(), {}, crossfade);
        EXPECT_EQ(r.outcome, SinglePassOutcome::failed);
        EXPECT_TRUE(r.reason.startsWith("编码器提前退出（退出码 ") ||
                    r.reason.startsWith("编码失败（退出码 "))
            << r.reason.toStdString();
        EXPECT_TRUE(r.reason.contains("File too large")) << r.reason.toStdString();
        EXPECT_FALSE(r.reason.contains("无法解码")) << r.reason.toStdString();
        EXPECT_FALSE(QFile::exists(s.out()));
        EXPECT_TRUE(QDir(s.ctx.tmp_work).isEmpty());
    }
}

TEST_P(SinglePass, SoundThatStartsAfterThePictureKeepsItsPlace) {
    // The sound of the second clip starts about half a second after its
    // picture, as in clips cut by stream copy; the output keeps that.
    const QString src = cwtest::new_temp_dir();
    const Plan plan{{cwtest::copy_clip(src + "/mute.mp4", {.audio = false}), true, std::nullopt},
                    {cwtest::copy_clip(src + "/late.mp4", {.seconds = 2.0, .audio_start = 0.5}),
                     true, std::nullopt}};
    Rig single(way());
    ASSERT_EQ(single_pass_render(single.ctx, plan, single.out(), {}, false).outcome,
              SinglePassOutcome::done);
    expect_exact_output(single.out(), 90);
    const double late = sound_onset_sec(plan[1].filepath);
    EXPECT_NEAR(late, 0.5, 0.03);
    EXPECT_NEAR(sound_onset_sec(single.out()) - 1.0, late, kAacFrameSec);
}

TEST(SinglePassInputs, APortraitPhoneClipAmongLandscapeOnesIsOneEncode) {
    // A phone clip stored landscape and shown upright, an odd aspect and two
    // plain clips: every picture is brought to square pixels in the graph,
    // so the one command joins them.
    const QString src = cwtest::new_temp_dir();
    const Plan plan{
        {cwtest::copy_clip(src + "/a.mp4", {.w = 320, .h = 180}), true, std::nullopt},
        {cwtest::copy_clip(src + "/phone.mp4", {.w = 320, .h = 180, .rotate = 90}), true,
         std::nullopt},
        {cwtest::copy_clip(src + "/square.mp4", {.w = 200, .h = 200}), true, std::nullopt},
        {cwtest::copy_clip(src + "/b.mp4", {.w = 320, .h = 180}), true, std::nullopt},
    };
    Rig s;
    ASSERT_EQ(single_pass_render(s.ctx, plan, s.out(), {}, false).outcome, SinglePassOutcome::done)
        << s.log.lines().join('\n').toStdString();
    expect_exact_output(s.out(), 120, 320, 180);
    EXPECT_EQ(s.tagged(), QStringList{"[单次编码] 4 段，统一为 320x180 @ 30.0fps"});
    // The sound, then the picture in one command.
    EXPECT_EQ(s.log.starting_with("CMD> ").size(), Rig::commands(kSinglePassGraphClips));
}
