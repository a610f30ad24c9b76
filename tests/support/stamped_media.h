#pragma once

// Clips whose every frame carries its clip and frame number, and whose sound
// clicks at known frames, made with the real ffmpeg at test time; and the
// readers that find those numbers and clicks again in an output. An output's
// frames then say which source frame each one is, and each click's distance
// from the frame it belongs to is the offset of picture and sound there.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cwtest {

struct StampedClip {
    int id = 1;  // 0 to 63, stamped in every frame
    int frames = 30;
    int fps = 30;
    int w = 64;
    int h = 48;
    // The sound's codec ("aac", "libmp3lame", "libopus", "ac3", "flac",
    // "pcm_s16le"); empty for a clip without sound. The file's extension
    // picks the container.
    QString audio_codec = QStringLiteral("aac");
    int sample_rate = 48000;
    // Seconds the sound starts after the picture, and runs on past it
    // (negative: ends before it).
    double audio_start = 0.0;
    double audio_extra = 0.0;
    // Frames at whose start the sound clicks (a 4 ms tone burst).
    std::vector<int> clicks = {12, 18};
    // Extra arguments for the picture's encode (colour tags, "-vf setsar").
    QStringList video_args;
};

// Makes the clip at `path`; fails the test on error.
QString make_stamped_clip(const QString& path, const StampedClip& clip);

struct Stamp {
    int clip = -1;
    int frame = -1;
    bool operator==(const Stamp&) const = default;
};
// The stamps of every frame of `file`'s picture, which is `w` x `h` with
// the stamp filling it.
std::vector<Stamp> read_stamps(const QString& file, int w = 64, int h = 48);

// Seconds on `file`'s clock (from its earliest stream's start) at which the
// clicks of its sound start, the sound placed by its own times as a player
// places it.
std::vector<double> click_times(const QString& file);

// Seconds from the start of `file`'s clock to its first picture.
double picture_start(const QString& file);

// Offsets of every click in `output` from the frame it belongs to, as a
// player shows them, for an output made of `clips` one after another, each
// overlapping the one before by `overlap` frames: for each click of each
// clip in order, the click found nearest to its frame; a click that comes
// late is positive. Empty optional where the sound has no click at all.
std::vector<std::optional<double>> click_offsets(const QString& output,
                                                 const std::vector<StampedClip>& clips, double fps,
                                                 int overlap = 0);

// The offset of the clicks of the clip `file` made from `clip` from their
// frames, as a player plays the clip itself (the first click's).
std::optional<double> own_click_offset(const QString& file, const StampedClip& clip);

// A clip of `frames` frames of a 4 x 4 grid of colour patches (patch_colours()
// in reading order), `w` x `h`, its RGB brought to YUV and tagged by
// `encode` (for example {"-vf", "scale=out_color_matrix=bt709:out_range=tv,
// format=yuv420p", "-colorspace", "bt709", ...}), at 30 fps.
QString make_patch_clip(const QString& path, int w, int h, const QStringList& encode,
                        int frames = 6);

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};
// The colours of the patch grid.
const std::vector<Rgb>& patch_colours();

// The patches of frame `index` of `file` as RGB, each the mean of the
// middle half of its patch, the file's YUV read with `matrix` ("bt709",
// "bt601") at limited range; `w` x `h` is the file's picture.
std::vector<Rgb> read_patches(const QString& file, int index, int w, int h, const QString& matrix);

// "1:0 1:1 1:2 ..." for a failure message.
std::string stamps_text(const std::vector<Stamp>& stamps);

}  // namespace cwtest
