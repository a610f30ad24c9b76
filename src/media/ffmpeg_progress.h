#pragma once

#include "media/run_cmd.h"

#include <QByteArray>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace cw {

// Seconds of output that ffmpeg reports as written in one of its status lines
// ("frame=... time=00:01:02.50 ..."; "size=... time=..." for audio alone) or
// in a "-progress" block ("out_time=00:01:02.500000"). Empty when the text
// holds no such report or the time is "N/A" or negative. Text that still
// holds carriage returns (several rewrites of the status line) gives the last
// report in it.
std::optional<double> ffmpeg_progress_seconds(QStringView text);

// Turns the status lines of one ffmpeg command into a fraction of its
// expected output length. Fractions only grow: a report of less time than an
// earlier one (ffmpeg's last line after a flush can be rounded differently)
// changes nothing, and reports beyond the expected length stop at 1.
class FfmpegProgress {
  public:
    explicit FfmpegProgress(double expected_sec) : expected_sec_(expected_sec) {}

    // The new fraction (0 to 1) when `line` moves the progress forward.
    std::optional<double> feed(QStringView line);

    double fraction() const { return fraction_; }

  private:
    double expected_sec_;
    double fraction_ = 0.0;
};

// The blocks ffmpeg writes with "-progress pipe:N": "key=value" lines, each
// block closed by "progress=continue", the last one by "progress=end". Bytes
// are fed as they arrive; a line split between two reads is kept until it is
// complete.
class ProgressReports {
  public:
    void feed(const QByteArray& bytes);
    // The end of the stream: an unfinished last line counts too.
    void finish();

    // Frames written, from the last "frame=" line.
    std::int64_t frames() const { return frames_; }
    // The last block said "progress=end": the command finished its output.
    bool ended() const { return ended_; }

  private:
    void take(QStringView line);

    LineSplitter splitter_;
    std::int64_t frames_ = 0;
    bool ended_ = false;
};

// Whether one of ffmpeg's log lines says what went wrong ("Error writing
// trailer ...: No space left on device", "... Invalid data found ...") rather
// than how it went; ffmpeg's closing "Conversion failed!" says nothing of why.
bool is_ffmpeg_error_line(QStringView line);

}  // namespace cw
