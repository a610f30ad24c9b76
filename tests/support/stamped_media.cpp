/*
 * Makes small test videos by running ffmpeg and finds their content again by decoding outputs to
 * raw bytes. make_stamped_clip draws each frame's number as a grid of black and white blocks and
 * adds short tone bursts. read_stamps samples the same grid, so the two must agree on its layout.
 * click_times and picture_start supply the measured times that click_offsets compares with the
 * frames the clicks belong to. make_patch_clip and read_patches form a separate pair for colour,
 * joined by the order of patch_colours(). The makers record a test failure when ffmpeg fails,
 * while the readers just return what little they got.
 */
#include "support/stamped_media.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cmath>
#include <cstring>

namespace cwtest {

namespace {

// 16 blocks, 8 across and 2 down: the frame number in the low 10 bits, the
// clip in the high 6, white for a set bit.
constexpr int kColumns = 8;
constexpr int kRows = 2;

// Standard error stays out of the result, so messages cannot mix with raw samples. The exit code
// is not looked at: a program that fails or does not start gives short or empty output, which
// callers must handle.
QByteArray output_of(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // -1 switches off QProcess's default limit of 30 seconds, which a slow encode or decode could
    // exceed.
    p.waitForFinished(-1);
    return p.readAllStandardOutput();
}

// Fixed notation keeps exponents out of ffmpeg's arguments: 0.00001 becomes "0.000010", not
// "1e-05".
QString seconds_text(double s) {
    return QString::number(s, 'f', 6);
}

}  // namespace

// Argument order matters, since ffmpeg applies options to the next input or output named: inputs
// come first, then the encode options, then the path. The path is returned even when ffmpeg
// failed.
QString make_stamped_clip(const QString& path, const StampedClip& clip) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const double picture_sec = double(clip.frames) / clip.fps;
    // N is geq's frame count from 0, so clip 1, frame 5 has the value 1 * 1024 + 5 = 1029. More
    // than 1024 frames would carry into the clip's bits.
    const QString value = QStringLiteral("(%1*1024+N)").arg(clip.id);
    // The number of the bit a pixel shows: at 64 x 48, pixel (20, 30) is in column 2 of row 1, so
    // it shows bit 2 + 8 * 1 = 10.
    const QString bit = QStringLiteral("(floor(X*%1/W)+%1*floor(Y*%2/H))").arg(kColumns).arg(kRows);
    QStringList args{"-y",
                     "-hide_banner",
                     "-loglevel",
                     "error",
                     "-f",
                     "lavfi",
                     "-i",
                     QStringLiteral("color=c=black:s=%1x%2:r=%3:d=%4")
                         .arg(clip.w)
                         .arg(clip.h)
                         .arg(clip.fps)
                         .arg(seconds_text(picture_sec))};
    if (!clip.audio_codec.isEmpty()) {
        // The sound ends audio_extra after the picture, whatever its start: a 1.0 s picture, start
        // 0.2 and extra 0.5 need 1.3 s of sound, from 0.2 to 1.5.
        const double sound_sec = picture_sec + clip.audio_extra - clip.audio_start;
        QStringList bursts;
        for (int f : clip.clicks) {
            // The tone generator's t starts at 0 with the sound, so a late start is taken off:
            // frame 12 at 30 fps with a start of 0.1 clicks at t = 0.3. A click due before the
            // sound starts is left out.
            const double at = double(f) / clip.fps - clip.audio_start;
            if (at >= 0.0)
                bursts << QStringLiteral("between(t,%1,%2)")
                              .arg(seconds_text(at), seconds_text(at + 0.004));
        }
        // The expression needs a term between its brackets; 0 gives a silent track.
        if (bursts.isEmpty())
            bursts << "0";
        // An input option, so it must come before the -i of the sound it delays.
        if (clip.audio_start > 0.0)
            args << "-itsoffset" << seconds_text(clip.audio_start);
        // Each between() is 1 inside its burst and 0 outside, so their sum switches the 1 kHz tone
        // on and off, alike in both channels. The level 0.8 is the peak that click_times derives
        // its thresholds from.
        args << "-f"
             << "lavfi"
             << "-i"
             << QStringLiteral(
                    "aevalsrc='0.8*sin(2*PI*1000*t)*(%1)|0.8*sin(2*PI*1000*t)*(%1)'"
                    ":s=%2:d=%3")
                    .arg(bursts.join('+'))
                    .arg(clip.sample_rate)
                    .arg(seconds_text(sound_sec));
    }
    // Dividing by 2^bit and taking the remainder by 2 isolates one bit: for 1029, bit 10 gives 1
    // and luma 235, bit 1 gives 514, which is even, and luma 16.
    args << "-vf"
         << QStringLiteral(
                "geq=lum='if(mod(floor(%1/pow(2,%2)),2),235,16)':cb=128:cr=128,"
                "format=yuv420p")
                .arg(value, bit)
         << "-c:v"
         << "libx264"
         << "-preset"
         << "ultrafast"
         << "-qp"
         << "10" << clip.video_args;
    if (!clip.audio_codec.isEmpty()) {
        args << "-c:a" << clip.audio_codec;
        // Opus has no 44100 Hz mode, for one, so sound at another rate than 48000 is resampled for
        // it.
        if (clip.audio_codec == QLatin1String("libopus") && clip.sample_rate != 48000)
            args << "-ar"
                 << "48000";
        else
            args << "-ar" << QString::number(clip.sample_rate);
    }
    args << path;
    QString out;
    const int rc = make_fixture(args, &out);
    // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(rc, 0) << "ffmpeg could not make " << path.toStdString() << ": " << out.toStdString();
    return path;
}

std::vector<Stamp> read_stamps(const QString& file, int w, int h) {
    // passthrough writes each decoded frame once, without repeating or dropping frames to even out
    // the rate, so a frame doubled or lost in the file shows in the stamps.
    const QByteArray raw =
        output_of("ffmpeg", {"-v", "error", "-i", file, "-map", "0:v:0", "-f", "rawvideo",
                             "-pix_fmt", "gray", "-vsync", "passthrough", "-"});
    const qsizetype size = qsizetype(w) * h;
    std::vector<Stamp> stamps;
    // One byte per pixel, so a 64 x 48 frame takes 3072 bytes. An incomplete frame at the end is
    // ignored.
    for (qsizetype at = 0; at + size <= raw.size(); at += size) {
        const auto* frame = reinterpret_cast<const unsigned char*>(raw.constData() + at);
        int v = 0;
        for (int b = 0; b < kColumns * kRows; ++b) {
            // Samples the middle of the block, away from edges that compression blurs: bit 10 at
            // 64 x 48 is read at (20, 36).
            const int x = (b % kColumns) * w / kColumns + w / kColumns / 2;
            const int y = (b / kColumns) * h / kRows + h / kRows / 2;
            if (frame[y * w + x] > 128)
                v |= 1 << b;
        }
        stamps.push_back({v >> 10, v & 1023});
    }
    return stamps;
}

std::vector<double> click_times(const QString& file) {
    // The sound's own start counts: a stream that starts late is placed on
    // the picture's clock as a player places it.
    const QByteArray raw = output_of(
        "ffmpeg", {"-v", "error", "-i", file, "-map", "0:a:0", "-af",
                   "aresample=48000:async=1:first_pts=0", "-ac", "1", "-f", "f32le", "-"});
    const qsizetype n = raw.size() / 4;
    std::vector<float> s(std::size_t(n), 0.0f);
    // A file without sound gives no samples (and no buffer to copy from).
    if (n > 0)
        std::memcpy(s.data(), raw.constData(), std::size_t(n) * 4);
    std::vector<double> clicks;
    // A click starts where the sound rises above a fifth of its peak after
    // 10 ms of quiet.
    constexpr int kQuiet = 480;
    // Starting as if quiet had passed lets a click on the very first sample count.
    int quiet = kQuiet;
    for (qsizetype i = 0; i < n; ++i) {
        const float a = std::abs(s[std::size_t(i)]);
        // A level between 0.04 and 0.16 neither starts a click nor counts as quiet. The tone's own
        // zero crossings add only a few quiet samples before the next loud one resets the count,
        // so one burst gives one click.
        if (a > 0.16f) {
            if (quiet >= kQuiet)
                clicks.push_back(double(i) / 48000.0);
            quiet = 0;
        } else if (a < 0.04f) {
            ++quiet;
        }
    }
    return clicks;
}

double picture_start(const QString& file) {
    const QString text = QString::fromUtf8(output_of(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                    "stream=start_time:format=start_time", "-of", "default=nw=1:nk=1", file}));
    const QStringList values = text.split('\n', Qt::SkipEmptyParts);
    if (values.size() < 2)
        return 0.0;
    return values[0].toDouble() - values[1].toDouble();
}

std::vector<std::optional<double>> click_offsets(const QString& output,
                                                 const std::vector<StampedClip>& clips, double fps,
                                                 int overlap) {
    const std::vector<double> found = click_times(output);
    const double start = picture_start(output);
    std::vector<std::optional<double>> offsets;
    // The output frame at which the current clip begins.
    int first = 0;
    for (const StampedClip& c : clips) {
        for (int f : c.clicks) {
            // With two 30-frame clips overlapping by 15, the second begins at frame 15, so its
            // click at frame 12 is due at frame 27, 0.9 s after the start at 30 fps.
            const double at = start + double(first + f) / fps;
            std::optional<double> offset;
            // The nearest click wins, and the earlier one on a tie. Found clicks are not used up,
            // so one may answer for several expected ones.
            for (double t : found)
                if (!offset || std::abs(t - at) < std::abs(*offset))
                    offset = t - at;
            offsets.push_back(offset);
        }
        first += c.frames - overlap;
    }
    return offsets;
}

std::optional<double> own_click_offset(const QString& file, const StampedClip& clip) {
    const auto offsets = click_offsets(file, {clip}, clip.fps);
    return offsets.empty() ? std::nullopt : offsets.front();
}

const std::vector<Rgb>& patch_colours() {
    static const std::vector<Rgb> colours{
        {255, 0, 0},     {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
        {0, 255, 255},   {255, 0, 255}, {128, 128, 128}, {200, 120, 60},
        {235, 235, 235}, {20, 20, 20},  {60, 160, 220},  {255, 255, 255},
        {0, 0, 0},       {180, 40, 90}, {90, 200, 70},   {30, 60, 150}};
    return colours;
}

QString make_patch_clip(const QString& path, int w, int h, const QStringList& encode, int frames) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray image = QStringLiteral("P6\n%1 %2\n255\n").arg(w).arg(h).toLatin1();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Integer division maps each pixel to one of 16 patches: at 64 x 48, pixel (40, 20) is
            // in row 1, column 2, so it takes entry 6, the mid grey.
            const Rgb& c = patch_colours()[std::size_t((y * 4 / h) * 4 + x * 4 / w)];
            image.append(char(c.r));
            image.append(char(c.g));
            image.append(char(c.b));
        }
    }
    const QString ppm = path + QStringLiteral(".ppm");
    write_file(ppm, image);
    QString out;
    // The image loops without end, so -frames:v is what stops the run. At -qp 0 x264 is lossless
    // here, which leaves the conversion in `encode` as the source of colour differences.
    const int rc =
        run("ffmpeg",
            QStringList{"-y", "-hide_banner", "-loglevel", "error", "-loop", "1", "-framerate",
                        "30", "-i", ppm, "-frames:v", QString::number(frames)} +
                encode + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", path},
            &out);
    QFile::remove(ppm);
    EXPECT_EQ(rc, 0) << "ffmpeg could not make " << path.toStdString() << ": " << out.toStdString();
    return path;
}

std::vector<Rgb> read_patches(const QString& file, int index, int w, int h, const QString& matrix) {
    // The backslash keeps the comma inside eq() from ending the select filter. Frames count from
    // 0.
    const QByteArray raw = output_of(
        "ffmpeg",
        {"-v", "error", "-i", file, "-map", "0:v:0", "-vf",
         QStringLiteral("select=eq(n\\,%1),scale=in_color_matrix=%2:in_range=tv:flags=accurate_rnd+"
                        "full_chroma_int,format=rgb24")
             .arg(index)
             .arg(matrix),
         "-frames:v", "1", "-f", "rawvideo", "-"});
    std::vector<Rgb> patches;
    // A frame past the end or a failed decode gives an empty list.
    if (raw.size() < qsizetype(w) * h * 3)
        return patches;
    const auto* px = reinterpret_cast<const unsigned char*>(raw.constData());
    for (int p = 0; p < 16; ++p) {
        // Skips a quarter of the patch on each side, where subsampled chroma mixes neighbours:
        // patch 6 at 64 x 48 spans x 32 to 47 and is read from 36 to 43. The picture must be at
        // least 8 pixels each way to leave any to average.
        const int x0 = (p % 4) * w / 4 + w / 16;
        const int y0 = (p / 4) * h / 4 + h / 16;
        double sum[3] = {0, 0, 0};
        int n = 0;
        for (int y = y0; y < y0 + h / 8; ++y) {
            for (int x = x0; x < x0 + w / 8; ++x) {
                for (int k = 0; k < 3; ++k)
                    sum[k] += px[(y * w + x) * 3 + k];
                ++n;
            }
        }
        patches.push_back({int(std::lround(sum[0] / n)), int(std::lround(sum[1] / n)),
                           int(std::lround(sum[2] / n))});
    }
    return patches;
}

std::string stamps_text(const std::vector<Stamp>& stamps) {
    std::string text;
    for (const Stamp& s : stamps)
        text += std::to_string(s.clip) + ":" + std::to_string(s.frame) + " ";
    return text;
}

}  // namespace cwtest
