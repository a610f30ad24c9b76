#pragma once

#include <QString>

#include <optional>

namespace cw {

// What estimate_max_outputs answers: how many distinct outputs the settings
// allow, or that they allow any number.
struct EstimateResult {
    bool ok = true;
    std::optional<int> count;
    bool unlimited = false;
    bool hit_limit = false;
    QString reason;
};

// The text the window shows for an estimate (and logs with its line breaks
// replaced by " | ").
QString estimate_message(const EstimateResult& result);

}  // namespace cw
