#pragma once

#include "engine/manifest.h"
#include "engine/task.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace cw {

// How the outputs of a run ended. Outputs a stop request kept from starting
// count as skipped; the one it ended while being made counts as stopped.
struct RunCounts {
    long long made = 0;
    long long failed = 0;
    long long skipped = 0;
    long long stopped = 0;
    // The repetition history could not be saved for some output that was
    // made: a later run may repeat it.
    bool history_unsaved = false;
    // Outputs made whose manifest line could not be written; the next run
    // into the folder puts them in before it plans.
    long long unrecorded = 0;
    // An error that ended the job early, said once after its summary.
    std::optional<QString> fatal;
};

// How one output of a run ended, reported as it ends so that a front end can
// list the outputs without reading the log.
struct OutputReport {
    enum class End { Made, Failed, Skipped, Stopped };
    End end = End::Made;
    qint64 number = 0;  // its place in the run, from 1
    qint64 total = 0;
    // The file made; for an output skipped because every plan was an output
    // the folder already holds, that output's file.
    QString path;
    // The manifest line of an output made.
    std::optional<ManifestEntry> entry;
};
using OutputFn = std::function<void(const OutputReport&)>;

// "[汇总] 成功 {n} 个，失败 {m} 个，跳过 {k} 个", with "，已停止 {s} 个" when a
// stop ended an output: the last line of a run.
QString run_summary_line(const RunCounts& counts);

// The output name stems of a batch, made unique within the run: a prefix that
// an earlier task already uses gets "_2", "_3", ... so no output overwrites
// another.
QStringList unique_task_stems(const std::vector<Task>& tasks);

// Removes a working folder and all in it, ignoring what cannot be removed.
void remove_tree_quietly(const QString& path);

// The line of 48 "-" that separates the outputs in the log.
QString output_separator();

}  // namespace cw
