#pragma once

#include "engine/task.h"

#include <QString>
#include <QStringList>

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
};

// "[汇总] 成功 {n} 个，失败 {m} 个，跳过 {k} 个", with "，已停止 {s} 个" when a
// stop ended an output: the last line of a run.
QString run_summary_line(const RunCounts& counts);

// The output name stems of a batch, made unique within the run: a prefix that
// an earlier task already uses gets "_2", "_3", ... so no output overwrites
// another.
QStringList unique_task_stems(const std::vector<Task>& tasks);

// Removes a working folder and all in it, ignoring what cannot be removed.
void remove_tree_quietly(const QString& path);

}  // namespace cw
