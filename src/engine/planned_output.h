#pragma once

#include "engine/accepted_plan.h"
#include "engine/output_dir.h"

#include <QString>

#include <optional>

namespace cw {

// How an output's name is made, kept with the output so that a name taken
// meanwhile is replaced by another of the same kind.
struct NameRequest {
    enum class Kind { Numbered, Named, Template };
    Kind kind = Kind::Numbered;
    QString dir;        // the folder the output goes to
    QString base;       // Named: the name without ".mp4"
    NameTokens tokens;  // Template: the run's tokens, the audio's included
    qint64 number = 1;  // Numbered and Template: its number in the run
};

// One output as planning fixes it, ready to be rendered here or elsewhere.
struct PlannedOutput {
    qint64 number = 0;  // its place among the run's outputs, from 1
    // Its place in the rotation of the folder's outputs, across runs.
    qint64 rotation_index = 0;
    // The task's audio: the replacing audio when the sound is replaced.
    std::optional<QString> audio_path;
    std::optional<double> target_sec;
    QString strategy;  // the strategy it is made with, after the automatic switches
    AcceptedPlan accepted;
    QString out_path;  // the name it is to get
    NameRequest name;
    // Held in the history until the output is published or given up.
    bool reserved = false;
};

}  // namespace cw
