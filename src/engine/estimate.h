#pragma once

#include <QString>

#include <optional>

namespace cw {

// What estimate_max_outputs answers: how many distinct outputs the settings
// allow.
struct EstimateResult {
    bool ok = true;
    std::optional<int> count;
    // Any number of outputs. The estimate never answers so: a run refuses
    // repeats of its own outputs and of the folder's whatever the options,
    // so it always counts. estimate_message still words it.
    bool unlimited = false;
    bool hit_limit = false;
    QString reason;
};

// The text the window shows for an estimate (and logs with its line breaks
// replaced by " | ").
QString estimate_message(const EstimateResult& result);

}  // namespace cw
