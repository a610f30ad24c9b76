#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <optional>

namespace cw {

// How many run logs the folder keeps.
inline constexpr int kKeptRunLogs = 30;

// Where the window keeps its run logs: "logs" in the application's data
// folder.
QString run_log_dir();

// The run logs among `names` (files of a log folder) that go so that the
// newest `keep` remain: "run_*.log" names only, oldest first. Their names
// hold the start time, so the order of names is the order of runs.
QStringList run_logs_beyond(QStringList names, int keep);

// One run's full log, every line as the run writes it: a new file in the log
// folder ("run_20261216_153012.log", "_2" when taken), written line by line
// so a run that ends badly keeps its log up to its last line. Opening one
// removes the oldest beyond kKeptRunLogs.
class RunLogFile {
  public:
    // Opens a new log for a run started at `start`; the error text when the
    // file cannot be made.
    std::optional<QString> open(const QString& dir, const QDateTime& start,
                                int keep = kKeptRunLogs);
    void append(const QString& line);
    void close();
    bool is_open() const { return file_.isOpen(); }
    // The file of the latest run, open or closed; empty before the first.
    QString path() const { return path_; }

  private:
    QFile file_;
    QString path_;
};

}  // namespace cw
