#pragma once

#include "base/callbacks.h"
#include "base/paths.h"
#include "base/plan.h"
#include "base/stop_event.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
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

// Position key "{pos}:{uid}" -> signatures of the outputs that had that clip
// there. Keys stay in first-insertion order (the state file keeps it) and are
// looked up by hash, since every duplicate test looks up each plan position.
class PosIndex {
  public:
    using Entry = std::pair<QString, QStringList>;

    const QStringList* find(const QString& key) const;
    QStringList* find_mutable(const QString& key);
    // The list under `key`; a missing key is appended with an empty list.
    QStringList& operator[](const QString& key);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear();
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

    bool operator==(const PosIndex& other) const { return entries_ == other.entries_; }

  private:
    std::vector<Entry> entries_;
    QHash<QString, std::size_t> slot_;
};

// How a manager may use the state files: a run reads and writes them (and
// moves a damaged one aside); an estimate only reads them.
enum class HistoryAccess { ReadWrite, ReadOnly };

// Repetition control of one run or estimate: per-group pools, the composition
// history and the position index, optionally kept in state files across runs.
// Construction throws std::runtime_error when the state folder cannot be
// created or a state file cannot be read at all. A file that is damaged or
// holds values of the wrong kind is moved aside with a warning (only named,
// with ReadOnly access), and what can be read from it is kept.
class DedupeManager {
  public:
    DedupeManager(const QStringList& folder_paths,
                  const QHash<QString, QStringList>& folder_uids_by_path,
                  const QString& mode = QStringLiteral("none"), bool unique_composition = false,
                  int pos_threshold = 0, bool cross_run = false,
                  const std::optional<QString>& state_dir = std::nullopt, LogFn log_cb = {},
                  HistoryAccess access = HistoryAccess::ReadWrite, StopEventPtr stop_evt = {});

    bool uses_folder_state() const { return mode != QLatin1String("none"); }
    bool unique_enabled() const { return unique_composition || pos_threshold != 0; }

    FolderState snapshot() const;
    void restore(const std::optional<FolderState>& snap);
    void _ensure_folder_state(const QString& folder_path, const QStringList& current_uids);
    std::optional<QString> next_path(const QString& folder_path,
                                     const QHash<QString, QString>& uid_to_path);

    QString composition_sig(const QStringList& uids, const Plan& plan) const;
    // A repeat of a committed or a reserved output.
    bool is_duplicate(const QString& sig, const QStringList& uids) const;
    // Learns of an output for good (and saves the state files with cross-run
    // history); a reservation of the same output becomes permanent.
    void commit(const QString& sig, const QStringList& uids);
    // Outputs planned ahead of their render: later plans must not repeat them,
    // but the state files learn of them only when they are committed, so a
    // stop or a failure leaves nothing behind once they are released.
    void reserve(const QString& sig, const QStringList& uids);
    void release(const QString& sig, const QStringList& uids);
    // Takes a committed output out of the history again (and saves).
    void forget(const QString& sig, const QStringList& uids);
    // Commits every output given, saving the state files once.
    void commit_all(const std::vector<std::pair<QString, QStringList>>& outputs);
    bool reserved(const QString& sig) const { return reserved_sigs_.contains(sig); }

    // Writes the three state files now (cross-run history only). The run calls
    // it after each finished output when pools are in use but nothing is
    // committed, so pools continue across runs.
    void save_state_files();

    // An estimate loads the history but must never write simulated outputs
    // into it.
    void set_persist(bool persist) { persist_ = persist; }
    // A write of the state files failed during this manager's life: the
    // history on disk lacks outputs that were made.
    bool history_write_failed() const { return write_failed_; }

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
    PosIndex pos_index;
    QHash<QString, QStringList> _folder_uids_by_path;

  private:
    // Index of the pool of `key` in folder_state, if any. The slot cache is
    // checked against the vector on every use, so restore() and direct edits
    // of folder_state cannot make it point at the wrong pool.
    std::optional<std::size_t> pool_slot(const QString& key) const;

    HistoryAccess access_ = HistoryAccess::ReadWrite;
    // Asked while the state files are read: a large history must not keep a
    // stop request waiting.
    StopEventPtr stop_evt_;
    bool persist_ = true;
    bool write_warned_ = false;
    bool write_failed_ = false;
    mutable QHash<QString, std::size_t> pool_slots_;
    // Reservations by signature (how many outputs hold each, as two plans
    // of one composition may both be reserved by the estimate's callers),
    // and their positions, kept apart from the committed history.
    QHash<QString, int> reserved_sigs_;
    QHash<QString, QStringList> reserved_pos_;
    void add_committed(const QString& sig, const QStringList& uids);
};

}  // namespace cw
