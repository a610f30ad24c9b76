#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace cw {

// -1.0 marks a value the probe did not obtain.
struct StreamDurations {
    double video_duration = -1.0;
    double audio_duration = -1.0;
    double fps = -1.0;
    bool operator==(const StreamDurations&) const = default;
};

struct MediaMeta {
    std::optional<int> w;
    std::optional<int> h;
    std::optional<int> src_w;
    std::optional<int> src_h;
    std::optional<double> fps;
    std::optional<double> duration;
    bool has_audio = false;
    int rotation = 0;
    // The first video stream's codec name; used to tell whether clips can be
    // joined by stream copy.
    std::optional<QString> vcodec;
    // The first audio stream's codec, sample rate and channel count: joining
    // by stream copy needs them equal too, or sound plays at the wrong speed.
    std::optional<QString> acodec;
    std::optional<int> sample_rate;
    std::optional<int> channels;
    // Where the first video and the first audio stream start, in seconds on
    // the file's clock: sound that starts later than the picture (cut by
    // stream copy, screen recordings) must keep its place.
    std::optional<double> video_start;
    std::optional<double> audio_start;
    // Where the file's clock starts: its earliest stream's start.
    std::optional<double> format_start;
    // The first video stream's packets as the file's index promises them
    // (MP4 and MOV), and as reading the whole file actually found them; and
    // the stream's own duration.
    std::optional<qint64> video_index_frames;
    std::optional<qint64> video_packets;
    std::optional<double> video_duration;
    // How the first video stream's samples are to be read: its pixel format
    // ("yuv420p", "yuvj420p"), and its colour tags as ffprobe names them
    // ("tv"/"pc"; "bt709", "smpte170m", ...), absent where the file does not
    // say; and its sample aspect ratio ("10:11"), absent for square or
    // unknown pixels.
    std::optional<QString> pix_fmt;
    std::optional<QString> color_range;
    std::optional<QString> color_space;
    std::optional<QString> color_primaries;
    std::optional<QString> color_transfer;
    std::optional<std::pair<int, int>> sample_aspect;
    // What probe_stream_durations says of the file, read from the same
    // reply: a caller that needs both starts one ffprobe, not two.
    StreamDurations streams;

    bool operator==(const MediaMeta&) const = default;
};

StreamDurations probe_stream_durations(const QString& ffprobe_path, const QString& file);
MediaMeta probe_meta(const QString& ffprobe_path, const QString& file);

// Why a probed file is no video clip: nothing readable in it, sound without
// a picture, a single still picture (an image named like a video), or a file
// whose data ends well before its index or its duration says (a copy cut
// short). None for a clip with a picture that lasts.
enum class ClipDefect { None, Unreadable, NoPicture, StillImage, Truncated };
ClipDefect clip_defect(const MediaMeta& meta);

// Seconds from the start of the file's clock to its picture's first frame;
// 0 when unknown. ffmpeg counts every stream of an input from the start of
// its clock, so the sound under the picture starts this far into the
// sound as ffmpeg decodes it, placed by its own times.
double picture_start_sec(const MediaMeta& meta);

// What the first video stream's packets say of its pictures, read by
// demuxing the whole file without decoding: how many there are and the time
// from the earliest one to the end of the latest. Containers can say
// otherwise: a Matroska duration covers every stream, and an index can
// promise more than a truncated file holds.
struct PictureSpan {
    std::int64_t packets = 0;
    double start_sec = 0.0;
    double end_sec = 0.0;
    double seconds() const { return end_sec - start_sec; }
    bool operator==(const PictureSpan&) const = default;
};
// Empty when the file has no readable video packet or ffprobe fails. Kept in
// the probe cache like the other probes.
std::optional<PictureSpan> probe_picture_span(const QString& ffprobe_path, const QString& file);
// The span from ffprobe's "pts_time,dts_time,duration_time" lines, one per
// packet ("N/A" where a value is missing).
std::optional<PictureSpan> parse_picture_packets(const QString& reply);

// Pure parsers behind the probes, kept apart so they can be tested on replies.
StreamDurations parse_stream_durations(const QString& video_reply, const QString& audio_reply);
// From one reply listing every stream's "key=value" lines, the lines the
// first video stream's and the first audio stream's replies would hold:
// the video's frame rate and duration, the audio's duration.
std::pair<QString, QString> split_stream_entries(const QString& reply);
MediaMeta parse_probe_json(const QByteArray& json_text);

int _parse_rotation_from_stream(const QJsonObject& stream);
std::pair<std::optional<int>, std::optional<int>> _display_size_from_meta(const MediaMeta& meta);

}  // namespace cw
