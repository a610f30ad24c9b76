#pragma once

#include <QString>

#include <optional>

namespace cw {

// What a front end shows beside its progress bar, worked out from what a run
// reports: its status texts ("准备生成（共 N 条）…", "生成中 n/N：…") and its
// progress values, with the seconds since the run started.
class RunEta {
  public:
    void status(const QString& text);
    void progress(double percent, double elapsed_sec);

    // Outputs in the run; 0 until the run has said.
    int total() const { return total_; }
    // Outputs whose share of the bar is full.
    int outputs_done() const;
    // How far the output being made is, 0 to 100.
    double output_percent() const;
    // Linear estimate from the time spent so far; empty until the run has
    // gone on long enough for one.
    std::optional<double> seconds_left() const;

  private:
    int total_ = 0;
    int current_ = 0;  // the output being made, from 1
    double percent_ = 0.0;
    double elapsed_sec_ = 0.0;
};

// Time left as a clock: "0:45", "12:05", "1:02:03"; "--:--" when unknown.
QString format_time_left(std::optional<double> seconds);

}  // namespace cw
