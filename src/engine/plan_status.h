#pragma once

// Where the rendering of a plan file stands: which of its outputs are made
// (their file there and their manifest line from the plan), which failed
// last time they were tried, which are still to do; per shard.

#include "engine/manifest.h"
#include "engine/plan_file.h"
#include "engine/run.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cw {

// The list of failed plan outputs in an output folder, one JSON object per
// line, appended by every machine that renders into the folder.
inline constexpr char kPlanFailuresFile[] = "clipweave-plan-failures.jsonl";

// The position in plan `plan_id` of the output a manifest line is about;
// nothing for a line of another plan or of a plain run.
std::optional<qint64> plan_position_of(const ManifestEntry& entry, const QString& plan_id);

// Notes that output `o` of the plan failed here, and why. Best effort: the
// failure is also in the log, and the output is simply still to do.
void note_plan_failure(const QString& out_dir, const QString& plan_id, const PlanOutput& o,
                       const QString& reason);

struct PlanShardStatus {
    int index = 0;
    qint64 outputs = 0;
    qint64 made = 0;
    qint64 failed = 0;   // not made, and its last try failed
    qint64 missing = 0;  // not made and not failed: never tried, or running
};

struct PlanFailure {
    qint64 position = 0;
    QString name;
    QString host;
    QString time;
    QString reason;
};

struct PlanStatus {
    PlanShardStatus all;  // index unused
    std::vector<PlanShardStatus> shards;
    std::vector<PlanFailure> failures;  // outputs not made, by position
};

PlanStatus plan_status(const PlanFile& plan, const QString& out_dir, int shard_count);
// The last line of making a plan: the file written and its output count
// (counts.made), or that nothing could be planned.
QString plan_summary_line(const QString& plan_path, const RunCounts& counts);

// The report --plan-status prints.
QStringList plan_status_lines(const PlanFile& plan, const PlanStatus& status);

}  // namespace cw
