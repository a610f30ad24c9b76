#pragma once

#include "base/plan.h"
#include "dedupe/dedupe_manager.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace cw {

// The plan an output goes on with, after repetition control has let it pass.
struct AcceptedPlan {
    Plan plan;
    // The plan's UIDs and composition signature.
    QStringList uids;
    QString sig;
    // The pools as they were before the accepted attempt, so a failed render
    // can give its picks back; absent when pools are not in use.
    std::optional<FolderState> snapshot;
    // The place of the rotation the plan came from: the one asked for, or a
    // later one when the places before it only held repeats.
    qint64 rotation_index = 0;
};

// Who plans: a run tests the stop event before each attempt and logs each
// rejected repeat; the estimate only simulates, so it does neither.
enum class PlanPurpose { Run, Estimate };

}  // namespace cw
