#pragma once

#include "base/callbacks.h"
#include "base/paths.h"
#include "base/plan.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace cw {

// A group's hand-out order of UIDs and how many of them the current pass has
// handed out.
struct PoolState {
    QStringList order;
    int idx = 0;

    bool operator==(const PoolState&) const = default;
};

// Pools keyed by group key, in first-insertion order.
using FolderState = std::vector<std::pair<QString, PoolState>>;

// Repetition control of one run or estimate: per-group pools, the composition
// history and the position index, optionally kept in state files across runs.
class DedupeManager {
  public:
    DedupeManager(const QStringList& folder_paths,
                  const QHash<QString, QStringList>& folder_uids_by_path,
                  const QString& mode = QStringLiteral("none"), bool unique_composition = false,
                  int pos_threshold = 0, bool cross_run = false,
                  const std::optional<QString>& state_dir = std::nullopt, LogFn log_cb = {});

    bool uses_folder_state() const { return mode != QLatin1String("none"); }
    bool unique_enabled() const { return unique_composition || pos_threshold != 0; }

    FolderState snapshot() const;
    void restore(const std::optional<FolderState>& snap);
    void _ensure_folder_state(const QString& folder_path, const QStringList& current_uids);
    std::optional<QString> next_path(const QString& folder_path,
                                     const QHash<QString, QString>& uid_to_path);

    QString composition_sig(const QStringList& uids, const Plan& plan) const;
    bool is_duplicate(const QString& sig, const QStringList& uids) const;
    void commit(const QString& sig, const QStringList& uids);

    // Writes the three state files now (cross-run history only). The run calls
    // it after each finished output when pools are in use but nothing is
    // committed, so pools continue across runs.
    void save_state_files();

    // An estimate loads the history but must never write simulated outputs
    // into it.
    void set_persist(bool persist) { persist_ = persist; }

    std::vector<QString> _state_paths() const;
    void _load_json_states();
    void _save_json_states();

    // The line end of the state files; the platform's by default.
    Platform file_platform = host_platform();

    QString mode;
    bool unique_composition = false;
    int pos_threshold = 0;
    bool cross_run = false;
    LogFn log_cb;
    QString state_dir;
    FolderState folder_state;
    QSet<QString> seen_compositions;
    std::vector<std::pair<QString, QStringList>> pos_index;  // key order kept
    QHash<QString, QStringList> _folder_uids_by_path;

  private:
    bool persist_ = true;
};

// Compact JSON composition text of a plan (before hashing).
QString composition_text(const QStringList& uids, const Plan& plan);

}  // namespace cw
