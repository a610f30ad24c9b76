#pragma once

// A plan file: every output of a run fixed before anything is rendered, so
// that the outputs can be rendered later, elsewhere, or many at once (one
// shard per machine of an array job). Planning reads and writes the
// repetition history and must happen once, in order; rendering a planned
// output touches nothing but its own files.

#include "engine/manifest.h"
#include "engine/options.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

namespace cw {

inline constexpr char kPlanFormat[] = "clipweave-plan";
inline constexpr int kPlanVersion = 1;

// One clip of the source library as it was measured when planned.
struct PlanLibraryClip {
    QString path;  // the clip's own path on the planning machine
    QString uid;
    double duration_sec = 0.0;
    bool operator==(const PlanLibraryClip&) const = default;
};

struct PlanLibraryGroup {
    QString key;  // the group key: a folder, or a folder and its "#__split_n"
    std::vector<PlanLibraryClip> clips;
    bool operator==(const PlanLibraryGroup&) const = default;
};

struct PlanClip {
    QString path;  // the clip's own path, as in the library
    QString uid;
    std::optional<double> cut_sec;  // absent: the whole clip
    bool operator==(const PlanClip&) const = default;
};

struct PlanOutput {
    qint64 position = 0;        // its place in the plan, from 0; shards select by it
    qint64 number = 0;          // its place among the run's outputs, from 1
    qint64 rotation_index = 0;  // its place in the folder's rotation, across runs
    QString name;               // the file name it gets in the output folder
    std::vector<PlanClip> clips;
    std::optional<QString> audio;  // the audio that replaces its sound
    std::optional<double> target_sec;
    QString strategy;
    QString signature;
    double length_sec = 0.0;
    bool operator==(const PlanOutput&) const = default;
};

struct PlanFile {
    int version = kPlanVersion;
    QString id;       // ties the outputs' manifest lines to this plan
    QString created;  // ISO 8601 local time with its offset
    QString out_dir;  // the output folder as planned
    nlohmann::ordered_json options = nlohmann::ordered_json::object();
    std::vector<PlanLibraryGroup> groups;
    std::vector<PlanOutput> outputs;
};

QByteArray plan_file_text(const PlanFile& plan);
// The plan in `text`, or why it cannot be used.
std::variant<PlanFile, QString> parse_plan_file(const QByteArray& text);
std::variant<PlanFile, QString> read_plan_file(const QString& path);
// Writes the plan under its name only when it is complete (a temporary file
// renamed over it); the error text when it cannot.
std::optional<QString> write_plan_file(const QString& path, const PlanFile& plan);

// The options a plan was made with, back as Options (the settings that shape
// rendering; the others keep their defaults).
Options plan_options(const PlanFile& plan);

// Which outputs a shard renders: those whose position is `index` modulo
// `count`.
struct Shard {
    int index = 0;
    int count = 1;
    bool operator==(const Shard&) const = default;
};
bool in_shard(qint64 position, const Shard& shard);
// "I/N" with 0 <= I < N; nothing for anything else.
std::optional<Shard> parse_shard(const QString& text);
// The shard an array-job engine gives this process: Slurm job arrays
// (SLURM_ARRAY_TASK_ID less SLURM_ARRAY_TASK_MIN, divided by
// SLURM_ARRAY_TASK_STEP for an array with a step, of SLURM_ARRAY_TASK_COUNT),
// AWS Batch array jobs (AWS_BATCH_JOB_ARRAY_INDEX of
// AWS_BATCH_JOB_ARRAY_SIZE), Kubernetes Indexed Jobs (JOB_COMPLETION_INDEX,
// of CLIPWEAVE_SHARD_COUNT, since Kubernetes does not pass the count).
// Nothing when none of them is there; `error` says why variables that are
// there cannot be used.
std::optional<Shard> shard_from_environment(const QProcessEnvironment& env, QString* error);

// "OLD=NEW": paths of the plan that start with OLD are read under NEW on
// this machine (library, audio and output folder alike).
struct PathMap {
    QString from;
    QString to;
};
std::optional<PathMap> parse_path_map(const QString& text);
// `path` with the first map whose prefix it starts with (at a folder
// boundary) applied.
QString map_path(const QString& path, const std::vector<PathMap>& maps);

}  // namespace cw
