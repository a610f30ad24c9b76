#pragma once

#include "base/callbacks.h"
#include "base/extensions.h"
#include "base/plan.h"
#include "base/stop_event.h"
#include "media/probes.h"
#include "media/staging.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace cw {

struct Options;
struct PlanFile;
struct PathMap;
struct Shard;

// First 16 hex digits of the SHA-1 of the absolute path (UTF-8).
QString stable_uid(const QString& path);

// Deals `items` out like cards into at most `parts` groups.
std::vector<QStringList> split_group_round_robin(const QStringList& items, int parts);

// Names of a folder's entries sorted by code point; throws std::runtime_error
// with the system's message when the folder cannot be listed. A name that the
// system's file-name decoding cannot turn into text and back is left out and,
// when `undecodable` is given, added to it in readable_raw_name form.
QStringList list_folder_sorted(const QString& folder, QStringList* undecodable = nullptr);

// A raw file name for a message: valid UTF-8 as text, other bytes as \xNN.
QString readable_raw_name(const QByteArray& raw);

// A log line with the characters that would break it shown as escapes: line
// ends as \n and \r, other controls as \xNN, U+2028/U+2029 as \uNNNN.
QString escape_log_controls(const QString& line);

// The clips of one run: the material folders scanned into groups, awkward
// paths staged, every clip identified and measured; fixed once built. It
// also owns the run's working folders ("~ascii_tmp" and "~merge_work") and
// knows where the tools are.
class SourceLibrary {
  public:
    // Scans `folders`. Working folders go in `work_root` (empty: the output
    // folder). Throws RunError when no folder or no clip is usable, or when
    // a tool cannot be started. `before_writing` runs just before the first
    // thing is written (the run takes the output folder's lock there).
    SourceLibrary(const QStringList& folders, const QString& out_dir, const Options& opt,
                  const LogFn& log, const StopEventPtr& stop_evt, const QString& work_root = {},
                  const std::function<void()>& before_writing = {});
    // The library a plan file was made with, its paths read through `maps`;
    // nothing is scanned or measured again, and only the clips of the
    // outputs in `shard` are staged. Working folders go in `work_root`.
    SourceLibrary(const PlanFile& plan, const std::vector<PathMap>& maps, const Shard& shard,
                  const QString& work_root, const LogFn& log);

    QStringList raw_folders;
    QString ffmpeg;
    QString ffprobe;
    QString tmp_ascii;
    QString tmp_work;
    QStringList group_keys;
    std::vector<QStringList> folder_raw;
    std::vector<QStringList> folder_videos;
    std::vector<QStringList> folder_uids;
    QHash<QString, QString> uid_to_path;
    QHash<QString, QString> path_to_uid;
    QHash<QString, double> durations;
    // The whole probe result of every clip path, for the renderers' checks.
    QHash<QString, MediaMeta> metas;

    // The user's own path of a clip the tools get as `path`.
    QString original_of(const QString& path) const;
    QStringList uids_from_plan(const Plan& plan) const;
    // What the plan should last once rendered, transitions taken off.
    double planned_length_sec(const Plan& plan, const Options& opt) const;
    // Removes the working folders and all in them.
    void remove_working_folders() const;

  private:
    void _leave_out_defective_clips(const QStringList& paths,
                                    const std::vector<std::optional<MediaMeta>>& probed,
                                    const LogFn& log);
    QHash<QString, QString> original_of_;
};

}  // namespace cw
