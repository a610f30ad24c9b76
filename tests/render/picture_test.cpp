// Colours and shapes of outputs against the real ffmpeg: every clip is read
// by its own colour tags (untagged ones by their size) and written in the
// output's, and every clip keeps its shape in an output of square pixels,
// whichever strategy made it.
#include "render/concat.h"
#include "render/renderers.h"
#include "render/reuse.h"
#include "render/single_pass.h"
#include "render_rig.h"
#include "support/fixtures.h"
#include "support/stamped_media.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <cmath>
#include <functional>

using namespace cw;
using cwtest::RenderRig;
using cwtest::Rgb;

namespace {

// Fine enough that the encodes' own error stays well inside the bound.
struct PictureRig : RenderRig {
    PictureRig() : RenderRig(QStringLiteral("out"), 4) {}
};

using Render = std::function<bool(const RenderContext&, const Plan&, const QString&)>;

bool single_pass(const RenderContext& ctx, const Plan& plan, const QString& out) {
    return single_pass_render(ctx, plan, out, {}, false).outcome == SinglePassOutcome::done;
}

// The outputs are the cached pieces joined as they are: no last pass
// converts or tags them.
bool reuse(const RenderContext& run_ctx, const Plan& plan, const QString& out) {
    RenderContext ctx = run_ctx;
    ctx.reuse_cache_dir = cwtest::new_temp_dir(QStringLiteral("reuse-cache"));
    return reuse_render(ctx, plan, out, {}).outcome == ReuseOutcome::done;
}

bool fast(const RenderContext& ctx, const Plan& plan, const QString& out) {
    QStringList files;
    for (const PlanEntry& e : plan)
        files << e.filepath;
    return fast_concat(ctx, files, out);
}

// ffprobe's fields of the first video stream, by name.
QString stream_field(const QString& file, const QString& field) {
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=" + field,
                        "-of", "default=nw=1:nk=1", file});
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// How a patch clip's RGB is written: matrix, range and tags; "" for none.
QStringList encoding(const QString& matrix, bool full_range, const QString& tag) {
    QStringList args{
        "-vf", QStringLiteral("scale=out_color_matrix=%1:out_range=%2,format=%3")
                   .arg(matrix, full_range ? "pc" : "tv", full_range ? "yuvj420p" : "yuv420p")};
    if (!tag.isEmpty())
        args << "-colorspace" << tag << "-color_primaries" << tag << "-color_trc" << tag;
    args << "-color_range" << (full_range ? "pc" : "tv");
    if (tag.isEmpty())
        args.remove(args.size() - 2, 2);
    return args;
}

struct PatchClip {
    const char* name;
    int w, h;
    QStringList encode;
};

}  // namespace

TEST(OutputColours, EveryClipIsConvertedFromItsOwnColoursToTheOutputs) {
    const QString src = cwtest::new_temp_dir(QStringLiteral("patches"));
    const auto clip = [&](const PatchClip& c) {
        return cwtest::make_patch_clip(src + "/" + c.name + ".mp4", c.w, c.h, c.encode);
    };
    const PatchClip bt601{"bt601", 160, 120, encoding("bt601", false, "smpte170m")};
    const PatchClip bt709{"bt709", 320, 240, encoding("bt709", false, "bt709")};
    const PatchClip full{"full", 160, 120, encoding("bt601", true, "smpte170m")};
    // Untagged: read as players read them, BT.709 at this size.
    const PatchClip untagged_hd{"untagged hd", 1280, 960, encoding("bt709", false, "")};
    const PatchClip hd{"hd", 1280, 720, encoding("bt709", false, "bt709")};
    const PatchClip sd_wide{"sd wide", 320, 180, encoding("bt601", false, "smpte170m")};
    const PatchClip full_wide{"full wide", 640, 360, encoding("bt709", true, "bt709")};
    // Untagged and small: BT.601.
    const PatchClip untagged_sd{"untagged sd", 320, 180, encoding("bt601", false, "")};
    const struct {
        const char* what;
        Render render;
        std::vector<PatchClip> clips;
        int w, h;
        QString matrix, tag;
    } cases[] = {
        {"normalised, a BT.601 output",
         &transcode_then_concat_with_plan,
         {bt601, bt709, full, untagged_hd},
         160,
         120,
         "bt601",
         "smpte170m"},
        {"single pass, a BT.709 output",
         &single_pass,
         {hd, sd_wide, full_wide, untagged_sd},
         1280,
         720,
         "bt709",
         "bt709"},
        {"fast, full range copied", &fast, {full, full}, 160, 120, "bt601", "smpte170m"},
        {"reuse, a BT.601 output",
         &reuse,
         {sd_wide, full_wide, untagged_sd},
         320,
         180,
         "bt601",
         "smpte170m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PictureRig s;
        Plan plan;
        for (const PatchClip& p : c.clips)
            plan.push_back({clip(p), true, std::nullopt});
        ASSERT_TRUE(c.render(s.ctx, plan, s.out())) << s.log.lines().join('\n').toStdString();
        EXPECT_EQ(stream_field(s.out(), "color_space,color_range,color_primaries,color_transfer"),
                  QStringLiteral("tv\n%1\n%1\n%1").arg(c.tag));
        for (std::size_t i = 0; i < c.clips.size(); ++i) {
            SCOPED_TRACE(c.clips[i].name);
            const std::vector<Rgb> got =
                cwtest::read_patches(s.out(), int(i) * 6 + 3, c.w, c.h, c.matrix);
            ASSERT_EQ(got.size(), 16u);
            for (std::size_t k = 0; k < got.size(); ++k) {
                const Rgb& want = cwtest::patch_colours()[k];
                const int error =
                    std::max({std::abs(got[k].r - want.r), std::abs(got[k].g - want.g),
                              std::abs(got[k].b - want.b)});
                EXPECT_LE(error, 3)
                    << "patch " << k << ": " << got[k].r << "," << got[k].g << "," << got[k].b;
            }
        }
    }
}

namespace {

// A clip of 6 frames, `w` x `h` stored, with a white box of `box_w` x
// `box_h` stored pixels in its middle, its pixels `sar` wide.
QString box_clip(const QString& path, int w, int h, int box_w, int box_h, const QString& sar) {
    QString out;
    EXPECT_EQ(cwtest::run("ffmpeg",
                          {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                           QStringLiteral("color=c=black:s=%1x%2:r=30:d=0.2").arg(w).arg(h), "-vf",
                           QStringLiteral("drawbox=x=%1:y=%2:w=%3:h=%4:color=white:t=fill,"
                                          "setsar=%5,format=yuv420p")
                               .arg((w - box_w) / 2)
                               .arg((h - box_h) / 2)
                               .arg(box_w)
                               .arg(box_h)
                               .arg(sar),
                           "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", path},
                          &out),
              0)
        << out.toStdString();
    return path;
}

// The white box's width and height in frame `index` of `file` (`w` x `h`),
// counted along the middle row and column.
std::pair<int, int> box_size(const QString& file, int index, int w, int h) {
    QProcess p;
    p.start("ffmpeg",
            {"-v", "error", "-i", file, "-vf", QStringLiteral("select=eq(n\\,%1)").arg(index),
             "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    p.waitForFinished(-1);
    const QByteArray raw = p.readAllStandardOutput();
    if (raw.size() < qsizetype(w) * h)
        return {0, 0};
    int across = 0;
    int down = 0;
    for (int x = 0; x < w; ++x)
        across += quint8(raw[(h / 2) * w + x]) > 128;
    for (int y = 0; y < h; ++y)
        down += quint8(raw[y * w + w / 2]) > 128;
    return {across, down};
}

}  // namespace

TEST(OutputShapes, ClipsWithNonSquarePixelsKeepTheirShapeAndSoDoTheOthers) {
    const QString src = cwtest::new_temp_dir(QStringLiteral("shapes"));
    // 352x240 at 10:11 is shown 320x240: its 66 stored pixels are 60 wide.
    const QString narrow = box_clip(src + "/sar.mp4", 352, 240, 66, 60, "10/11");
    const QString square = box_clip(src + "/square.mp4", 320, 240, 60, 60, "1");
    const struct {
        const char* what;
        Render render;
        QStringList clips;
    } cases[] = {
        {"normalised, non-square first", &transcode_then_concat_with_plan, {narrow, square}},
        {"single pass, non-square second", &single_pass, {square, narrow}},
        {"fast, non-square copied", &fast, {narrow, narrow}},
        {"reuse, non-square first", &reuse, {narrow, square}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PictureRig s;
        Plan plan;
        for (const QString& f : c.clips)
            plan.push_back({f, true, std::nullopt});
        ASSERT_TRUE(c.render(s.ctx, plan, s.out())) << s.log.lines().join('\n').toStdString();
        EXPECT_EQ(stream_field(s.out(), "width,height,sample_aspect_ratio"), "320\n240\n1:1");
        for (int i = 0; i < c.clips.size(); ++i) {
            SCOPED_TRACE(i);
            const auto [across, down] = box_size(s.out(), i * 6 + 3, 320, 240);
            EXPECT_NEAR(across, 60, 2);
            EXPECT_NEAR(down, 60, 2);
        }
    }
}
