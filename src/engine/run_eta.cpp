#include "engine/run_eta.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace cw {

namespace {

// Before the first output is done its own progress is all there is to go
// on; below these it would mostly reflect planning and jump about.
constexpr double kMinElapsedSec = 2.0;
constexpr double kMinOutputShare = 0.25;

}  // namespace

void RunEta::status(const QString& text, double elapsed_sec) {
    static const QRegularExpression prepare(QStringLiteral("^准备生成（共 (\\d+) 条）"));
    static const QRegularExpression making(QStringLiteral("^生成中 (\\d+)/(\\d+)："));
    if (const QRegularExpressionMatch m = prepare.match(text); m.hasMatch()) {
        total_ = m.captured(1).toInt();
        current_ = 0;
    } else if (const QRegularExpressionMatch m2 = making.match(text); m2.hasMatch()) {
        const int number = m2.captured(1).toInt();
        total_ = m2.captured(2).toInt();
        if (number != current_) {
            current_ = number;
            current_start_sec_ = elapsed_sec;
            if (!first_start_sec_)
                first_start_sec_ = elapsed_sec;
        }
    }
    update(elapsed_sec);
}

void RunEta::progress(double percent, double elapsed_sec) {
    if (std::isnan(percent))
        return;
    percent_ = std::clamp(percent, 0.0, 100.0);
    update(elapsed_sec);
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

void RunEta::update(double t) {
    const int done = outputs_done();
    if (done > done_) {
        done_ = done;
        last_done_sec_ = t;
    }
    if (percent_ >= 100.0 || (total_ > 0 && done >= total_)) {
        shown_ = 0.0;
        shown_at_sec_ = t;
        return;
    }
    if (total_ <= 0 || !first_start_sec_)
        return;
    // The output being made started when the last one was done, or when
    // its own status came, whichever was later.
    const double in_current = std::max(0.0, t - std::max(current_start_sec_, last_done_sec_));
    std::optional<double> per_output;
    if (done > 0) {
        per_output = std::max(0.0, last_done_sec_ - *first_start_sec_) / done;
    } else {
        const double share = output_percent() / 100.0;
        if (t - *first_start_sec_ >= kMinElapsedSec && share >= kMinOutputShare)
            per_output = (t - *first_start_sec_) / share;
    }
    if (!per_output)
        return;
    const int left = total_ - done;
    double estimate = std::max(*per_output * left - in_current, *per_output * (left - 1));
    if (shown_) {
        // Counting down from what was shown, it may rise by one output at most.
        const double counted_down = std::max(0.0, *shown_ - (t - shown_at_sec_));
        estimate = std::min(estimate, counted_down + *per_output);
    }
    shown_ = std::max(0.0, estimate);
    shown_at_sec_ = t;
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
