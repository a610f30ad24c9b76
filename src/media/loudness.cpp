#include "media/loudness.h"

#include "base/text_forms.h"
#include "media/probe_cache.h"
#include "media/process.h"
#include "media/run_cmd.h"

#include <cmath>
#include <limits>

namespace cw {

namespace {

// The value of a summary line such as "I:  -23.0 LUFS": the first word after
// the key. "-inf" is what the filter prints for a peak of pure silence.
std::optional<double> summary_value(const QString& line, const QString& key) {
    const QString t = line.trimmed();
    if (!t.startsWith(key))
        return std::nullopt;
    const QStringList words = t.mid(key.size()).split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return std::nullopt;
    if (words[0] == QLatin1String("-inf"))
        return -std::numeric_limits<double>::infinity();
    return parse_double(words[0]);
}

// Only the summary is kept in the cache: it is all the parser reads.
QString summary_block(const QString& output) {
    const qsizetype at = output.lastIndexOf(QLatin1String("Summary:"));
    return at < 0 ? QString() : output.mid(at).trimmed();
}

}  // namespace

std::optional<LoudnessMeasure> parse_ebur128_summary(const QString& output) {
    const qsizetype at = output.lastIndexOf(QLatin1String("Summary:"));
    if (at < 0)
        return std::nullopt;
    std::optional<double> integrated;
    std::optional<double> peak;
    enum class Part { None, Integrated, Range, TruePeak } part = Part::None;
    for (const QString& raw : output.mid(at).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("Integrated loudness:")))
            part = Part::Integrated;
        else if (line.startsWith(QLatin1String("Loudness range:")))
            part = Part::Range;
        else if (line.startsWith(QLatin1String("True peak:")))
            part = Part::TruePeak;
        else if (line.startsWith(QLatin1String("Sample peak:")))
            part = Part::None;
        else if (part == Part::Integrated && !integrated)
            integrated = summary_value(line, QStringLiteral("I:"));
        else if (part == Part::TruePeak && !peak)
            peak = summary_value(line, QStringLiteral("Peak:"));
    }
    if (!integrated || !peak || !std::isfinite(*integrated))
        return std::nullopt;
    return LoudnessMeasure{*integrated, *peak};
}

QStringList ebur128_arguments(const QString& file) {
    // The per-frame lines go to the verbose level, so that only the summary
    // is printed; "-vn" before the input keeps the picture from being decoded.
    return {"-hide_banner", "-nostdin", "-nostats", "-vn", "-i",
            file,           "-map",     "0:a:0",    "-af", "ebur128=peak=true:framelog=verbose",
            "-f",           "null",     "-"};
}

std::optional<LoudnessMeasure> measure_loudness(const QString& ffmpeg, const QString& file) {
    if (auto hit = probe_cache_lookup(ffmpeg, file, ProbeKind::Loudness))
        return parse_ebur128_summary(QString::fromUtf8(hit->first));
    const auto run = capture_run(ffmpeg, ebur128_arguments(file));
    if (!run || !run->normal_exit || run->exit_code != 0)
        return std::nullopt;
    const QString summary = summary_block(decode_utf8_lossy(run->err + run->out));
    const auto measure = parse_ebur128_summary(summary);
    // A measure that cannot be read is not kept: a fresh run may do better.
    if (measure)
        probe_cache_store(ffmpeg, file, ProbeKind::Loudness, {summary.toUtf8(), {}});
    return measure;
}

}  // namespace cw
