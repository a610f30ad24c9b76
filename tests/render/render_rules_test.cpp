// Rules of the renderers that need no ffmpeg: list files, filter texts,
// argument lists and the arithmetic of rates and transitions.
#include "render/final_output.h"
#include "render/plan_layout.h"
#include "render/renderers.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <unistd.h>

using namespace cw;

namespace {

// A failed open is recorded as a non-fatal failure and the read still goes on, so the caller then
// compares against an empty array; the path in the message shows which file was at fault.
QByteArray read_all(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Takes the list by value so that it can sort its own copy. Sorting makes the comparison
// independent of the order a folder is listed in, and one joined string prints readably when a
// check fails.
std::string text_of(QStringList lines) {
    lines.sort();
    return lines.join(u'\n').toStdString();
}

// Enough for the functions that only build texts and argument lists: no working folders, log or
// stop event are set, so a test that needs one adds it, as the audio test does with its log. The
// preset and the 21 come back in the expected encoding command.
RenderContext plain_ctx() {
    RenderContext ctx;
    ctx.ffmpeg = QStringLiteral("ffmpeg");
    ctx.ffprobe = QStringLiteral("ffprobe");
    ctx.preset = QStringLiteral("veryfast");
    ctx.crf = 21;
    return ctx;
}

}  // namespace

TEST(ConcatList, EscapesQuotesAndWritesForwardSlashesWithLf) {
    const QString list = cwtest::new_temp_dir() + "/list.txt";
    write_concat_list(
        list, {QStringLiteral("D:\\out\\~merge_work\\~transcoded\\part_001.mp4"),
               QStringLiteral("/tmp/it's here/片段 1.mp4"), QStringLiteral("/plain/a''b.mp4")});
    // Inside single quotes nothing can be escaped, so each quote in a name closes the quoting,
    // adds an escaped quote and opens it again. Two in a row, as in a''b, therefore give that
    // group of four characters twice. Comparing bytes also pins the UTF-8 encoding and the bare LF
    // line ends.
    const QByteArray expected = QStringLiteral(
                                    "file 'D:/out/~merge_work/~transcoded/part_001.mp4'\n"
                                    "file '/tmp/it'\\''s here/片段 1.mp4'\n"
                                    "file '/plain/a'\\'''\\''b.mp4'\n")
                                    .toUtf8();
    EXPECT_EQ(read_all(list), expected);

    // Rewriting replaces the old content.
    write_concat_list(list, {QStringLiteral("/x.mp4")});
    // The second list is shorter than the first, so a write that did not truncate would leave the
    // tail of the old entries behind and fail here.
    EXPECT_EQ(read_all(list), QByteArray("file '/x.mp4'\n"));
}

// The parent folder does not exist and is not made on the way: the failure has to reach the caller
// as RenderFileError, not end in a render that reads no list.
TEST(ConcatList, UnwritableListEscapesAsError) {
    const QString list = cwtest::new_temp_dir() + "/missing/list.txt";
    EXPECT_THROW(write_concat_list(list, {QStringLiteral("/a.mp4")}), RenderFileError);
}

TEST(Files, SiblingWithSuffix) {
    // The suffix takes the place of what follows the last dot of the file name, whatever its case,
    // so song.remix.mp4 keeps its "remix". A dot in a folder name does not count, with either kind
    // of slash: /o.dir/noext has the suffix appended.
    const std::pair<const char*, const char*> cases[] = {
        {"/o/output_001.mp4", "/o/output_001.fixed.mp4"},
        {"/o/song.remix.mp4", "/o/song.remix.fixed.mp4"},
        {"/o/noext", "/o/noext.fixed.mp4"},
        {"/o.dir/noext", "/o.dir/noext.fixed.mp4"},
        {"C:\\o.d\\clip.MOV", "C:\\o.d\\clip.fixed.mp4"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(sibling_with_suffix(in, ".fixed.mp4"), out) << in;
}

TEST(Files, ReplaceFileOverwritesTarget) {
    const QString dir = cwtest::new_temp_dir();
    cwtest::write_file(dir + "/out.mp4", "old");
    cwtest::write_file(dir + "/out.fixed.mp4", "new");
    // The source is moved, not copied: the target holds the new bytes and the source name is gone
    // afterwards. The order of arguments is source, then target.
    replace_file(dir + "/out.fixed.mp4", dir + "/out.mp4");
    EXPECT_EQ(read_all(dir + "/out.mp4"), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(dir + "/out.fixed.mp4"));
}

TEST(Files, HostIdsOfContainersFromOneImageDiffer) {
    // Pods made from one image share the machine id; their host names and
    // boot ids tell them apart.
    const QByteArray image_id = "0123456789abcdef0123456789abcdef";
    // The baseline for the comparisons below, each of which changes one input and keeps the other
    // two. The last one repeats all three, since an id that varied between calls could not be
    // matched against names written earlier.
    const QString a = host_id_of(image_id, QStringLiteral("render-0"), "boot-a");
    EXPECT_EQ(a.size(), 8);
    EXPECT_NE(a, host_id_of(image_id, QStringLiteral("render-1"), "boot-a"));
    EXPECT_NE(a, host_id_of(image_id, QStringLiteral("render-0"), "boot-b"));
    EXPECT_EQ(a, host_id_of(image_id, QStringLiteral("render-0"), "boot-a"));
    // A machine without a machine id is still named.
    EXPECT_EQ(host_id_of({}, QStringLiteral("h"), {}).size(), 8);
}

TEST(Files, PendingOutputIsPublishedOnlyUnderAFreeName) {
    const QString dir = cwtest::new_temp_dir();
    const qint64 pid = QCoreApplication::applicationPid();
    {
        // The inner block matters: its end destroys the pending output, so the check after it
        // shows that a published file outlives the object that wrote it.
        PendingOutput pending(dir + "/output_001.mp4");
        // Hidden, in the same folder, and this process's.
        EXPECT_EQ(QFileInfo(pending.path()).path(), dir);
        // The name carries the host id and the process id, which is what partial_owner reads back
        // below and what the removal of stale outputs goes by. What follows the second dash is
        // left open here.
        EXPECT_TRUE(
            QFileInfo(pending.path())
                .fileName()
                .startsWith(QStringLiteral(".partial-%1-%2-").arg(this_host_id()).arg(pid)));
        EXPECT_EQ(partial_owner(QFileInfo(pending.path()).fileName()),
                  (PartialOwner{this_host_id(), pid}));
        // Two outputs at once never share a temporary name.
        EXPECT_NE(PendingOutput(dir + "/output_001.mp4").path(), pending.path());
        // The pending output only supplies a path; whoever renders has to create the file there
        // before publishing.
        cwtest::write_file(pending.path(), "video");
        cwtest::write_file(dir + "/taken.mp4", "the user's");
        // A refused name costs nothing: the existing file keeps its content and the temporary one
        // stays in place, so the same object can be published under another name two lines further
        // on.
        EXPECT_EQ(pending.publish(dir + "/taken.mp4"), PendingOutput::Result::name_taken);
        EXPECT_EQ(read_all(dir + "/taken.mp4"), QByteArray("the user's"));
        EXPECT_EQ(pending.publish(dir + "/output_001.mp4"), PendingOutput::Result::published);
    }
    EXPECT_EQ(read_all(dir + "/output_001.mp4"), QByteArray("video"));
    {
        // Not published: the temporary file and its intermediates go.
        PendingOutput pending(dir + "/output_002.mp4");
        // Nothing calls publish in this block, so the cleanup has to come from the destructor. It
        // must cover the ".fixed.mp4" sibling as well, which a later step of the render may have
        // left next to the temporary file.
        cwtest::write_file(pending.path(), "half");
        cwtest::write_file(sibling_with_suffix(pending.path(), ".fixed.mp4"), "half");
    }
    // Temporary names start with a dot, so without QDir::Hidden a leftover would not be listed and
    // the check would pass wrongly.
    EXPECT_EQ(text_of(QDir(dir).entryList(QDir::Files | QDir::Hidden)),
              "output_001.mp4\ntaken.mp4");
}

TEST(Files, StaleOutputsOfDeadRunsAreRemovedAndNothingElse) {
    const struct {
        // An owner of nullopt means that the name is not recognised as a temporary output, so it
        // must not be removed. An empty host with a process id means that the name is recognised
        // but does not say which machine wrote it.
        const char* name;
        std::optional<PartialOwner> owner;
    } names[] = {
        {".partial-0a1b2c3d-123-1.mp4", PartialOwner{"0a1b2c3d", 123}},
        {".partial-0a1b2c3d-77-12.fixed.mp4", PartialOwner{"0a1b2c3d", 77}},
        {".partial-0a1b2c3d-9-2.with_audio.mp4", PartialOwner{"0a1b2c3d", 9}},
        // Older versions: without the machine, or with the output's stem.
        {".partial-123-1.mp4", PartialOwner{"", 123}},
        {".output_001.partial-123.mp4", PartialOwner{"", 123}},
        {".song 1.partial-77.fixed.mp4", PartialOwner{"", 77}},
        {"output_001.partial-123.mp4", std::nullopt},
        {".partial-12.mp4", std::nullopt},
        {".partial-0a1b2c3d-12-1.mov", std::nullopt},
        {".partial-0A1B2C3D-12-1.mp4", std::nullopt},
        {".a.partial-.mp4", std::nullopt},
    };
    for (const auto& c : names)
        EXPECT_EQ(partial_owner(QString::fromUtf8(c.name)), c.owner) << c.name;

    // Whatever the final name, the temporary one is short: a name that fits
    // the file system fits while it is being written.
    const QString temp =
        partial_path_for("/v/" + QString(250, u'长') + ".mp4", this_host_id(), 4194304, 12345);
    // The final name has 254 characters, and none of them reach the temporary name: only the host
    // id, the process id, the counter and the extension do. The folder is kept, so that publishing
    // stays within one folder.
    EXPECT_EQ(QFileInfo(temp).fileName(),
              QStringLiteral(".partial-%1-4194304-12345.mp4").arg(this_host_id()));
    EXPECT_EQ(QFileInfo(temp).path(), "/v");
    EXPECT_EQ(this_host_id().size(), 8);

    const QString dir = cwtest::new_temp_dir();
    // A process id far above any in use stands for a run that was killed;
    // another machine's names are never this machine's to remove.
    const QString host = this_host_id();
    // Picks an id that differs from this machine's even if this machine's own happens to be all
    // zeros.
    const QString other_host = host == "00000000" ? "11111111" : "00000000";
    // The parent process stands for another run that is still going: the name is this host's, but
    // its process is alive, so the file must stay.
    const QString alive = QStringLiteral(".partial-%1-%2-1.mp4").arg(host).arg(qint64(getppid()));
    const QString elsewhere = QStringLiteral(".partial-%1-999999999-4.mp4").arg(other_host);
    // The first three names are to be removed and the other eight are to stay. The third names no
    // machine, so it is judged by its process id alone; "elsewhere" has the same dead process id
    // but another host, which is enough to keep it.
    for (const QString& name : {QStringLiteral(".partial-%1-999999999-4.mp4").arg(host),
                                QStringLiteral(".partial-%1-999999999-4.fixed.mp4").arg(host),
                                QStringLiteral(".x.partial-999999999.mp4"), alive, elsewhere,
                                QStringLiteral("output_001.mp4"), QStringLiteral("holiday.mp4"),
                                QStringLiteral("holiday.fixed.mp4"), QStringLiteral("song.mp4"),
                                QStringLiteral("song.with_audio.mp4"), QStringLiteral("keep.txt")})
        cwtest::write_file(dir + u'/' + name, "x");
    QStringList removed = remove_stale_outputs(dir);
    removed.sort();
    // The expected text must be written in sorted order because text_of sorts the actual names:
    // ".fixed.mp4" comes before ".mp4" after the same stem, and ".partial" before ".x".
    EXPECT_EQ(text_of(removed),
              QStringLiteral(".partial-%1-999999999-4.fixed.mp4\n.partial-%1-999999999-4.mp4\n"
                             ".x.partial-999999999.mp4")
                  .arg(host)
                  .toStdString());
    // The user's own files stay, whatever their names look like.
    QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QStringList expected{alive,      elsewhere,        "holiday.fixed.mp4", "holiday.mp4",
                         "keep.txt", "output_001.mp4", "song.mp4",          "song.with_audio.mp4"};
    // The place of the two names that hold a host id depends on the machine, so the expected list
    // is sorted at run time too.
    expected.sort();
    EXPECT_EQ(text_of(left), text_of(expected));
}

TEST(CompatPass, RateChoicePrefersHintThenMeasured) {
    // The cases fix the order of choice: a usable hint first, then a usable measured rate, then
    // 30. Hints of 15 and 60 are still taken while 10 and 120 are not; measured rates of 1 and 60
    // are taken while 0.5 and 75 are not. So 75 with a hint of 10 falls through both and gives 30.
    const struct {
        double measured, hint, rate;
    } cases[] = {
        {29.84, 30.0, 30.0},  // a stream-copy join measures low; the hint wins
        {30000.0 / 1001.0, 0.0, 30000.0 / 1001.0},
        {-1.0, 25.0, 25.0},
        {-1.0, 120.0, 30.0},
        {-1.0, 10.0, 30.0},
        {75.0, 25.0, 25.0},
        {75.0, 10.0, 30.0},
        {60.0, 10.0, 60.0},
        {1.0, 0.0, 1.0},
        {0.5, 0.0, 30.0},
        {-1.0, 15.0, 15.0},
        {-1.0, 60.0, 60.0},
    };
    // Exact comparison of doubles works because the result is one of the inputs or the constant
    // 30, with no arithmetic in between.
    for (const auto& c : cases)
        EXPECT_EQ(choose_post_fix_rate(c.measured, c.hint), c.rate)
            << c.measured << " / " << c.hint;
}

TEST(Segments, NormaliseFilterAndTarget) {
    // The scale must come before the pad: it shrinks the picture to fit inside 1080x1920 with its
    // shape kept, and pad, which cannot make a picture smaller, then centres it on black.
    EXPECT_EQ(build_normalize_vf(1080, 1920, 29.97),
              "scale=1080:1920:force_original_aspect_ratio=decrease,"
              "pad=1080:1920:(ow-iw)/2:(oh-ih)/2:color=black,fps=29.97");

    // The src sizes are as coded and w and h as shown after the rotation. The target has to follow
    // the shown size, or an upright clip would be rendered into a lying frame.
    MediaMeta rotated;
    rotated.src_w = 1920;
    rotated.src_h = 1080;
    rotated.rotation = 90;
    rotated.w = 1080;
    rotated.h = 1920;
    rotated.fps = 23.976;
    const RenderTarget r = render_target_from_meta(rotated);
    EXPECT_EQ(std::tuple(r.w, r.h, r.fps), std::tuple(1080, 1920, 23.976));

    // Each value falls back on its own: the missing width becomes 1920 while the known height of
    // 720 is kept, and a rate of zero becomes 30.
    MediaMeta zeros;
    zeros.w = 0;
    zeros.h = 720;
    zeros.fps = 0.0;
    const RenderTarget z = render_target_from_meta(zeros);
    EXPECT_EQ(std::tuple(z.w, z.h, z.fps), std::tuple(1920, 720, 30.0));

    const RenderTarget e = render_target_from_meta(MediaMeta{});
    EXPECT_EQ(std::tuple(e.w, e.h, e.fps), std::tuple(1920, 1080, 30.0));

    // The encoder takes only even sizes: odd ones are rounded down.
    MediaMeta odd;
    odd.w = odd.src_w = 321;
    odd.h = odd.src_h = 241;
    const RenderTarget o = render_target_from_meta(odd);
    EXPECT_EQ(std::tuple(o.w, o.h), std::tuple(320, 240));

    // Non-square pixels give the size they are shown at, in square ones.
    MediaMeta sar;
    sar.w = sar.src_w = 352;
    sar.h = sar.src_h = 240;
    sar.sample_aspect = std::pair(10, 11);
    // 352 columns at 10/11 of a square pixel's width are shown as 352 * 10 / 11 = 320 columns; the
    // height does not change.
    const RenderTarget q = render_target_from_meta(sar);
    EXPECT_EQ(std::tuple(q.w, q.h), std::tuple(320, 240));
}

TEST(Segments, EachClipIsFittedByItsShownShapeFromItsOwnColours) {
    // The two targets lie on either side of the choice of output matrix: the small one is written
    // as bt601, the HD one as bt709.
    const RenderTarget sd{320, 240, 30.0};
    const RenderTarget hd{1280, 720, 25.0};
    // Builds an unrotated yuv420p clip whose coded and shown sizes agree; `change` runs last, so a
    // case can override any of these.
    const auto meta = [](int w, int h, auto change) {
        MediaMeta m;
        m.w = m.src_w = w;
        m.h = m.src_h = h;
        m.pix_fmt = QStringLiteral("yuv420p");
        change(m);
        return m;
    };
    const auto none = [](MediaMeta&) {};
    // Only the scale part differs between cases, so `scale` holds just that; the loop adds the
    // common tail. Sizes are worked out to fit inside the target: 1920x1080 into 320x240 is
    // divided by 6 and gives 320x180, with the remaining 60 rows left to the pad.
    const struct {
        const char* what;
        MediaMeta clip;
        RenderTarget target;
        QString scale;
    } cases[] = {
        {"same shape, untagged small", meta(320, 240, none), sd,
         "scale=320:240:in_color_matrix=bt601:out_color_matrix=bt601:in_range=tv:out_range=tv"},
        {"BT.709 into a BT.601 output",
         meta(640, 480, [](MediaMeta& m) { m.color_space = QStringLiteral("bt709"); }), sd,
         "scale=320:240:in_color_matrix=bt709:out_color_matrix=bt601:in_range=tv:out_range=tv"},
        {"full range by its pixel format, untagged HD",
         meta(1920, 1080, [](MediaMeta& m) { m.pix_fmt = QStringLiteral("yuvj420p"); }), sd,
         "scale=320:180:in_color_matrix=bt709:out_color_matrix=bt601:in_range=pc:out_range=tv"},
        {"full range by its tag, into HD",
         meta(640, 480,
              [](MediaMeta& m) {
                  // The pixel format stays yuv420p, so the tag alone makes this clip full range,
                  // and smpte170m is read as bt601. The height sets the size: 480 rows grow to
                  // 720, a factor of 1.5, and 640 columns to 960.
                  m.color_range = QStringLiteral("pc");
                  m.color_space = QStringLiteral("smpte170m");
              }),
         hd, "scale=960:720:in_color_matrix=bt601:out_color_matrix=bt709:in_range=pc:out_range=tv"},
        {"10:11 pixels are narrower than they are stored",
         meta(352, 240, [](MediaMeta& m) { m.sample_aspect = std::pair(10, 11); }), sd,
         "scale=320:240:in_color_matrix=bt601:out_color_matrix=bt601:in_range=tv:out_range=tv"},
        {"a rotated clip with wide pixels is shown tall",
         meta(200, 100,
              [](MediaMeta& m) {
                  // Stored as 200x100 with pixels twice as wide as high, the clip is shown
                  // 400x100, and 100x400 after the quarter turn. Fitted to 240 rows it gets 100 *
                  // 240 / 400 = 60 columns.
                  m.rotation = 90;
                  m.w = 100;
                  m.h = 200;
                  m.sample_aspect = std::pair(2, 1);
              }),
         sd, "scale=60:240:in_color_matrix=bt601:out_color_matrix=bt601:in_range=tv:out_range=tv"},
        {"RGB has no matrix to read",
         meta(320, 240, [](MediaMeta& m) { m.pix_fmt = QStringLiteral("rgb24"); }), sd,
         "scale=320:240:out_color_matrix=bt601:in_range=tv:out_range=tv"},
        {"an unknown size is fitted by ffmpeg", MediaMeta{}, sd,
         "scale=320:240:force_original_aspect_ratio=decrease:in_color_matrix=bt601:"
         "out_color_matrix=bt601:in_range=tv:out_range=tv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rate is inserted as text because arg() would write the double 30.0 as "30", while
        // the filter is expected to say "30.0". The pad is there even when the scaled picture
        // already fills the target.
        EXPECT_EQ(
            clip_normalize_vf(c.clip, c.target),
            c.scale +
                QStringLiteral(
                    ":flags=bicubic+accurate_rnd,format=yuv420p,pad=%1:%2:(ow-iw)/2:(oh-ih)/2:"
                    "color=black,setsar=1,fps=%3")
                    .arg(c.target.w)
                    .arg(c.target.h)
                    .arg(c.target.fps == 30.0 ? "30.0" : "25.0"));
    }
}

TEST(Segments, EncodeCommandMakesExactlyTheClipsFramesWithoutSound) {
    const RenderContext ctx = plain_ctx();
    PlanLayout layout;
    layout.target = {160, 120, 30.0};
    // The first clip has sound and no filter of its own, the second has neither sound nor, until
    // the next line, a filter. Both must still give a command with -an: the segments carry
    // pictures only.
    layout.clips = {{"/in/a b.mp4", 45, true, 160 * 120}, {"/in/c.mp4", 19, false, 160 * 120}};
    layout.clips[1].normalize_vf = QStringLiteral("scale=160:120,format=yuv420p");
    // Without crossfades the frame counts stay at 45 and 19, which the trims below rely on.
    settle_layout(layout, false, 0.3);
    // The expected arguments in full and in order; just the input path and the filter vary between
    // the two clips.
    const auto command = [&](std::size_t i, const QString& picture) {
        return QStringList{"ffmpeg",
                           "-y",
                           "-hide_banner",
                           "-i",
                           layout.clips[i].path,
                           "-an",
                           "-vf",
                           picture,
                           "-c:v",
                           "libx264",
                           "-preset",
                           "veryfast",
                           "-crf",
                           "21",
                           "-pix_fmt",
                           "yuv420p",
                           "-colorspace",
                           "smpte170m",
                           "-color_primaries",
                           "smpte170m",
                           "-color_trc",
                           "smpte170m",
                           "-color_range",
                           "tv",
                           "-metadata:s:v:0",
                           "rotate=0",
                           "-movflags",
                           "+faststart",
                           "/w/part_001.mp4"};
    };
    // tpad repeats the last frame without end and trim then stops at 45 frames, so a clip that
    // decodes to fewer is filled up and one that decodes to more is cut. Without the trim the
    // encode would not finish. setpts makes the times start at zero again.
    EXPECT_EQ(segment_encode_command(ctx, layout, 0, "/w/part_001.mp4"),
              command(0, build_normalize_vf(160, 120, 30.0) +
                             ",setsar=1,format=yuv420p,tpad=stop_mode=clone:stop=-1,"
                             "trim=end_frame=45,setpts=PTS-STARTPTS"));
    // A filter set on the clip replaces the default one whole: no setsar or format is added to it,
    // so it has to bring its own. The frame-count part is appended in both cases.
    EXPECT_EQ(segment_encode_command(ctx, layout, 1, "/w/part_001.mp4"),
              command(1,
                      "scale=160:120,format=yuv420p,tpad=stop_mode=clone:stop=-1,"
                      "trim=end_frame=19,setpts=PTS-STARTPTS"));
}

TEST(Concat, ClipsAgreeForStreamCopy) {
    MediaMeta base;
    base.w = base.src_w = 160;
    base.h = base.src_h = 120;
    base.fps = 30.0;
    base.vcodec = QStringLiteral("h264");
    base.has_audio = true;
    base.acodec = QStringLiteral("aac");
    base.sample_rate = 48000;
    base.channels = 2;
    base.duration = 1.0;
    base.pix_fmt = QStringLiteral("yuv420p");
    base.color_space = QStringLiteral("bt709");

    // Copies the base clip and applies one change, so that a failure below points at a single
    // property.
    auto with = [&](auto change) {
        MediaMeta m = base;
        change(m);
        return m;
    };
    // Duration and container details do not matter; picture, rate, codecs and
    // the sound's rate and channels do.
    EXPECT_TRUE(clips_agree_for_stream_copy({base}));
    EXPECT_TRUE(clips_agree_for_stream_copy({base, with([](MediaMeta& m) { m.duration = 7.0; })}));
    // Each of these differs from the base in one respect that must rule out stream copy. A missing
    // colour tag counts as different from bt709, not as unknown and therefore equal.
    const MediaMeta differing[] = {
        with([](MediaMeta& m) { m.w = 320; }),
        with([](MediaMeta& m) { m.h = 240; }),
        with([](MediaMeta& m) { m.fps = 25.0; }),
        with([](MediaMeta& m) { m.vcodec = QStringLiteral("hevc"); }),
        with([](MediaMeta& m) { m.has_audio = false; }),
        with([](MediaMeta& m) { m.acodec = QStringLiteral("mp3"); }),
        with([](MediaMeta& m) { m.sample_rate = 44100; }),
        with([](MediaMeta& m) { m.channels = 1; }),
        // Copied pictures keep how their samples are read.
        with([](MediaMeta& m) { m.pix_fmt = QStringLiteral("yuvj420p"); }),
        with([](MediaMeta& m) { m.color_range = QStringLiteral("pc"); }),
        with([](MediaMeta& m) { m.color_space.reset(); }),
        with([](MediaMeta& m) { m.color_primaries = QStringLiteral("bt470bg"); }),
        with([](MediaMeta& m) { m.color_transfer = QStringLiteral("smpte170m"); }),
        with([](MediaMeta& m) { m.sample_aspect = std::pair(10, 11); }),
        // Same display size, but coded the other way round and rotated.
        with([](MediaMeta& m) {
            // w and h stay at 160x120, so only the coded size and the rotation can give this clip
            // away.
            m.src_w = 120;
            m.src_h = 160;
            m.rotation = 90;
        }),
    };
    for (const MediaMeta& d : differing) {
        EXPECT_FALSE(clips_agree_for_stream_copy({base, d}));
        // The odd clip comes first here and last above, so the answer must not depend on which
        // clip the others are compared with.
        EXPECT_FALSE(clips_agree_for_stream_copy({d, base, base}));
    }
}

TEST(Xfade, GraphOverlapsWholeFrames) {
    // Segments of 150, 120 and 180 frames at 30 fps with 0.3 s transitions
    // (9 frames): the second starts at frame 141, the third at 252.
    PlanLayout layout;
    layout.target = {160, 120, 30.0};
    layout.clips = {{"a", 150}, {"b", 120}, {"c", 180}};
    // Has to run before the graph is built: it fills in the transition length and the total that
    // the graph and the checks use.
    settle_layout(layout, true, 0.3);
    EXPECT_EQ(layout.transition_frames, 9);
    EXPECT_EQ(layout.total_frames, 450 - 18);
    const XfadeGraph g = build_xfade_graph(layout);
    // Offsets count from the start of what is joined so far: (150 - 9) / 30 = 4.7 s, then (141 +
    // 120 - 9) / 30 = 8.4 s. The second xfade takes the first one's output as its input, which is
    // why the order of the clips matters.
    EXPECT_EQ(g.filter,
              "[0:v][1:v]xfade=transition=fade:duration=0.300000:offset=4.700000[vxf1];"
              "[vxf1][2:v]xfade=transition=fade:duration=0.300000:offset=8.400000[vxf2]");
    // The label comes without its brackets.
    EXPECT_EQ(g.video_label, "vxf2");

    // At 25 fps a 0.3 s transition is 7.5 frames: it takes 8, and the whole
    // overlaps come out of a cut last clip, so the output still lasts what the
    // plan was made for.
    PlanLayout cut;
    cut.target = {160, 120, 25.0};
    cut.last_is_cut = true;
    for (int i = 0; i < 10; ++i)
        cut.clips.push_back({"x", 50});
    cut.clips.push_back({"y", cut_frame_count(3.0, 25.0)});
    // The plan reckons with transitions of exactly 0.3 s: 20 + 3 - 3 = 20 s, which is 500 frames
    // at 25 fps.
    const double planned = 10 * 2.0 + 3.0 - 10 * 0.3;
    // Ten overlaps of 8 frames take 80 from the 575 frames, leaving 495. The planned length lets
    // the last clip grow by the 5 that are lacking, which is possible because it is a cut.
    settle_layout(cut, true, 0.3, planned);
    EXPECT_EQ(cut.transition_frames, 8);
    EXPECT_EQ(cut.total_frames, 500);
    // The cut of 3 s (75 frames) takes the ten half frames back.
    EXPECT_EQ(cut.clips.back().frames, 80);
}

TEST(Xfade, TransitionLength) {
    // The request is limited to a third of the shortest segment and then raised to at least 0.05
    // s: a segment of 0.09 s allows 0.03, so the floor wins. Zero means unset and gives 0.3, while
    // a negative request only gets the floor. With a cut last segment of 0.35 s, the 0.6 s one
    // sets the limit, 0.2.
    const struct {
        double request;
        std::vector<double> durations;
        bool last_is_cut;
        double trans;
    } cases[] = {
        {0.3, {5.0, 4.0, 6.0}, false, 0.3},
        {0.5, {2.0, 0.6, 3.0}, false, 0.2},  // a third of the shortest
        {0.0, {5.0, 5.0}, false, 0.3},       // unset gives the default
        {0.01, {5.0, 5.0}, false, 0.05},
        {-1.0, {5.0, 5.0}, false, 0.05},
        {0.3, {0.09, 5.0}, false, 0.05},  // never below the floor
        {2.0, {6.0, 3.0}, false, 1.0},    // the last segment counts too
        // ... unless it is cut to end the output on its target: it was cut
        // to hold its transition
        {2.0, {6.0, 3.0}, true, 2.0},
        {0.3, {1.0, 1.0, 0.35}, true, 0.3},
        {0.3, {1.0, 0.6, 0.35}, true, 0.2},
    };
    // A tolerance is needed since a third of 0.6 need not be exactly the double 0.2.
    for (const auto& c : cases)
        EXPECT_NEAR(xfade_transition_sec(c.request, c.durations, c.last_is_cut), c.trans, 1e-12)
            << c.request;

    // The wording depends on whether the length had to shrink below the request. An unset request
    // that became 0.3 and a negative one that was raised to 0.05 are longer than asked for, so
    // both get the plain line.
    EXPECT_EQ(xfade_transition_line(0.3, 0.3), "[转场] 片段间淡化 0.30s");
    EXPECT_EQ(xfade_transition_line(0.5, xfade_transition_sec(0.5, {2.0, 0.6, 3.0}, false)),
              "[转场] 片段较短，转场时长自动收缩为 0.20s");
    EXPECT_EQ(xfade_transition_line(0.0, 0.3), "[转场] 片段间淡化 0.30s");
    EXPECT_EQ(xfade_transition_line(-1.0, 0.05), "[转场] 片段间淡化 0.05s");
}

TEST(AudioAttach, NothingToDo) {
    cwtest::LogCapture log;
    RenderContext ctx = plain_ctx();
    ctx.log = log.fn();
    // Only a path: no video is created there, so both calls must return before they need one.
    const QString video = cwtest::new_temp_dir() + "/output_001.mp4";
    // No audio chosen counts as success and stays silent. A chosen file that does not exist also
    // returns true, so the render is not failed for it, but it leaves exactly one warning.
    EXPECT_TRUE(attach_audio_to_output(ctx, video, QString()));
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_TRUE(attach_audio_to_output(ctx, video, "/no/such/audio.mp3"));
    EXPECT_EQ(log.lines(), QStringList{"[警告] 已选择音频但文件不存在，跳过写入音频。"});
}
