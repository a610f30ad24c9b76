#include "engine/run_eta.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace cw {

namespace {

// Below these the estimate would mostly reflect start-up (scanning, the
// first plan) and jump about.
constexpr double kMinElapsedSec = 2.0;
constexpr double kMinPercent = 1.0;

}  // namespace

void RunEta::status(const QString& text) {
    static const QRegularExpression prepare(QStringLiteral("^准备生成（共 (\\d+) 条）"));
    static const QRegularExpression making(QStringLiteral("^生成中 (\\d+)/(\\d+)："));
    if (const QRegularExpressionMatch m = prepare.match(text); m.hasMatch()) {
        total_ = m.captured(1).toInt();
        current_ = 0;
    } else if (const QRegularExpressionMatch m2 = making.match(text); m2.hasMatch()) {
        current_ = m2.captured(1).toInt();
        total_ = m2.captured(2).toInt();
    }
}

void RunEta::progress(double percent, double elapsed_sec) {
    if (std::isnan(percent))
        return;
    percent_ = std::clamp(percent, 0.0, 100.0);
    elapsed_sec_ = elapsed_sec;
}

int RunEta::outputs_done() const {
    if (total_ <= 0)
        return 0;
    // A hair of slack: the run's shares are sums of doubles.
    return std::min(total_, int(std::floor(percent_ * total_ / 100.0 + 1e-9)));
}

double RunEta::output_percent() const {
    if (total_ <= 0 || current_ <= 0)
        return 0.0;
    const double span = 100.0 / total_;
    return std::clamp((percent_ - (current_ - 1) * span) / span * 100.0, 0.0, 100.0);
}

std::optional<double> RunEta::seconds_left() const {
    if (percent_ >= 100.0)
        return 0.0;
    if (elapsed_sec_ < kMinElapsedSec || percent_ < kMinPercent)
        return std::nullopt;
    return elapsed_sec_ * (100.0 - percent_) / percent_;
}

QString format_time_left(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0 || *seconds >= 1e9)
        return QStringLiteral("--:--");
    const long long s = std::llround(*seconds);
    const long long h = s / 3600;
    const long long m = s / 60 % 60;
    const QString sec = QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(sec);
    return QStringLiteral("%1:%2").arg(m).arg(sec);
}

}  // namespace cw
