#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace cw {

// One segment of an output: a clip (its path as the tools get it) used whole or
// cut to its first `cut_seconds` seconds. Only the last entry of a plan is cut.
struct PlanEntry {
    QString filepath;
    bool use_full = true;
    std::optional<double> cut_seconds;

    bool operator==(const PlanEntry&) const = default;
};

// The empty plan means that no plan could be made.
using Plan = std::vector<PlanEntry>;

}  // namespace cw
