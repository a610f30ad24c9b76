/*
 * Looks up per-file gains and turns decibel values into ffmpeg filter text for callers' chains.
 */
#include "render/loudness_filters.h"

#include "base/text_forms.h"

#include <cmath>

namespace cw {

double loudness_gain_of(const RenderContext& ctx, const QString& path) {
    return ctx.gain_db.value(path, 0.0);
}

QString gain_filter(double gain_db) {
    // A smaller gain would print as 0.00 dB at two decimals.
    if (std::abs(gain_db) < 0.005)
        return {};
    return QStringLiteral("volume=%1dB").arg(fixed_text(gain_db, 2));
}

QString true_peak_limiter_filter(double limit_dbtp) {
    // alimiter's limit is linear amplitude, so -1.5 dB becomes 0.841395.
    return QStringLiteral(
               "aresample=192000,alimiter=limit=%1:level=0:latency=1:attack=5:release=50,"
               "aresample=48000")
        .arg(QString::number(std::pow(10.0, limit_dbtp / 20.0), 'f', 6));
}

}  // namespace cw
