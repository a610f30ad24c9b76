#include "engine/encode_progress.h"
#include "media/ffmpeg_progress.h"

#include <algorithm>

namespace cw {

namespace {

// Short of the next step's value, so that the run's own report of it is
// always a step forward.
constexpr double kMaxShare = 0.995;

}  // namespace

void EncodeProgress::begin(double from, double to, double expected_sec) {
    const std::lock_guard lock(mutex_);
    active_ = expected_sec > 0.0 && to > from;
    from_ = from;
    to_ = to;
    expected_sec_ = expected_sec;
    finished_sec_ = 0.0;
    current_sec_ = 0.0;
    reported_ = from;
}

void EncodeProgress::end() {
    const std::lock_guard lock(mutex_);
    active_ = false;
}

void EncodeProgress::feed(const QString& line) {
    double value = 0.0;
    {
        const std::lock_guard lock(mutex_);
        if (!active_)
            return;
        if (line.startsWith(QLatin1String("CMD> "))) {
            finished_sec_ += current_sec_;
            current_sec_ = 0.0;
            return;
        }
        const std::optional<double> sec = ffmpeg_progress_seconds(line);
        if (!sec)
            return;
        current_sec_ = std::max(current_sec_, *sec);
        const double share =
            std::min((finished_sec_ + current_sec_) / expected_sec_, 1.0) * kMaxShare;
        value = from_ + share * (to_ - from_);
        if (value <= reported_)
            return;
        reported_ = value;
    }
    // Outside the lock: the sink may post to another thread.
    if (sink_)
        sink_(value);
}

LogFn EncodeProgress::wrap(const std::shared_ptr<EncodeProgress>& self, LogFn log) {
    if (!self)
        return log;
    return [self, log = std::move(log)](const QString& line) {
        self->feed(line);
        if (log)
            log(line);
    };
}

double planned_seconds(const Plan& plan, const QHash<QString, double>& durations) {
    double total = 0.0;
    for (const PlanEntry& e : plan) {
        const double sec = e.cut_seconds ? *e.cut_seconds : durations.value(e.filepath, 0.0);
        total += std::max(sec, 0.0);
    }
    return total;
}

}  // namespace cw
