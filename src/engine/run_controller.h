#pragma once

#include "base/callbacks.h"
#include "base/stop_event.h"
#include "engine/options.h"
#include "engine/run.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <thread>

namespace cw {

// How a run ended: the status text the front ends show last, and the counts
// the command line turns into its exit code.
struct RunResult {
    enum class End { Done, Stopped, Error };
    End end = End::Done;
    QString final_status;  // "完成", "已停止" or "错误"
    RunCounts counts;
    // An Error that refused the run before any output (RunRefused).
    bool refused = false;
};

// What a job on the worker reports through, and the token it stops on.
struct RunReports {
    LogFn log;
    ProgressFn progress;
    StatusFn status;
    OutputFn output;  // each output as it ends
    StopEventPtr stop;
};
// Work done on the worker in place of a plain run (rendering a plan file):
// it reports through `RunReports` and gives its counts.
using RunJobFn = std::function<RunCounts(const RunReports&)>;

// One run of the engine on a worker thread. The controller owns that thread,
// the run's stop token and the final result; both front ends drive it. What
// the run reports arrives as signals on the controller's own thread, in the
// order the worker posted it, and every run ends with exactly one finished().
// By the time finished() is delivered the worker thread has been joined.
class RunController : public QObject {
    Q_OBJECT
  public:
    explicit RunController(QObject* parent = nullptr);
    // A controller destroyed mid-run ends the run the way closing the window
    // does: the running child is ended, no further one starts, and the
    // worker is joined. Nothing is reported after that.
    ~RunController() override;
    RunController(const RunController&) = delete;
    RunController& operator=(const RunController&) = delete;

    // Starts a run of `folders` into `out_dir`; false (and nothing happens)
    // while a run is still going.
    bool start(const QStringList& folders, const QString& out_dir, const Options& opt);
    // Plans every output of such a run, reserves them in the history and
    // writes the plan file to `plan_path`; nothing is rendered. The counts
    // give the planned outputs as made.
    bool start_plan(const QStringList& folders, const QString& out_dir, const Options& opt,
                    const QString& plan_path);
    // The same for any job: its counts make the summary line and the result.
    bool start_job(RunJobFn job,
                   std::function<QString(const RunCounts&)> summary = run_summary_line);
    // Asks the run to stop between steps; a running child is left to finish.
    void stop();
    // Also ends the running child and any the run starts before it sees the
    // stop (closing the window, a second Ctrl-C, SIGTERM).
    void end_now();
    // True from start() until finished() is delivered.
    bool running() const { return running_; }
    bool stop_requested() const { return token_->is_set(); }
    // The result of the last run that finished.
    const RunResult& result() const { return result_; }

    // What the worker reports, safe from any thread. Progress is clamped to
    // 0..100 and a value that is not a number is dropped.
    void post_log(const QString& text);
    void post_status(const QString& text);
    void post_progress(double value);
    void post_output(const OutputReport& report);

  signals:
    void log(const QString& text);
    void status(const QString& text);
    void progress(double value);
    // Each output of the run as it ends.
    void output(const cw::OutputReport& report);
    void finished(const cw::RunResult& result);

  private:
    void post_finished(const RunResult& result);
    void join();

    StopEventPtr token_;
    std::thread worker_;
    bool running_ = false;
    RunResult result_;
};

}  // namespace cw
