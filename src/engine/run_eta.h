#pragma once

#include <QString>

#include <optional>

namespace cw {

// What a front end shows beside its progress bar, worked out from what a run
// reports: its status texts ("准备生成（共 N 条）…", "生成中 n/N：…") and its
// progress values, each with the seconds since the run started.
//
// The time left is the average time of the outputs finished so far times the
// outputs still to make, less the time the current one has already taken
// (never less than the outputs after it). The scan before the first output
// does not count. An output that takes longer than those before it raises
// the estimate by at most the time of one output.
class RunEta {
  public:
    void status(const QString& text, double elapsed_sec);
    void progress(double percent, double elapsed_sec);

    // Outputs in the run; 0 until the run has said.
    int total() const { return total_; }
    // Outputs whose share of the bar is full.
    int outputs_done() const;
    // How far the output being made is, 0 to 100.
    double output_percent() const;
    // Seconds left; empty until the first output has gone far enough for an
    // estimate.
    std::optional<double> seconds_left() const { return shown_; }

  private:
    void update(double elapsed_sec);

    int total_ = 0;
    int current_ = 0;  // the output being made, from 1
    double percent_ = 0.0;
    std::optional<double> first_start_sec_;  // when the first output began
    double current_start_sec_ = 0.0;         // when the current one began
    int done_ = 0;                           // outputs_done() at the last update
    double last_done_sec_ = 0.0;             // when the last of them was done
    std::optional<double> shown_;
    double shown_at_sec_ = 0.0;
};

// Time left as a clock: "0:45", "12:05", "1:02:03"; "--:--" when unknown.
QString format_time_left(std::optional<double> seconds);

}  // namespace cw
