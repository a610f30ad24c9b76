#pragma once

#include <QString>

#include <optional>

namespace cw {

// One unit of a run: its audio file, its duration target and, in audio batch
// mode, the output name stem.
struct Task {
    std::optional<QString> audio_path;
    std::optional<double> target_sec;
    std::optional<QString> prefix;
};

}  // namespace cw
