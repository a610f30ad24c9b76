#include "dedupe/dedupe_manager.h"

#include "base/random.h"

#include <QFileInfo>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace cw {

namespace {

QStringList shuffled(const QStringList& items) {
    std::vector<QString> v(items.begin(), items.end());
    shuffle(v);
    return QStringList(v.begin(), v.end());
}

void create_state_folder(const QString& dir) {
    if (dir.isEmpty())
        throw std::runtime_error("未指定去重状态文件夹");
    QString error;
    if (!make_folder(dir, &error)) {
        throw std::runtime_error(
            QStringLiteral("无法创建去重状态文件夹 %1：%2").arg(dir, error).toStdString());
    }
}

}  // namespace

const QStringList* PosIndex::find(const QString& key) const {
    const auto it = slot_.constFind(key);
    return it == slot_.constEnd() ? nullptr : &entries_[*it].second;
}

QStringList* PosIndex::find_mutable(const QString& key) {
    const auto it = slot_.constFind(key);
    return it == slot_.constEnd() ? nullptr : &entries_[*it].second;
}

QStringList& PosIndex::operator[](const QString& key) {
    const auto it = slot_.constFind(key);
    if (it != slot_.constEnd())
        return entries_[*it].second;
    slot_.insert(key, entries_.size());
    entries_.emplace_back(key, QStringList{});
    return entries_.back().second;
}

void PosIndex::clear() {
    entries_.clear();
    slot_.clear();
}

DedupeManager::DedupeManager(const QStringList& folder_paths,
                             const QHash<QString, QStringList>& folder_uids_by_path,
                             const QString& mode_in, bool unique_composition_in,
                             int pos_threshold_in, bool cross_run_in,
                             const std::optional<QString>& state_dir_in, LogFn log_cb_in,
                             HistoryAccess access, StopEventPtr stop_evt)
    : access_(access),
      stop_evt_(std::move(stop_evt)),
      persist_(access == HistoryAccess::ReadWrite) {
    const QString m = mode_in.isEmpty() ? QStringLiteral("none") : mode_in.trimmed().toLower();
    mode =
        (m == QLatin1String("cycle") || m == QLatin1String("strict")) ? m : QStringLiteral("none");
    unique_composition = unique_composition_in;
    pos_threshold = (pos_threshold_in == 2 || pos_threshold_in == 3) ? pos_threshold_in : 0;
    cross_run = cross_run_in;
    log_cb = std::move(log_cb_in);
    state_dir = state_dir_in ? state_dir_in->trimmed() : QString();

    // An estimate never creates the folder: a missing one holds no history.
    if (cross_run && access_ == HistoryAccess::ReadWrite)
        create_state_folder(state_dir);
    // Loading comes before reconciliation, so a stored pool is brought up to
    // date with the current clips instead of being replaced by a fresh one.
    if (cross_run)
        _load_json_states();

    for (auto it = folder_uids_by_path.constBegin(); it != folder_uids_by_path.constEnd(); ++it)
        _folder_uids_by_path.insert(absolute_path(it.key()), it.value());

    for (const QString& path : folder_paths) {
        const QString key = absolute_path(path);
        _ensure_folder_state(key, _folder_uids_by_path.value(key));
    }

    if (log_cb) {
        const auto py_bool = [](bool b) {
            return b ? QStringLiteral("True") : QStringLiteral("False");
        };
        log_cb(QStringLiteral("[去重] folder=%1 | unique=%2 | pos=%3 | cross_run=%4")
                   .arg(mode, py_bool(unique_composition), QString::number(pos_threshold),
                        py_bool(cross_run)));
    }
}

std::optional<std::size_t> DedupeManager::pool_slot(const QString& key) const {
    const auto cached = pool_slots_.constFind(key);
    if (cached != pool_slots_.constEnd() && *cached < folder_state.size() &&
        folder_state[*cached].first == key)
        return *cached;
    pool_slots_.clear();
    for (std::size_t i = 0; i < folder_state.size(); ++i)
        pool_slots_.insert(folder_state[i].first, i);
    const auto found = pool_slots_.constFind(key);
    if (found == pool_slots_.constEnd())
        return std::nullopt;
    return *found;
}

FolderState DedupeManager::snapshot() const {
    // QStringList copies are values (copy-on-write), so this is a deep copy.
    return folder_state;
}

void DedupeManager::restore(const std::optional<FolderState>& snap) {
    if (snap)
        folder_state = *snap;
}

void DedupeManager::_ensure_folder_state(const QString& folder_path,
                                         const QStringList& current_uids) {
    const QString key = absolute_path(folder_path);

    QStringList current;
    QSet<QString> in_current;
    current.reserve(current_uids.size());
    in_current.reserve(current_uids.size());
    for (const QString& uid : current_uids) {
        if (!in_current.contains(uid)) {
            in_current.insert(uid);
            current.append(uid);
        }
    }

    const std::optional<std::size_t> slot = pool_slot(key);
    if (!slot) {
        folder_state.emplace_back(key, PoolState{shuffled(current), 0});
        pool_slots_.insert(key, folder_state.size() - 1);
        return;
    }

    PoolState& pool = folder_state[*slot].second;
    QStringList order;
    QSet<QString> in_order;
    order.reserve(current.size());
    for (const QString& uid : pool.order) {
        if (in_current.contains(uid)) {
            order.append(uid);
            in_order.insert(uid);
        }
    }
    QStringList added;
    for (const QString& uid : current) {
        if (!in_order.contains(uid))
            added.append(uid);
    }
    order.append(shuffled(added));

    int idx = order.isEmpty() ? 0 : pool.idx;
    idx = std::clamp(idx, 0, int(order.size()));
    pool = PoolState{std::move(order), idx};
}

std::optional<QString> DedupeManager::next_path(const QString& folder_path,
                                                const QHash<QString, QString>& uid_to_path) {
    const QString key = absolute_path(folder_path);
    _ensure_folder_state(key, _folder_uids_by_path.value(key));
    const std::optional<std::size_t> slot = pool_slot(key);
    if (!slot)
        return std::nullopt;
    PoolState& pool = folder_state[*slot].second;

    // Files that disappeared during the run are passed over, but only a bounded
    // number of them, so a group whose files are all gone cannot loop forever.
    const qsizetype skip_limit = pool.order.size() + 3;
    for (qsizetype skipped = 0; skipped < skip_limit; ++skipped) {
        if (pool.idx >= pool.order.size()) {
            if (mode != QLatin1String("cycle"))
                return std::nullopt;
            pool.order = shuffled(pool.order);
            pool.idx = 0;
        }
        if (pool.order.isEmpty())
            return std::nullopt;
        const QString uid = pool.order.at(pool.idx);
        ++pool.idx;
        const QString path = uid_to_path.value(uid);
        if (!path.isEmpty() && QFileInfo::exists(path))
            return path;
    }
    return std::nullopt;
}

}  // namespace cw
