// The renderers against the real ffmpeg on tiny clips; every result is
// checked on the produced file with ffprobe.
#include "render/renderers.h"
#include "render_rig.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace cw;
using cwtest::ClipRecipe;
using cwtest::mean_volume_db;
using cwtest::RenderRig;

namespace {

// After the compatibility pass the sound ends with the picture: the picture
// runs on to the end of its last frame, the sound within an audio frame.
void expect_sound_spans_picture(const cwtest::Probe& p, double overrun_sec = 0.03) {
    // A failed ASSERT leaves only this helper, not the calling test, so tests that read a duration
    // themselves assert it on their own.
    ASSERT_TRUE(p.video_duration && p.audio_duration);
    EXPECT_GE(*p.audio_duration, *p.video_duration - 0.05);
    // An AAC frame of 1024 samples at 44.1 kHz lasts about 23 ms, so the default of 0.03 lets the
    // sound run one such frame past the picture but not two.
    EXPECT_LE(*p.audio_duration, *p.video_duration + overrun_sec);
}

// Seconds of `frames` frames at `fps`, and a millisecond of rounding.
double frames_sec(int frames, double fps) {
    // Serves as the tolerance of the duration checks: one frame at 30 fps gives 0.0343 s, two at
    // 25 fps give 0.081 s.
    return frames / fps + 1e-3;
}

bool working_files_left(const QString& dir) {
    // Folders count as well as files, so an emptied parts folder that was not removed is still
    // reported. Without NoDotAndDotDot the entries "." and ".." would make the list non-empty for
    // an existing folder.
    return !QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

}  // namespace

TEST(NormalisedConcat, MixedClipsTakeFirstDisplaySizeAndRate) {
    // The output folder's name holds a space and a single quote, which the
    // segment list must escape.
    RenderRig s(QStringLiteral("it's out"));
    const QString src = cwtest::new_temp_dir() + "/clips";
    // The first entry decides the output: a 160x120 picture turned by 90 degrees is shown 120x160,
    // at 25 fps. The others differ in size or rate, and the third is cut to 0.6 s of its one
    // second.
    const Plan plan{
        {cwtest::copy_clip(src + "/rot.mp4", {.rate = "25", .rotate = 90}), true, std::nullopt},
        {cwtest::copy_clip(src + "/small.mp4", {.w = 96, .h = 64}), true, std::nullopt},
        {cwtest::copy_clip(src + "/c3.mp4", {}), false, 0.6},
    };
    ASSERT_TRUE(transcode_then_concat_with_plan(s.ctx, plan, s.out()));

    const cwtest::Probe p = cwtest::probe(s.out());
    EXPECT_EQ(std::pair(p.width, p.height), std::pair(120, 160));  // upright display size
    EXPECT_EQ(p.r_frame_rate, "25/1");
    EXPECT_EQ(p.avg_frame_rate, "25/1");
    // Exactly the planned 2.6 s: every frame once, none added at the joins.
    ASSERT_TRUE(p.video_duration);
    // At 25 fps the entries give 25 + 25 + 15 frames, although the second and third clips are 30
    // fps sources.
    EXPECT_EQ(p.nb_frames, 65);
    EXPECT_NEAR(*p.video_duration, 2.6, 1e-3);
    expect_sound_spans_picture(p);

    // The line at index 5 carries a measured duration, so it is checked by its start and end only
    // and then taken out. The six lines left can be compared word for word, in order.
    QStringList tagged = s.tagged();
    ASSERT_EQ(tagged.size(), 7);
    EXPECT_TRUE(tagged[5].startsWith("[兼容修复] video=")) << tagged[5].toStdString();
    EXPECT_TRUE(tagged[5].endsWith(" fps=25.0"));
    tagged.removeAt(5);
    EXPECT_EQ(tagged, (QStringList{
                          "[规格] 120x160 @ 25.0fps",
                          "[重编码] rot.mp4 → part_001.mp4",
                          "[重编码] small.mp4 → part_002.mp4",
                          "[重编码-裁剪] c3.mp4 → part_003.mp4（0.60s）",
                          "[拼接] 合并统一规格片段…（精确时长）",
                          "[兼容修复] 已应用 CFR+音频补齐。",
                      }))
        << s.log.lines().join('\n').toStdString();
    // The pass keeps the run's quality and writes the renderer's rate.
    const QStringList pass_cmd = s.log.starting_with("CMD> ffmpeg -y -fflags +genpts");
    // Exactly one compatibility pass may run. The assertion also guards the indexing below.
    ASSERT_EQ(pass_cmd.size(), 1);
    EXPECT_TRUE(pass_cmd[0].contains("-preset ultrafast -crf 30 -pix_fmt yuv420p"));
    EXPECT_TRUE(pass_cmd[0].contains("-r 25.0 -vsync cfr"));
    // Only the presence of the -t limit is checked, not its value, which depends on the measured
    // length.
    EXPECT_TRUE(pass_cmd[0].contains("-shortest -t "));
    // Segments, list and sibling are gone.
    EXPECT_FALSE(working_files_left(s.ctx.tmp_work));
    EXPECT_EQ(QDir(s.out_dir).entryList(QDir::Files), QStringList{"output_001.mp4"});
}

// A single segment takes the same road as several: it is encoded, joined and put through the
// compatibility pass, and its working files are removed.
TEST(NormalisedConcat, OneEntryPlan) {
    RenderRig s;
    const QString clip = cwtest::copy_clip(cwtest::new_temp_dir() + "/only one.mp4", {});
    ASSERT_TRUE(transcode_then_concat_with_plan(s.ctx, {{clip, true, std::nullopt}}, s.out()));
    const cwtest::Probe p = cwtest::probe(s.out());
    ASSERT_TRUE(p.video_duration);
    EXPECT_NEAR(*p.video_duration, 1.0, frames_sec(1, 30.0));
    EXPECT_EQ(std::pair(p.width, p.height), std::pair(160, 120));
    expect_sound_spans_picture(p);
    EXPECT_TRUE(s.log.contains("[兼容修复] 已应用 CFR+音频补齐。"));
    EXPECT_FALSE(working_files_left(s.ctx.tmp_work));
}

TEST(NormalisedConcat, MissingFirstClipFallsBackToDefaultTargetAndFails) {
    RenderRig s;
    const Plan plan{{s.out_dir + "/gone.mp4", true, std::nullopt}};
    EXPECT_FALSE(transcode_then_concat_with_plan(s.ctx, plan, s.out()));
    // With no clip to probe, the target becomes 1920x1080 at 30 fps and the failure shows up only
    // when the segment is encoded. Comparing the whole list also proves that no join or
    // compatibility pass follows the failed encode.
    EXPECT_EQ(s.tagged(),
              (QStringList{"[规格] 1920x1080 @ 30.0fps", "[重编码] gone.mp4 → part_001.mp4",
                           "[命令] 执行失败（退出码 1）", "[错误] 重编码失败。"}));
    EXPECT_FALSE(QFile::exists(s.out()));
}

TEST(NormalisedConcat, SoundOfLaterClipsSurvivesASilentFirstClip) {
    // Clips that differ (no sound vs sound, 25 vs 30 fps) are not joined by
    // stream copy even when the fast path was asked for.
    RenderRig s;
    const QString src = cwtest::new_temp_dir();
    const QStringList files{
        cwtest::copy_clip(src + "/mute.mp4", {.rate = "25", .audio = false}),
        cwtest::copy_clip(src + "/tone.mp4", {}),
    };
    // The metas stand in the same order as the files, one for each.
    std::vector<MediaMeta> metas{probe_meta("ffprobe", files[0]), probe_meta("ffprobe", files[1])};
    // The switch to the normalising renderer counts as success: the call returns true and the hint
    // in the log is what tells the two paths apart.
    ASSERT_TRUE(fast_concat_checked(s.ctx, files, metas, s.out()));

    EXPECT_TRUE(
        s.log.contains("[提示] 素材规格不一致，自动从“快速拼接”切换到“兼容拼接（统一规格）”。"));
    EXPECT_TRUE(s.log.contains("[拼接] part_001.mp4 无音频轨，自动补静音轨后再拼接"));
    EXPECT_TRUE(s.log.contains("[兼容修复] 已应用 CFR+音频补齐。"));
    const cwtest::Probe p = cwtest::probe(s.out());
    EXPECT_EQ(p.r_frame_rate, "25/1");
    ASSERT_TRUE(p.video_duration);
    // Two clips of one second each, with a frame of rounding allowed for each clip.
    EXPECT_NEAR(*p.video_duration, 2.0, frames_sec(2, 25.0));
    expect_sound_spans_picture(p);
    // The two windows, 0.2 to 0.8 s and 1.2 to 1.8 s, keep clear of the join at 1.0 s, so a small
    // shift or encoder smear there cannot blur the result.
    EXPECT_LT(mean_volume_db(s.out(), 0.2, 0.6), -80.0);  // the mute clip stays mute
    EXPECT_GT(mean_volume_db(s.out(), 1.2, 0.6), -40.0);  // the tone is where it belongs
    EXPECT_FALSE(working_files_left(s.ctx.tmp_work));
}

TEST(FastConcat, SameFormatClipsJoinByStreamCopy) {
    RenderRig s;
    // Clip paths with spaces and a single quote go into the list unchanged
    // apart from the escape.
    const QString src = cwtest::new_temp_dir() + "/my clips'";
    const QStringList files{cwtest::copy_clip(src + "/a 1.mp4", {}),
                            cwtest::copy_clip(src + "/b'2.mp4", {})};
    std::vector<MediaMeta> metas{probe_meta("ffprobe", files[0]), probe_meta("ffprobe", files[1])};
    // Asserted first because clips that disagree would be re-encoded instead, and the checks on
    // the duration and rate could still pass without the stream copy having been tried.
    ASSERT_TRUE(clips_agree_for_stream_copy(metas));
    ASSERT_TRUE(fast_concat_checked(s.ctx, files, metas, s.out()));

    const cwtest::Probe p = cwtest::probe(s.out());
    ASSERT_TRUE(p.video_duration);
    EXPECT_NEAR(*p.video_duration, 2.0, frames_sec(2, 30.0));
    expect_sound_spans_picture(p);
    EXPECT_EQ(p.r_frame_rate, "30/1");
    // No hint means no switch to the normalising renderer; together with the single concat command
    // below it shows that the fast path made the output.
    EXPECT_EQ(s.log.starting_with("[提示]"), QStringList{});
    EXPECT_EQ(s.log.starting_with("CMD> ffmpeg -y -hide_banner -f concat").size(), 1);
    EXPECT_TRUE(s.log.contains("[兼容修复] 已应用 CFR+音频补齐。"));
    EXPECT_FALSE(working_files_left(s.ctx.tmp_work));
}

TEST(FastConcat, ClipsWithoutSoundGetASilentStereoTrack) {
    RenderRig s;
    const QString src = cwtest::new_temp_dir();
    // Neither clip has sound, so there is no track from which the join could take a format or a
    // length.
    const QStringList files{cwtest::copy_clip(src + "/a.mp4", {.audio = false}),
                            cwtest::copy_clip(src + "/b.mp4", {.audio = false})};
    EXPECT_TRUE(fast_concat(s.ctx, files, s.out()));
    EXPECT_EQ(s.tagged().last(), "[兼容修复] 已应用 CFR+音频补齐。");
    const cwtest::Probe p = cwtest::probe(s.out());
    EXPECT_EQ(p.video_streams, 1);
    EXPECT_EQ(p.audio_streams, 1);
    // Two clips of 30 frames each: adding the silent track must neither drop nor repeat a picture
    // frame.
    EXPECT_EQ(p.nb_frames, 60);
    expect_sound_spans_picture(p);
    EXPECT_LT(mean_volume_db(s.out(), 0.0, 2.0), -80.0);
    EXPECT_EQ(QDir(s.out_dir).entryList(QDir::Files), QStringList{"output_001.mp4"});
    EXPECT_FALSE(working_files_left(s.ctx.tmp_work));
}

TEST(FastConcat, EmptyList) {
    RenderRig s;
    EXPECT_FALSE(fast_concat(s.ctx, {}, s.out()));
    // The full log is compared, not just its tagged lines, so this also shows that no command was
    // started for an empty list.
    EXPECT_EQ(s.log.lines(), QStringList{"[错误] 快速拼接时文件列表为空。"});
}

TEST(CompatPass, AudioIsPaddedOrCutToThePicture) {
    const QString dir = cwtest::new_temp_dir();
    const QString video = cwtest::copy_clip(dir + "/v.mp4", {.audio = false});
    // The picture lasts one second, so 0.4 s of sound has to be padded by 0.6 s and 1.6 s has to
    // lose 0.6 s.
    for (double audio_sec : {0.4, 1.6}) {
        SCOPED_TRACE(audio_sec);
        RenderRig s;
        const QString audio =
            cwtest::make_audio(dir + QStringLiteral("/a%1.m4a").arg(audio_sec), audio_sec);
        // The streams are copied, not encoded, so the file reaches the pass with its sound and
        // picture still of different lengths.
        ASSERT_EQ(cwtest::run("ffmpeg", {"-y", "-v", "error", "-i", video, "-i", audio, "-c",
                                         "copy", s.out()}),
                  0);
        // The pass works on the file in place; its success is read from the log line and from the
        // file probed afterwards.
        apply_post_fix_in_place(s.ctx, s.out(), 30.0);
        EXPECT_TRUE(s.log.contains("[兼容修复] 已应用 CFR+音频补齐。"));
        const cwtest::Probe p = cwtest::probe(s.out());
        ASSERT_TRUE(p.video_duration);
        EXPECT_NEAR(*p.video_duration, 1.0, frames_sec(1, 30.0));
        expect_sound_spans_picture(p);
        // The pass's sibling file must not remain beside the output once the pass is done.
        EXPECT_FALSE(QFile::exists(s.out("output_001.fixed.mp4")));
    }
}

TEST(Xfade, ThreeSegmentsOneWithoutSound) {
    RenderRig s;
    s.ctx.xfade_sec = 0.3;
    const QString src = cwtest::new_temp_dir();
    const Plan plan = cwtest::sound_mute_sound_plan(src);
    ASSERT_TRUE(transcode_then_xfade_with_plan(s.ctx, plan, s.out()));

    // Only the first seven lines are fixed; the log's own tail from index 7 is appended to the
    // expected list, so later lines are accepted as they come. With fewer than seven lines the
    // tail is empty and the comparison fails.
    EXPECT_EQ(s.tagged(), (QStringList{
                               "[规格] 160x120 @ 30.0fps（片段转场）",
                               "[重编码] a.mp4 → part_001.mp4",
                               "[重编码] mute.mp4 → part_002.mp4",
                               "[转场] part_002.mp4 无音频轨，自动补静音轨后再参与淡化转场",
                               "[重编码] c.mp4 → part_003.mp4",
                               "[转场] 片段间淡化 0.30s",
                               "[拼接] 合并统一规格片段…（淡化转场）",
                           } +
                           s.tagged().mid(7)))
        << s.log.lines().join('\n').toStdString();
    EXPECT_TRUE(s.log.contains("[兼容修复] 已应用 CFR+音频补齐。"));
    const cwtest::Probe p = cwtest::probe(s.out());
    ASSERT_TRUE(p.video_duration);
    // Each fade overlaps two neighbours, so three one-second segments with two fades of 0.3 s last
    // 2.4 s, not 3 s.
    EXPECT_NEAR(*p.video_duration, 3.0 - 2 * 0.3, frames_sec(1, 30.0));
    expect_sound_spans_picture(p);
    EXPECT_EQ(p.r_frame_rate, "30/1");
    EXPECT_FALSE(QDir(s.ctx.tmp_work + "/~xfade_parts").exists());
}

TEST(Renderers, StopBeforeSecondSegmentLeavesSegmentsForCleanUp) {
    using Renderer = bool (*)(const RenderContext&, const Plan&, const QString&);
    // Both renderers share this signature, so one loop can hold them to the same stop behaviour;
    // only the name of the parts folder differs.
    const struct {
        Renderer render;
        const char* parts_dir;
    } cases[] = {
        {&transcode_then_concat_with_plan, "~transcoded"},
        {&transcode_then_xfade_with_plan, "~xfade_parts"},
    };
    const QString src = cwtest::new_temp_dir();
    const Plan plan{{cwtest::copy_clip(src + "/a.mp4", {}), true, std::nullopt},
                    {cwtest::copy_clip(src + "/b.mp4", {}), true, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parts_dir);
        // A new rig for each case gives it its own stop event and log; the source clips are only
        // read and can be shared.
        RenderRig s;
        // The stop arrives while the first segment is being encoded; that
        // encode still runs to its end.
        const auto capture = s.log.fn();
        const StopEventPtr stop = s.ctx.stop_evt;
        s.ctx.log = [capture, stop](const QString& line) {
            capture(line);
            if (line.startsWith(QStringLiteral("[重编码]")))
                stop->set();
        };
        EXPECT_FALSE(c.render(s.ctx, plan, s.out()));
        const QString parts = s.ctx.tmp_work + "/" + c.parts_dir;
        // A stopped renderer leaves its finished segment in place, and the missing part_002.mp4
        // shows that the second encode did not begin.
        EXPECT_EQ(QDir(parts).entryList(QDir::Files), QStringList{"part_001.mp4"});
        EXPECT_EQ(s.log.starting_with("[重编码]").size(), 1);
        // A stop makes the renderer return false without logging an error, unlike a failed encode.
        EXPECT_EQ(s.log.starting_with("[错误]"), QStringList{});
        // The one command is the first segment's encode; no join was attempted.
        EXPECT_EQ(s.log.starting_with("CMD> ").size(), 1);
        EXPECT_FALSE(QFile::exists(s.out()));
    }
}

TEST(AudioAttach, LongerAudioIsCutAtThePicturesEnd) {
    RenderRig s;
    // The clip is made at the output's own path, since the attach replaces the sound of an
    // existing output in place.
    const QString video = cwtest::copy_clip(s.out(), {});
    // The name has both Chinese characters and a space, and the two seconds of sound are twice the
    // picture's length.
    const QString audio = cwtest::make_audio(cwtest::new_temp_dir() + "/配乐 长.mp3", 2.0);
    ASSERT_TRUE(attach_audio_to_output(s.ctx, video, audio));

    EXPECT_EQ(s.tagged(), (QStringList{
                              "[音频] 写入选择的音频（替换原音轨，尾部不足自动补静音）：" + audio,
                              "[音频] 已写入选择的音频。",
                          }));
    // ffmpeg was handed the staging copy, never the Chinese name.
    const QString staged = s.ctx.tmp_ascii + "/src_888888.mp3";
    EXPECT_TRUE(QFile::exists(staged));
    // The new sound is made in one encode, then copied in beside the copied
    // picture.
    const QStringList cmds = s.log.starting_with("CMD> ");
    ASSERT_EQ(cmds.size(), 2);
    EXPECT_TRUE(cmds[0].contains("-i " + staged + " -filter_complex")) << cmds[0].toStdString();
    EXPECT_TRUE(cmds[1].contains("-c:v copy -c:a copy")) << cmds[1].toStdString();

    const cwtest::Probe p = cwtest::probe(video);
    ASSERT_TRUE(p.video_duration);
    // The picture sets the length: the second half of the audio is dropped rather than the output
    // being extended to 2 s.
    EXPECT_NEAR(*p.video_duration, 1.0, frames_sec(1, 30.0));
    expect_sound_spans_picture(p);
    EXPECT_EQ(QDir(s.out_dir).entryList(QDir::Files), QStringList{"output_001.mp4"});
}

TEST(AudioAttach, ShorterAudioIsFilledWithSilence) {
    RenderRig s;
    // The output has no sound track of its own, so this also covers adding one where there is
    // nothing to replace.
    const QString video = cwtest::copy_clip(s.out(), {.seconds = 2.0, .audio = false});
    const QString audio = cwtest::make_audio(cwtest::new_temp_dir() + "/short.wav", 0.5);
    ASSERT_TRUE(attach_audio_to_output(s.ctx, video, audio));
    const cwtest::Probe p = cwtest::probe(video);
    ASSERT_TRUE(p.video_duration);
    EXPECT_NEAR(*p.video_duration, 2.0, frames_sec(1, 30.0));
    expect_sound_spans_picture(p);
    // The first window, 0.1 to 0.4 s, lies inside the 0.5 s of sound; the second, 1.0 to 1.9 s,
    // lies wholly in the padding.
    EXPECT_GT(mean_volume_db(video, 0.1, 0.3), -40.0);
    EXPECT_LT(mean_volume_db(video, 1.0, 0.9), -80.0);
    // A plain ASCII path is used as it is.
    EXPECT_FALSE(QFile::exists(s.ctx.tmp_ascii + "/src_888888.wav"));
}

TEST(AudioAttach, FileWithoutSoundLeavesOutputUnchanged) {
    RenderRig s;
    const QString video = cwtest::copy_clip(s.out(), {});
    const QString no_sound =
        cwtest::copy_clip(cwtest::new_temp_dir() + "/picture only.mp4", {.audio = false});
    QFile f(video);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    // The same QFile is opened again below; it has to be closed first, because opening an already
    // open one fails, and the second read then starts at the beginning.
    f.close();

    EXPECT_FALSE(attach_audio_to_output(s.ctx, video, no_sound));
    // No sound can be made of it, so nothing is written.
    EXPECT_EQ(s.tagged(),
              (QStringList{
                  "[音频] 写入选择的音频（替换原音轨，尾部不足自动补静音）：" + no_sound,
                  "[命令] 执行失败（退出码 1）",
                  "[警告] 写入音频失败，已保留原输出文件。",
              }));
    // A successful attach takes two commands, the sound's encode and the copy into the output.
    // Here the first one fails and the second is not run.
    EXPECT_EQ(s.log.starting_with("CMD> ").size(), 1);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared byte for byte, so even a rewrite of the file with equal streams would be noticed.
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(QDir(s.out_dir).entryList(QDir::Files), QStringList{"output_001.mp4"});
}
