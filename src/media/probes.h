#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>

namespace cw {

// -1.0 marks a value the probe did not obtain.
struct StreamDurations {
    double video_duration = -1.0;
    double audio_duration = -1.0;
    double fps = -1.0;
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

    bool operator==(const MediaMeta&) const = default;
};

StreamDurations probe_stream_durations(const QString& ffprobe_path, const QString& file);
MediaMeta probe_meta(const QString& ffprobe_path, const QString& file);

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
