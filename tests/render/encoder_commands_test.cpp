// Every command that encodes pictures takes the run's encoder: the segments,
// the crossfade join, the compatibility pass and both forms of the single
// pass. With a graphics encoder only the encoder's own arguments change;
// VAAPI also opens its render node and uploads the finished picture.

#include "render/compat_pass.h"
#include "render/encode_args.h"
#include "render/segments.h"
#include "render/single_pass_layout.h"
#include "render/xfade.h"

#include <gtest/gtest.h>

using namespace cw;

namespace {

// Each entry binds its whole job in the closure and leaves only the render context open, so
// commands built from two contexts can differ only through what the contexts hold. The label names
// the failing command in the trace.
struct Builder {
    const char* what;
    std::function<QStringList(const RenderContext&)> build;
};

std::vector<Builder> builders() {
    PlanLayout layout;
    layout.target = {1280, 720, 30.0};
    layout.clips = {{"/in/a.mp4", 45, true, 1280 * 720, 0.0},
                    {"/in/b.mp4", 30, false, 640 * 480, 0.0}};
    // Settling comes before the graph is built and before the closures copy the layout, so every
    // command works from the same settled values. The copies are needed because the locals are
    // gone once the list is returned.
    settle_layout(layout, true, 0.3);
    const XfadeGraph graph = build_xfade_graph(layout);
    MediaMeta full_range;
    full_range.w = full_range.src_w = 1280;
    full_range.h = full_range.src_h = 720;
    // yuvj420p is ffmpeg's full-range form of yuv420p, which gives the pass colours to convert;
    // the entry without this metadata covers the plain form.
    full_range.pix_fmt = QStringLiteral("yuvj420p");
    return {
        {"segment",
         [layout](const RenderContext& ctx) {
             return segment_encode_command(ctx, layout, 0, "/w/part_001.mp4");
         }},
        {"crossfade join",
         [layout, graph](const RenderContext& ctx) {
             return xfade_join_command(ctx, layout, {"/w/part_001.mp4", "/w/part_002.mp4"}, graph,
                                       "/w/sound.m4a", "/out/o.mp4");
         }},
        {"compatibility pass",
         [](const RenderContext& ctx) {
             return post_fix_command(ctx, "/out/o.mp4", "/out/o.fixed.mp4", "30.0", 2.2);
         }},
        {"compatibility pass that converts colours",
         [full_range](const RenderContext& ctx) {
             return post_fix_command(ctx, "/out/o.mp4", "/out/o.fixed.mp4", "30.0", 2.2, full_range,
                                     PassSound::Copy);
         }},
        {"single pass, one command",
         [layout](const RenderContext& ctx) {
             return single_pass_graph_command(ctx, layout, "/w/sound.m4a", "/out/o.mp4");
         }},
        {"single pass, encoder of the children's frames",
         [layout](const RenderContext& ctx) {
             return single_pass_encoder_command(ctx, layout, "pipe:0", "/w/sound.m4a",
                                                "/out/o.mp4");
         }},
    };
}

// Everything except the encoder is fixed, the device included, so a difference between two
// commands comes from the encoder alone. The quality 21 reappears as -crf 21 for x264 and -qp 21
// for VAAPI.
RenderContext context(VideoEncoder encoder) {
    RenderContext ctx;
    ctx.ffmpeg = QStringLiteral("/opt/ffmpeg");
    ctx.preset = QStringLiteral("veryfast");
    ctx.crf = 21;
    ctx.encoder = encoder;
    ctx.encoder_device = QStringLiteral("/dev/dri/renderD128");
    return ctx;
}

// `cmd` with the first run of `from` replaced by `to`.
QStringList replaced(QStringList cmd, const QStringList& from, const QStringList& to) {
    // A run longer than the command never enters the loop and ends in the failure below.
    for (qsizetype i = 0; i + from.size() <= cmd.size(); ++i) {
        if (cmd.mid(i, from.size()) == from) {
            // Removal closes the gap at i, and inserting at i + k keeps the order: replacing b c
            // by x y z in a b c d leaves a d, then gives a x y z d. An empty replacement just
            // deletes the run.
            cmd.remove(i, from.size());
            for (qsizetype k = 0; k < to.size(); ++k)
                cmd.insert(i + k, to[k]);
            return cmd;
        }
    }
    // ADD_FAILURE records the failure without returning, so it can be used in a function that
    // returns a value.
    ADD_FAILURE() << "no " << from.join(' ').toStdString() << " in " << cmd.join(' ').toStdString();
    return cmd;
}

TEST(EncoderCommands, AGraphicsEncoderChangesOnlyTheEncodersArguments) {
    const RenderContext x264 = context(VideoEncoder::X264);
    // Written out by hand, so the comparison also pins the exact x264 arguments and their order.
    const QStringList x264_args = {"-c:v", "libx264", "-preset",  "veryfast",
                                   "-crf", "21",      "-pix_fmt", "yuv420p"};
    for (VideoEncoder encoder : {VideoEncoder::Nvenc, VideoEncoder::Qsv, VideoEncoder::Amf,
                                 VideoEncoder::Mf, VideoEncoder::VideoToolbox}) {
        const RenderContext hw = context(encoder);
        for (const Builder& b : builders()) {
            SCOPED_TRACE(encoder_codec(encoder).toStdString() + ", " + b.what);
            const QStringList cmd = b.build(hw);
            EXPECT_EQ(cmd.count("-c:v"), 1);
            EXPECT_FALSE(cmd.contains("libx264"));
            // With the encoder's run swapped for x264's, the whole lists must match, so filters,
            // maps, sound arguments and output path may not vary with the encoder.
            EXPECT_EQ(replaced(cmd, video_codec_args(encoder_settings(hw)), x264_args),
                      b.build(x264));
        }
    }
}

TEST(EncoderCommands, VaapiOpensItsRenderNodeAndUploadsTheFinishedPicture) {
    const RenderContext ctx = context(VideoEncoder::Vaapi);
    const QStringList vaapi_args{"-c:v", "h264_vaapi", "-rc_mode", "CQP", "-qp", "21"};
    for (const Builder& b : builders()) {
        SCOPED_TRACE(b.what);
        const QStringList cmd = b.build(ctx);
        // The device is opened before anything else is read.
        EXPECT_EQ(cmd.mid(0, 3),
                  (QStringList{"/opt/ffmpeg", "-vaapi_device", "/dev/dri/renderD128"}));
        // This needs the VAAPI arguments as one unbroken run, and no second video codec once they
        // are taken out.
        EXPECT_EQ(replaced(cmd, vaapi_args, {}).indexOf("-c:v"), -1);
        // The upload is the picture's last step: at the end of its simple
        // filter, or after the graph's picture, which is what is mapped.
        const qsizetype vf = cmd.indexOf("-vf");
        const qsizetype graph = cmd.indexOf("-filter_complex");
        // A graph may leave the picture to -vf, so the label decides which form applies, not the
        // presence of a graph.
        const bool picture_in_graph = graph >= 0 && cmd[graph + 1].contains("[vupload]");
        if (picture_in_graph) {
            EXPECT_TRUE(cmd[graph + 1].endsWith("format=nv12,hwupload[vupload]"));
            EXPECT_TRUE(cmd.join(' ').contains("-map [vupload]"));
            // ffmpeg refuses a simple filter on a stream that comes out of a complex graph.
            EXPECT_EQ(vf, -1);
        } else {
            // Stops the test before a missing -vf, index -1, would make the next line read the
            // program's path.
            ASSERT_GE(vf, 0);
            EXPECT_TRUE(cmd[vf + 1].endsWith("format=nv12,hwupload")) << cmd[vf + 1].toStdString();
        }
    }
}

}  // namespace
