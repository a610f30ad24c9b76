/*
 * Runs ffprobe on a media file, turns its replies into lengths, frame rates, sizes, rotation,
 * colour tags and packet counts, and judges from them whether the file holds a lasting picture.
 * Each probe asks the probe cache first and starts ffprobe on a miss or when the stored reply
 * fails its check here. A fresh reply is stored only after a normal exit with code 0. The parsers
 * work on text alone and keep no state between calls, so they give the same result for a stored
 * reply as for a fresh one. The cache is the only thing the probes share.
 */
#include "media/probes.h"

#include "base/text_forms.h"
#include "media/probe_cache.h"
#include "media/process.h"
#include "media/run_cmd.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <vector>

namespace cw {

namespace {

// `complete` turns false when the tool could not be started, was ended before
// it could answer or failed, so that no such reply is kept in the cache.
QString reply_of(const QString& ffprobe_path, const QStringList& args, bool* complete) {
    // The flag is only ever lowered here, so the caller must set it to true before the call.
    // Output of a failed run is dropped whole: the caller's parser then sees empty text and
    // reports nothing found.
    const auto run = capture_run(ffprobe_path, args);
    if (!run || !run->normal_exit || run->exit_code != 0) {
        *complete = false;
        return {};
    }
    return decode_utf8_lossy(run->out).trimmed();
}

// "30000/1001" sides: digits, at most one full stop each.
bool is_rate_side(QString side) {
    // Only the first full stop is taken out, so "29.97" becomes "2997" and passes, while "1.2.3"
    // keeps a full stop and fails the digit test. Signs, exponents and "N/A" fail it too.
    const qsizetype dot = side.indexOf(u'.');
    if (dot >= 0)
        side.remove(dot, 1);
    if (side.isEmpty())
        return false;
    for (QChar c : side)
        if (!c.isDigit())
            return false;
    return true;
}

// ffprobe's JSON writes some numbers bare (width) and others as strings (duration, sample_rate),
// so both forms have to be read. Arrays, objects, null and missing keys give nothing.
std::optional<double> number_of(const QJsonValue& v) {
    if (v.isDouble())
        return v.toDouble();
    if (v.isBool())
        return v.toBool() ? 1.0 : 0.0;
    if (v.isString())
        return parse_double(v.toString());
    return std::nullopt;
}

// The fraction is cut off, not rounded: 2.9 gives 2. NaN and infinities are turned away first,
// because converting them to int is undefined.
std::optional<int> int_of(const QJsonValue& v) {
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (auto d = number_of(v); d && std::isfinite(*d))
        return int(*d);
    return std::nullopt;
}

// Brings an angle to 0, 90, 180 or 270. For example -90 becomes 270, 450 becomes 90 and 89.6 is
// rounded to 90, while 45, or a value that is no number, counts as no rotation.
int normalise_rotation(const QJsonValue& v) {
    const auto d = number_of(v);
    if (!d || !std::isfinite(*d))
        return 0;
    // Keeps the cast below within the range of long long.
    if (std::fabs(*d) > 1e15)
        return 0;
    // nearbyint rounds an exact half to the even integer.
    long long deg = static_cast<long long>(std::nearbyint(*d)) % 360;
    // In C++ the remainder takes the sign of the dividend, so -90 % 360 is still -90 and needs one
    // full turn added.
    if (deg < 0)
        deg += 360;
    return (deg == 0 || deg == 90 || deg == 180 || deg == 270) ? int(deg) : 0;
}

// A stream's "DURATION" tag ("00:00:01.023000000"), which Matroska muxers
// write for each stream.
std::optional<double> tag_seconds(const QJsonObject& stream) {
    // A missing "tags" object or "DURATION" key reads as empty text, which splits into one part
    // and so gives nothing at the size test.
    const QString text =
        stream.value(QLatin1String("tags")).toObject().value(QLatin1String("DURATION")).toString();
    const QStringList hms = text.split(u':');
    if (hms.size() != 3)
        return std::nullopt;
    const auto h = parse_double(hms[0]), m = parse_double(hms[1]), sec = parse_double(hms[2]);
    if (!h || !m || !sec)
        return std::nullopt;
    // "01:02:03.5" gives 3600 + 120 + 3.5 = 3723.5 seconds.
    return *h * 3600 + *m * 60 + *sec;
}

// A colour tag of a stream; absent when missing or when it says nothing
// ("unknown", "unspecified", "reserved").
std::optional<QString> colour_tag(const QJsonObject& stream, const char* key) {
    const QString v = stream.value(QLatin1String(key)).toString().trimmed();
    if (v.isEmpty() || v == QLatin1String("unknown") || v == QLatin1String("unspecified") ||
        v == QLatin1String("reserved"))
        return std::nullopt;
    return v;
}

// "10:11" -> (10, 11); square ("1:1") and unknown ("0:1", "N/A") pixels give
// nothing.
std::optional<std::pair<int, int>> aspect_of(const QJsonObject& stream) {
    const QStringList parts =
        stream.value(QLatin1String("sample_aspect_ratio")).toString().split(u':');
    if (parts.size() != 2)
        return std::nullopt;
    bool ok_n = false;
    bool ok_d = false;
    const int n = parts[0].toInt(&ok_n);
    const int d = parts[1].toInt(&ok_d);
    // Equal sides mean square pixels whatever the numbers, so "4:4" is dropped like "1:1". A
    // returned pair therefore always has two positive, different sides.
    if (!ok_n || !ok_d || n <= 0 || d <= 0 || n == d)
        return std::nullopt;
    return std::pair(n, d);
}

// A stream's "start_time" ("N/A" when unknown).
std::optional<double> start_of(const QJsonObject& stream) {
    const auto v = number_of(stream.value(QLatin1String("start_time")));
    if (v && std::isfinite(*v))
        return v;
    return std::nullopt;
}

}  // namespace

// Tells the video lines apart by their form, not their order: a line with a slash is a rate, any
// other a length. "30000/1001" and "12.5" give an fps of about 29.97 and a video_duration of 12.5.
// Whatever cannot be read leaves its field at -1.0, and a later valid line of the same form
// replaces an earlier one.
StreamDurations parse_stream_durations(const QString& video_reply, const QString& audio_reply) {
    StreamDurations sd;
    for (const QString& raw : video_reply.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (line.contains(u'/')) {
            const qsizetype slash = line.indexOf(u'/');
            const QString num = line.left(slash);
            const QString den = line.mid(slash + 1);
            if (is_rate_side(num) && is_rate_side(den)) {
                const double n = num.toDouble();
                const double d = den.toDouble();
                if (d != 0.0)
                    sd.fps = n / d;
                // A rate line ends here even when its lower side is zero, so "0/0" leaves fps at
                // -1.0 and is not tried as a length.
                continue;
            }
        }
        if (auto value = parse_double(line); value && *value > 0)
            sd.video_duration = *value;
    }
    // A sound length of 0 is kept as 0, unlike the picture's, which must be above zero to count.
    const QString audio = audio_reply.trimmed();
    if (!audio.isEmpty() && audio.toLower() != QLatin1String("n/a")) {
        if (auto value = parse_double(audio))
            sd.audio_duration = *value;
    }
    return sd;
}

// Walks the lines with `current` pointing at the list being filled. Each "codec_type" line begins
// a new stream, so it must come before that stream's other keys. "codec_type=video",
// "avg_frame_rate=25/1", "duration=4.0", "codec_type=audio", "duration=3.9" give "25/1" and "4.0"
// on two lines for the picture and "3.9" for the sound.
std::pair<QString, QString> split_stream_entries(const QString& reply) {
    QStringList video;
    QStringList audio;
    QStringList* current = nullptr;
    bool seen_video = false;
    bool seen_audio = false;
    for (const QString& raw : reply.split(u'\n')) {
        const QString line = raw.trimmed();
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (key == QLatin1String("codec_type")) {
            // Cleared before the type is looked at, so the values of a second video stream, a
            // subtitle or a data stream go nowhere instead of being added to the stream before it.
            current = nullptr;
            if (value == QLatin1String("video") && !seen_video) {
                seen_video = true;
                current = &video;
            } else if (value == QLatin1String("audio") && !seen_audio) {
                seen_audio = true;
                current = &audio;
            }
        } else if (current == &video &&
                   (key == QLatin1String("avg_frame_rate") || key == QLatin1String("duration"))) {
            video << value;
        } else if (current == &audio && key == QLatin1String("duration")) {
            audio << value;
        }
    }
    return {video.join(u'\n'), audio.join(u'\n')};
}

namespace {

// The probe cache is a file that can be edited or damaged like any other, so
// a reply read back from it is used only while it still reads as the tool's
// and its lengths agree with the file's size; otherwise the file is probed
// again. Fewer than 100 bits a second is a few bytes of picture a minute: no
// clip is that small.
bool plausible_seconds(double seconds, qint64 file_bytes) {
    // A file of 1,000,000 bytes holds 8,000,000 bits, so lengths up to 80,000 seconds pass. Zero
    // is let through before the division, and a file size of 0 refuses every length above zero.
    if (!std::isfinite(seconds) || seconds < 0.0)
        return false;
    return seconds == 0.0 || double(file_bytes) * 8.0 / seconds >= 100.0;
}

// An empty or "n/a" text passes because ffprobe gives no length for some streams and containers;
// refusing it would probe such files again on every call. Other text must parse as a number.
bool plausible_text_seconds(const QString& text, qint64 file_bytes) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.compare(QLatin1String("n/a"), Qt::CaseInsensitive) == 0)
        return true;
    const std::optional<double> value = parse_double(t);
    return value && plausible_seconds(*value, file_bytes);
}

bool cached_meta_usable(const QByteArray& reply, const QString& file) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(reply, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    // The size is read from the disk now, not from the reply, so the reply is held against the
    // file as it stands.
    const qint64 size = QFileInfo(file).size();
    const QJsonObject format = doc.object().value(QLatin1String("format")).toObject();
    const QString duration = format.value(QLatin1String("duration")).toString();
    if (!plausible_text_seconds(duration, size))
        return false;
    // The tool's own bit rate is the file's size over its length: a length
    // changed by hand no longer agrees with it.
    const std::optional<double> seconds = parse_double(duration);
    const std::optional<double> bit_rate =
        parse_double(format.value(QLatin1String("bit_rate")).toString());
    // With 10 seconds at 8,000,000 bits a second the implied size is 10,000,000 bytes, and files
    // between 5,000,000 and 20,000,000 bytes agree with it. Without a length or a bit rate above
    // zero there is nothing to compare and the test is skipped.
    if (seconds && bit_rate && *seconds > 0.0 && *bit_rate > 0.0) {
        const double implied = *seconds * *bit_rate / 8.0;
        if (implied > 2.0 * double(size) || implied < 0.5 * double(size))
            return false;
    }
    // Each stream is measured against the size of the whole file, since its own share is not known
    // here. That makes the limit loose, but a sparse stream beside a large one is not refused.
    for (const QJsonValue& stream : doc.object().value(QLatin1String("streams")).toArray())
        if (!plausible_text_seconds(stream.toObject().value(QLatin1String("duration")).toString(),
                                    size))
            return false;
    return true;
}

bool cached_durations_usable(const CachedReply& reply, const QString& file) {
    const qint64 size = QFileInfo(file).size();
    // Lines with a slash are frame rates and are passed over; every other line of both parts must
    // be a believable length or empty.
    for (const QByteArray& part : {reply.first, reply.second})
        for (const QString& line : QString::fromUtf8(part).split(u'\n'))
            if (!line.contains(u'/') && !plausible_text_seconds(line, size))
                return false;
    return true;
}

}  // namespace

// A stored reply that fails its check is treated like a miss: ffprobe runs and its reply is stored
// under the same key. When that run fails, the reply is empty, nothing is stored and all three
// fields come back as -1.0.
StreamDurations probe_stream_durations(const QString& ffprobe_path, const QString& file) {
    if (auto hit = probe_cache_lookup(ffprobe_path, file, ProbeKind::StreamDurations);
        hit && cached_durations_usable(*hit, file))
        return parse_stream_durations(QString::fromUtf8(hit->first),
                                      QString::fromUtf8(hit->second));
    // One run for both streams: starting ffprobe costs far more than reading
    // a file's headers.
    bool complete = true;
    // "nw=1" leaves out the section wrappers, so the reply is bare "key=value" lines and
    // "codec_type" is what marks where a stream begins.
    const QString reply =
        reply_of(ffprobe_path,
                 {"-v", "error", "-show_entries", "stream=codec_type,avg_frame_rate,duration",
                  "-of", "default=nw=1", file},
                 &complete);
    const auto [video, audio] = split_stream_entries(reply);
    if (complete)
        probe_cache_store(ffprobe_path, file, ProbeKind::StreamDurations,
                          {video.toUtf8(), audio.toUtf8()});
    return parse_stream_durations(video, audio);
}

// The first source that exists decides, in this order: the "rotate" tag, the "ROTATE" tag, then
// the first side data entry with a "rotation". A tag that is present but unreadable gives 0 and
// does not fall through to the side data.
int _parse_rotation_from_stream(const QJsonObject& stream) {
    const QJsonObject tags = stream.value(QLatin1String("tags")).toObject();
    if (tags.contains(QLatin1String("rotate")))
        return normalise_rotation(tags.value(QLatin1String("rotate")));
    if (tags.contains(QLatin1String("ROTATE")))
        return normalise_rotation(tags.value(QLatin1String("ROTATE")));
    for (const QJsonValue& item : stream.value(QLatin1String("side_data_list")).toArray()) {
        const QJsonObject side = item.toObject();
        if (side.contains(QLatin1String("rotation")))
            return normalise_rotation(side.value(QLatin1String("rotation")));
    }
    return 0;
}

// The stored size comes first, with w and h standing in when it is missing or zero. A quarter turn
// swaps the sides: 1920 by 1080 with rotation 90 is shown as 1080 by 1920. When either side is
// unknown the pair is returned unswapped.
std::pair<std::optional<int>, std::optional<int>> _display_size_from_meta(const MediaMeta& meta) {
    const std::optional<int> width = (meta.src_w && *meta.src_w != 0) ? meta.src_w : meta.w;
    const std::optional<int> height = (meta.src_h && *meta.src_h != 0) ? meta.src_h : meta.h;
    if (!width || *width == 0 || !height || *height == 0)
        return {width, height};
    if (meta.rotation == 90 || meta.rotation == 270)
        return {height, width};
    return {width, height};
}

MediaMeta parse_probe_json(const QByteArray& json_text) {
    MediaMeta meta;
    QJsonParseError err{};
    // Empty output is read as an empty object, which leaves every field at its default, the same
    // result as a reply that is not valid JSON.
    const QByteArray text = json_text.trimmed().isEmpty() ? QByteArray("{}") : json_text;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return meta;
    const QJsonObject root = doc.object();

    // The lines probe_stream_durations reads, taken from the same streams.
    const auto text_of = [](const QJsonValue& v) {
        // Seventeen significant digits are enough to read the same double back from the text.
        // Values of other types become empty text, which the parser skips.
        return v.isString()   ? v.toString()
               : v.isDouble() ? QString::number(v.toDouble(), 'g', 17)
                              : QString();
    };
    QString video_lines;
    QString audio_lines;
    for (const QJsonValue& item : root.value(QLatin1String("streams")).toArray()) {
        const QJsonObject s = item.toObject();
        const QString type = s.value(QLatin1String("codec_type")).toString();
        // This must come before the branches below, which set src_w and has_audio: those two
        // fields mark a stream as already taken. A video stream without a width does not set
        // src_w, so the next video stream is still read and replaces it.
        if (type == QLatin1String("video") && !meta.src_w)
            video_lines = text_of(s.value(QLatin1String("avg_frame_rate"))) + u'\n' +
                          text_of(s.value(QLatin1String("duration")));
        else if (type == QLatin1String("audio") && !meta.has_audio)
            audio_lines = text_of(s.value(QLatin1String("duration")));
        if (type == QLatin1String("video") && !meta.src_w) {
            meta.src_w = int_of(s.value(QLatin1String("width")));
            meta.src_h = int_of(s.value(QLatin1String("height")));
            meta.rotation = _parse_rotation_from_stream(s);
            // Without this, a size left by an earlier video stream that had no width could stand
            // in for a missing side of this one.
            meta.w.reset();
            meta.h.reset();
            const auto [w, h] = _display_size_from_meta(meta);
            // A zero side is stored as absent, so a reader of w and h need not test for both.
            meta.w = (w && *w != 0) ? w : std::nullopt;
            meta.h = (h && *h != 0) ? h : std::nullopt;
            // This is r_frame_rate, while streams.fps comes from avg_frame_rate; the two can
            // differ in a file with a variable frame rate. "30000/1001" is kept as 29.97 after
            // rounding to three decimals, and a lower side of zero leaves fps absent.
            const QString rate = s.value(QLatin1String("r_frame_rate")).toString();
            if (!rate.isEmpty() && rate != QLatin1String("0/0")) {
                const QStringList parts = rate.split(u'/');
                if (parts.size() == 2) {
                    const auto n = parse_double(parts[0]);
                    const auto d = parse_double(parts[1]);
                    if (n && d && *d != 0.0)
                        meta.fps = round_decimals(*n / *d, 3);
                }
            }
            if (s.contains(QLatin1String("codec_name")))
                meta.vcodec = s.value(QLatin1String("codec_name")).toString();
            meta.video_start = start_of(s);
            // A count of zero is left out, so that clip_defect turns to the duration instead of
            // taking it as a promise of no frames.
            if (const auto n = int_of(s.value(QLatin1String("nb_frames"))); n && *n > 0)
                meta.video_index_frames = *n;
            // Zero is kept here, unlike above: it means the file was read and no packet was found.
            if (const auto n = int_of(s.value(QLatin1String("nb_read_packets"))))
                meta.video_packets = *n;
            // The stream's own duration comes first, and the "DURATION" tag is used only when that
            // is missing or not above zero.
            if (const auto d = number_of(s.value(QLatin1String("duration")));
                d && std::isfinite(*d) && *d > 0.0)
                meta.video_duration = *d;
            else if (const auto tagged = tag_seconds(s); tagged && *tagged > 0.0)
                meta.video_duration = *tagged;
            meta.pix_fmt = colour_tag(s, "pix_fmt");
            meta.color_range = colour_tag(s, "color_range");
            meta.color_space = colour_tag(s, "color_space");
            meta.color_primaries = colour_tag(s, "color_primaries");
            meta.color_transfer = colour_tag(s, "color_transfer");
            meta.sample_aspect = aspect_of(s);
        } else if (type == QLatin1String("audio") && !meta.has_audio) {
            meta.has_audio = true;
            if (s.contains(QLatin1String("codec_name")))
                meta.acodec = s.value(QLatin1String("codec_name")).toString();
            meta.sample_rate = int_of(s.value(QLatin1String("sample_rate")));
            meta.channels = int_of(s.value(QLatin1String("channels")));
            meta.audio_start = start_of(s);
        }
    }
    meta.streams = parse_stream_durations(video_lines, audio_lines);
    const QJsonObject format = root.value(QLatin1String("format")).toObject();
    meta.format_start = start_of(format);
    const QJsonValue duration = format.value("duration");
    if (duration.isString() && !duration.toString().isEmpty()) {
        meta.duration = parse_double(duration.toString());
    } else if (duration.isDouble()) {
        meta.duration = duration.toDouble();
    }
    return meta;
}

MediaMeta probe_meta(const QString& ffprobe_path, const QString& file) {
    // A path that does not exist returns empty without starting ffprobe. exists() follows links,
    // so a link whose target is missing is recognised by isSymLink() and still goes to ffprobe.
    const QFileInfo info(file);
    if (!info.exists() && !info.isSymLink())
        return {};
    if (auto hit = probe_cache_lookup(ffprobe_path, file, ProbeKind::Meta);
        hit && cached_meta_usable(hit->first, file))
        return parse_probe_json(hit->first);
    // "-count_packets" reads the whole file without decoding it, which is
    // what tells a file cut short from one that is whole.
    const auto run = capture_run(ffprobe_path, {"-v", "error", "-count_packets", "-print_format",
                                                "json", "-show_streams", "-show_format", file});
    if (!run)
        return {};
    // Encoding the decoded text again gives valid UTF-8, which Qt's JSON parser requires; one tag
    // in another encoding would otherwise cost the whole reply. The same bytes are stored and
    // parsed.
    const QByteArray reply = decode_utf8_lossy(run->out).toUtf8();
    // Only what a probe found is kept: a failure may pass (a file still
    // being copied), and must not be served again as the file's measure.
    if (run->normal_exit && run->exit_code == 0)
        probe_cache_store(ffprobe_path, file, ProbeKind::Meta, {reply, {}});
    return parse_probe_json(reply);
}

double picture_start_sec(const MediaMeta& meta) {
    if (!meta.video_start)
        return 0.0;
    // Without a format start, the earlier of the picture's and the sound's start stands for the
    // clock: picture at 0.5 and sound at 0.02 give 0.48. With the picture's start alone the result
    // is 0.
    double start = meta.format_start.value_or(*meta.video_start);
    if (meta.audio_start && !meta.format_start)
        start = std::min(start, *meta.audio_start);
    return std::max(0.0, *meta.video_start - start);
}

// Collects a time and an end for each packet, then derives the span from all of them together.
// With times 0, 0.08 and 0.04 and no durations, the shortest step is 0.04 and the span runs from 0
// to 0.12.
std::optional<PictureSpan> parse_picture_packets(const QString& reply) {
    PictureSpan span;
    bool any = false;
    // A packet without a duration ends where the shortest step between two
    // packets would end it.
    std::vector<double> times;
    std::vector<double> ends;
    for (const QStringView line : QStringView(reply).split(u'\n')) {
        const QList<QStringView> f = line.trimmed().split(u',');
        if (f.size() < 3)
            continue;
        // The presentation time is preferred, with the decoding time used when it is missing. A
        // packet with neither is not counted.
        std::optional<double> t = parse_double(f[0].toString());
        if (!t)
            t = parse_double(f[1].toString());
        if (!t || !std::isfinite(*t))
            continue;
        const std::optional<double> d = parse_double(f[2].toString());
        times.push_back(*t);
        // An end equal to the packet's time marks a missing duration; the last loop tells such
        // packets by it.
        ends.push_back(d && *d > 0.0 && std::isfinite(*d) ? *t + *d : *t);
        ++span.packets;
        any = true;
    }
    if (!any)
        return std::nullopt;
    // Packets arrive in decoding order, so with reordered frames the times go back and forth, and
    // gaps between neighbours mean something only after sorting. `times` itself stays unsorted
    // because it shares its indexes with `ends`.
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    double step = 0.0;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const double gap = sorted[i] - sorted[i - 1];
        // Packets with the same time would make the step zero, so such gaps are ignored. A single
        // packet has no gap, and without a duration its span has no length.
        if (gap > 1e-9 && (step == 0.0 || gap < step))
            step = gap;
    }
    span.start_sec = sorted.front();
    span.end_sec = sorted.back();
    // Every packet is looked at, not just the latest, since an earlier one with a long duration
    // may end after it.
    for (std::size_t i = 0; i < times.size(); ++i)
        span.end_sec = std::max(span.end_sec, ends[i] > times[i] ? ends[i] : times[i] + step);
    return span;
}

std::optional<PictureSpan> probe_picture_span(const QString& ffprobe_path, const QString& file) {
    // Reads back the summary written below, "packets start end": "250 0 10" is 250 packets from 0
    // to 10 seconds. Anything without three parts or with a count that is not above zero gives
    // nothing, and the file is probed again.
    const auto from_text = [](const QByteArray& text) -> std::optional<PictureSpan> {
        const QList<QByteArray> f = text.split(' ');
        if (f.size() != 3 || f[0].toLongLong() <= 0)
            return std::nullopt;
        return PictureSpan{f[0].toLongLong(), f[1].toDouble(), f[2].toDouble()};
    };
    if (auto hit = probe_cache_lookup(ffprobe_path, file, ProbeKind::PictureSpan))
        if (auto span = from_text(hit->first))
            return span;
    bool complete = true;
    // "p=0" drops the section name from each line, so the first field is the pts_time that
    // parse_picture_packets expects there.
    const QString reply =
        reply_of(ffprobe_path,
                 {"-v", "error", "-select_streams", "v:0", "-show_entries",
                  "packet=pts_time,dts_time,duration_time", "-of", "csv=p=0", file},
                 &complete);
    const std::optional<PictureSpan> span = parse_picture_packets(reply);
    // Only the summary is kept: a long clip lists tens of thousands of packets.
    if (complete && span) {
        // Written with 17 digits so that a span read from the cache equals the one first measured.
        const QByteArray text = QByteArray::number(span->packets) + ' ' +
                                QByteArray::number(span->start_sec, 'g', 17) + ' ' +
                                QByteArray::number(span->end_sec, 'g', 17);
        probe_cache_store(ffprobe_path, file, ProbeKind::PictureSpan, {text, {}});
    }
    return span;
}

ClipDefect clip_defect(const MediaMeta& meta) {
    // A file with neither a width nor a codec name for a video stream has no picture, and
    // has_audio then tells a sound file from one that gave nothing. This must come first, because
    // the packet count below means nothing without a video stream.
    if (!meta.src_w && !meta.vcodec)
        return meta.has_audio ? ClipDefect::NoPicture : ClipDefect::Unreadable;
    // -1 stands for packets that were not counted, which is no evidence of a defect; a count of 0
    // or 1 is a still image.
    const qint64 read = meta.video_packets.value_or(-1);
    if (read >= 0 && read <= 1)
        return ClipDefect::StillImage;
    if (read < 0)
        return ClipDefect::None;
    // What the file says the picture holds: its index, else the picture's own
    // length at its rate. The file's length is no measure: in Matroska it
    // covers the sound too, which may run on past the picture.
    std::optional<double> promised;
    // An index of 250 frames sets the limit at 250 * 0.9 - 2 = 223: 223 packets pass, 222 count as
    // cut short. Without an index, 10 seconds at 25 frames a second promise the same 250. With
    // neither, nothing is promised and the clip passes.
    if (meta.video_index_frames)
        promised = double(*meta.video_index_frames);
    else if (meta.video_duration && meta.fps && *meta.fps > 0.0)
        promised = *meta.video_duration * *meta.fps;
    // A few frames' difference is a rounding of durations, not a file cut short.
    if (promised && double(read) < *promised * 0.9 - 2.0)
        return ClipDefect::Truncated;
    return ClipDefect::None;
}

}  // namespace cw
