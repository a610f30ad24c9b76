// How a clip's samples are read and an output's are written, from probe
// results alone.
#include "media/colour.h"

#include <gtest/gtest.h>

using namespace cw;

namespace {

MediaMeta clip(int w, int h) {
    MediaMeta m;
    m.w = m.src_w = w;
    m.h = m.src_h = h;
    m.pix_fmt = QStringLiteral("yuv420p");
    return m;
}

}  // namespace

TEST(Colour, UntaggedClipsAreReadAsPlayersReadThemAndOutputsWrittenTheSameWay) {
    const struct {
        int w, h;
        ColourStandard standard;
    } sizes[] = {
        {1280, 720, ColourStandard::Bt709},  {720, 1280, ColourStandard::Bt709},
        {1024, 576, ColourStandard::Bt601},  {720, 577, ColourStandard::Bt709},
        {640, 480, ColourStandard::Bt601},   {1279, 576, ColourStandard::Bt601},
        {3840, 2160, ColourStandard::Bt709}, {160, 120, ColourStandard::Bt601},
    };
    for (const auto& s : sizes) {
        EXPECT_EQ(standard_for_size(s.w, s.h), s.standard) << s.w << "x" << s.h;
        const SourceColour c = source_colour(clip(s.w, s.h));
        EXPECT_EQ(c.matrix, s.standard == ColourStandard::Bt709 ? "bt709" : "bt601");
        EXPECT_FALSE(c.full_range);
        EXPECT_TRUE(colour_matches(clip(s.w, s.h), s.standard));
    }
}

TEST(Colour, TagsWinOverTheSize) {
    const auto with = [](auto change) {
        MediaMeta m = clip(1920, 1080);
        change(m);
        return m;
    };
    const struct {
        const char* what;
        MediaMeta meta;
        SourceColour read;
        bool written_as_hd;
    } cases[] = {
        {"BT.601 tagged HD",
         with([](MediaMeta& m) { m.color_space = QStringLiteral("bt470bg"); }),
         {"bt601", false},
         false},
        {"full range by its tag",
         with([](MediaMeta& m) { m.color_range = QStringLiteral("pc"); }),
         {"bt709", true},
         false},
        {"full range by its pixel format",
         with([](MediaMeta& m) { m.pix_fmt = QStringLiteral("yuvj420p"); }),
         {"bt709", true},
         false},
        {"a limited tag on a full-range format",
         with([](MediaMeta& m) {
             m.pix_fmt = QStringLiteral("yuvj420p");
             m.color_range = QStringLiteral("tv");
         }),
         {"bt709", false},
         false},
        {"BT.2020",
         with([](MediaMeta& m) { m.color_space = QStringLiteral("bt2020nc"); }),
         {"bt2020", false},
         false},
        {"RGB has no matrix",
         with([](MediaMeta& m) { m.pix_fmt = QStringLiteral("gbrp"); }),
         {"", false},
         false},
        {"10-bit",
         with([](MediaMeta& m) { m.pix_fmt = QStringLiteral("yuv420p10le"); }),
         {"bt709", false},
         false},
        {"as an output writes it",
         with([](MediaMeta& m) { m.color_space = QStringLiteral("bt709"); }),
         {"bt709", false},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(source_colour(c.meta), c.read);
        EXPECT_EQ(colour_matches(c.meta, ColourStandard::Bt709), c.written_as_hd);
    }
    EXPECT_EQ(colour_tag_args(ColourStandard::Bt601),
              (QStringList{"-colorspace", "smpte170m", "-color_primaries", "smpte170m",
                           "-color_trc", "smpte170m", "-color_range", "tv"}));
}

TEST(Colour, ShapesAreShownInSquarePixelsAndFitted) {
    MediaMeta dvd = clip(352, 240);
    dvd.sample_aspect = std::pair(10, 11);
    const auto shape = display_shape(dvd);
    ASSERT_TRUE(shape);
    EXPECT_DOUBLE_EQ(shape->w, 320.0);
    EXPECT_DOUBLE_EQ(shape->h, 240.0);
    EXPECT_FALSE(display_shape(MediaMeta{}));

    const struct {
        DisplayShape shape;
        int w, h;
        std::pair<int, int> fit;
    } fits[] = {
        {{320, 240}, 320, 240, {320, 240}},      {{1920, 1080}, 320, 240, {320, 180}},
        {{1080, 1920}, 1920, 1080, {608, 1080}}, {{640, 480}, 1280, 720, {960, 720}},
        {{321, 241}, 320, 240, {320, 240}},      {{1, 1000}, 320, 240, {2, 240}},
    };
    for (const auto& f : fits)
        EXPECT_EQ(fit_size(f.shape, f.w, f.h), f.fit) << f.shape.w << "x" << f.shape.h;
}
