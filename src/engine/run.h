#pragma once

#include "engine/task.h"

#include <QStringList>

#include <vector>

namespace cw {

// The output name stems of a batch, made unique within the run: a prefix that
// an earlier task already uses gets "_2", "_3", ... so no output overwrites
// another.
QStringList unique_task_stems(const std::vector<Task>& tasks);

}  // namespace cw
