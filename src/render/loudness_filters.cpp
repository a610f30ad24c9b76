#include "render/loudness_filters.h"

#include "base/text_forms.h"

#include <cmath>

namespace cw {

namespace {

// The limiter's own ceiling sits below the output's, for what the AAC encoder
// adds to the peaks of limited sound (measured here: 0.1 to 0.3 dB).
constexpr double kEncoderHeadroomDb = 0.5;

QString linear_text(double db) {
    return QString::number(std::pow(10.0, db / 20.0), 'f', 6);
}

}  // namespace

double loudness_gain_of(const RenderContext& ctx, const QString& path) {
    return ctx.gain_db.value(path, 0.0);
}

QString gain_filter(double gain_db) {
    if (std::abs(gain_db) < 0.005)
        return {};
    return QStringLiteral("volume=%1dB").arg(fixed_text(gain_db, 2));
}

QString true_peak_limiter_filter() {
    return QStringLiteral(
               "aresample=192000,alimiter=limit=%1:level=0:latency=1:attack=5:release=50,"
               "aresample=48000")
        .arg(linear_text(kTruePeakCeilingDbtp - kEncoderHeadroomDb));
}

QString gain_schedule_filter(const std::vector<GainSpan>& spans) {
    bool any = false;
    for (const GainSpan& s : spans)
        any = any || !gain_filter(s.gain_db).isEmpty();
    if (!any)
        return {};
    // A sum of one term per span, each 1 inside its span and 0 outside: flat
    // to parse however many clips there are, where nested conditions would
    // nest as deep as the plan is long.
    QStringList terms;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        QString term = linear_text(spans[i].gain_db);
        if (i > 0)
            term += QStringLiteral("*gte(t,%1)").arg(fixed_text(spans[i].start_sec, 3));
        if (i + 1 < spans.size())
            term += QStringLiteral("*lt(t,%1)").arg(fixed_text(spans[i + 1].start_sec, 3));
        terms << term;
    }
    return QStringLiteral("volume='%1':eval=frame").arg(terms.join(u'+'));
}

QString loudness_chain(const RenderContext& ctx, const QString& gain) {
    QStringList filters;
    if (!gain.isEmpty())
        filters << gain;
    if (ctx.limit_true_peak)
        filters << true_peak_limiter_filter();
    return filters.join(u',');
}

}  // namespace cw
