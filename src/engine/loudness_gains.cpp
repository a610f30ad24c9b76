/*
 * Turns a measured loudness into one gain and words the result for the log. The silent and capped
 * flags set with the gain choose the wording of the line, so both steps need the same measure.
 */
#include "engine/loudness_gains.h"

#include "base/text_forms.h"

#include <cmath>

namespace cw {

LoudnessGain loudness_gain(const std::optional<LoudnessMeasure>& measure, double target_lufs,
                           double max_boost_db) {
    LoudnessGain g;
    if (!measure)
        return g;
    // Silence has no loudness to bring anywhere: any gain would only raise
    // the noise of its encoding.
    if (!std::isfinite(measure->integrated_lufs) || measure->integrated_lufs <= kSilenceLufs ||
        (std::isinf(measure->true_peak_dbtp) && measure->true_peak_dbtp < 0.0)) {
        g.silent = true;
        return g;
    }
    double gain = target_lufs - measure->integrated_lufs;
    // Only a boost is limited: for a target of -14 and a limit of 20, sound at -40 needs 26 and
    // gets 20, while sound at -5 gets its full -9.
    if (gain > max_boost_db) {
        gain = max_boost_db;
        g.capped = true;
    }
    g.gain_db = round_decimals(gain, 2);
    return g;
}

QString loudness_line(const QString& name, const LoudnessMeasure& measure,
                      const LoudnessGain& gain) {
    if (gain.silent)
        return QStringLiteral("[响度] %1：静音，保持不变").arg(name);
    const QString peak = std::isfinite(measure.true_peak_dbtp)
                             ? fixed_text(measure.true_peak_dbtp, 1)
                             : QStringLiteral("-inf");
    // One call fills all the places, so a name that itself holds "%2" stays intact.
    QString line = QStringLiteral("[响度] %1：%2 LUFS，真峰值 %3 dBTP，增益 %4%5 dB")
                       .arg(name, fixed_text(measure.integrated_lufs, 1), peak,
                            gain.gain_db >= 0.0 ? QStringLiteral("+") : QString(),
                            fixed_text(gain.gain_db, 1));
    if (gain.capped)
        line += QStringLiteral("（已达提升上限）");
    return line;
}

QString loudness_target_text(double target_lufs) {
    QString text = shortest_double_text(target_lufs);
    // "-14.0" becomes "-14"; "-23.5" stays.
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    return text + QStringLiteral(" LUFS");
}

}  // namespace cw
