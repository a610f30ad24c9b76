#include "media/ffmpeg_progress.h"

#include <QList>

#include <algorithm>
#include <cmath>

namespace cw {

namespace {

// "HH:MM:SS.frac" with any number of hour digits; empty for "N/A", a negative
// time (ffmpeg's value before the first packet is written) or anything else.
std::optional<double> clock_seconds(QStringView t) {
    const QList<QStringView> parts = t.split(u':');
    if (parts.size() != 3)
        return std::nullopt;
    double total = 0.0;
    for (int i = 0; i < 3; ++i) {
        const QStringView p = parts[i];
        if (p.isEmpty())
            return std::nullopt;
        for (QChar c : p) {
            if (!(c.isDigit() || (i == 2 && c == u'.')))
                return std::nullopt;
        }
        bool ok = false;
        const double v = p.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return std::nullopt;
        total = total * 60.0 + v;
    }
    return total;
}

// The value of `key=` in a status line whose fields are separated by blanks
// (values may be padded after the "=": "speed=   0x").
std::optional<QStringView> field(QStringView line, QStringView key) {
    qsizetype from = 0;
    while (true) {
        const qsizetype at = line.indexOf(key, from);
        if (at < 0)
            return std::nullopt;
        from = at + key.size();
        if (at > 0 && !line.at(at - 1).isSpace())
            continue;  // "out_time=" inside another key, or part of a value
        qsizetype start = from;
        while (start < line.size() && line.at(start) == u' ')
            ++start;
        qsizetype end = start;
        while (end < line.size() && !line.at(end).isSpace())
            ++end;
        return line.mid(start, end - start);
    }
}

std::optional<double> one_line(QStringView line) {
    line = line.trimmed();
    // Only ffmpeg's own reports: a banner or metadata line may hold "time=" in
    // a file name or a tag.
    if (line.startsWith(u"out_time="))
        return clock_seconds(line.mid(9));
    if (!line.startsWith(u"frame=") && !line.startsWith(u"size="))
        return std::nullopt;
    const auto value = field(line, u"time=");
    if (!value)
        return std::nullopt;
    return clock_seconds(*value);
}

}  // namespace

std::optional<double> ffmpeg_progress_seconds(QStringView text) {
    // ffmpeg rewrites its status line in place with carriage returns, so one
    // chunk of text can hold several reports; the last readable one counts.
    std::optional<double> last;
    for (QStringView piece : text.split(u'\r')) {
        for (QStringView line : piece.split(u'\n')) {
            if (const auto s = one_line(line))
                last = s;
        }
    }
    return last;
}

std::optional<double> FfmpegProgress::feed(QStringView line) {
    if (!(expected_sec_ > 0.0))
        return std::nullopt;
    const auto sec = ffmpeg_progress_seconds(line);
    if (!sec)
        return std::nullopt;
    const double f = std::clamp(*sec / expected_sec_, 0.0, 1.0);
    if (f <= fraction_)
        return std::nullopt;
    fraction_ = f;
    return f;
}

void ProgressReports::feed(const QByteArray& bytes) {
    splitter_.feed(bytes, [this](const QString& line) { take(line); });
}

void ProgressReports::finish() {
    splitter_.finish([this](const QString& line) { take(line); });
}

void ProgressReports::take(QStringView line) {
    if (line.startsWith(u"frame="))
        frames_ = line.mid(6).trimmed().toLongLong();
    else if (line == u"progress=end")
        ended_ = true;
}

bool is_ffmpeg_error_line(QStringView line) {
    if (line.startsWith(u"Conversion failed"))
        return false;
    static const char16_t* const kWords[] = {
        u"error",     u"failed",         u"invalid",    u"no space left", u"too large",
        u"denied",    u"no such file",   u"cannot",     u"could not",     u"unable",
        u"not found", u"does not exist", u"broken pipe"};
    for (const char16_t* w : kWords)
        if (line.contains(QStringView(w), Qt::CaseInsensitive))
            return true;
    return false;
}

}  // namespace cw
