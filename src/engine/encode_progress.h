#pragma once

#include "base/callbacks.h"
#include "base/plan.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

namespace cw {

// Moves the progress bar while ffmpeg encodes. A run reports fixed values at
// each step of an output; between two of them an encode can take minutes, so
// this reads the encoded time of ffmpeg's status lines as they pass through
// the log and reports values between the step's value and the next one in
// proportion to the time encoded over the step's expected length. The values
// only grow and stay below the next step's value, which the run reports
// itself. The lines themselves go on to the log unchanged.
class EncodeProgress {
  public:
    explicit EncodeProgress(ProgressFn sink) : sink_(std::move(sink)) {}

    // A step that runs from `from` to `to` (percentages) and is expected to
    // encode `expected_sec` seconds in all, over one or more commands.
    void begin(double from, double to, double expected_sec);
    // Lines move nothing until the next begin().
    void end();
    // One log line: a "CMD> " echo starts a new command, a status line
    // reports the time the current command has encoded.
    void feed(const QString& line);

    // A log function that feeds every line here and then hands it to `log`.
    static LogFn wrap(const std::shared_ptr<EncodeProgress>& self, LogFn log);

  private:
    ProgressFn sink_;
    std::mutex mutex_;
    bool active_ = false;
    double from_ = 0.0;
    double to_ = 0.0;
    double expected_sec_ = 0.0;
    double finished_sec_ = 0.0;  // commands of this step that have ended
    double current_sec_ = 0.0;   // the running command
    double reported_ = 0.0;
};

// The seconds a plan lasts: the cut lengths, and the measured length of each
// clip used whole (`durations`, by the clip's path).
double planned_seconds(const Plan& plan, const QHash<QString, double>& durations);

}  // namespace cw
