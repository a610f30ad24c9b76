#include "dedupe/signature.h"

#include "base/text_forms.h"
#include "dedupe/dedupe_manager.h"
#include "dedupe/state_json.h"

#include <QCryptographicHash>

#include <cmath>

namespace cw {

namespace {

QString position_key(qsizetype pos, const QString& uid) {
    return QString::number(pos) + u':' + uid;
}

// JSON has no literal for these; the forms below are what a reader of the
// composition text would expect, and real cut lengths are always finite.
std::string cut_text(double cut) {
    if (std::isnan(cut))
        return "NaN";
    if (std::isinf(cut))
        return cut > 0 ? "Infinity" : "-Infinity";
    return shortest_double_text(round_decimals(cut, 3)).toStdString();
}

}  // namespace

QString composition_text(const QStringList& uids, const Plan& plan) {
    std::string out = "[";
    for (qsizetype i = 0; i < uids.size(); ++i) {
        if (i > 0)
            out += ',';
        out += '[';
        append_json_string(out, uids.at(i).toStdString());
        // A UID without a plan entry cannot come from the run, which derives
        // the UIDs from the plan; it is taken as a whole clip rather than
        // read past the end of the plan.
        const bool whole = std::size_t(i) >= plan.size() || plan[std::size_t(i)].use_full;
        if (whole) {
            out += ",true,null]";
        } else {
            out += ",false,";
            out += cut_text(plan[std::size_t(i)].cut_seconds.value_or(0.0));
            out += ']';
        }
    }
    out += ']';
    return QString::fromStdString(out);
}

QString composition_signature(const QStringList& uids, const Plan& plan) {
    const QByteArray digest =
        QCryptographicHash::hash(composition_text(uids, plan).toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toHex());
}

QString DedupeManager::composition_sig(const QStringList& uids, const Plan& plan) const {
    return composition_signature(uids, plan);
}

bool DedupeManager::is_duplicate(const QString& sig, const QStringList& uids) const {
    if (unique_composition && (seen_compositions.contains(sig) || reserved_sigs_.contains(sig)))
        return true;
    if (pos_threshold == 2 || pos_threshold == 3) {
        // Shared positions are counted per earlier output; matches with
        // different outputs never add up.
        QHash<QString, int> shared;
        const auto count = [&](const QStringList* earlier) {
            if (earlier)
                for (const QString& s : *earlier)
                    if (++shared[s] >= pos_threshold)
                        return true;
            return false;
        };
        for (qsizetype pos = 0; pos < uids.size(); ++pos) {
            const QString key = position_key(pos, uids.at(pos));
            if (count(pos_index.find(key)))
                return true;
            if (const auto it = reserved_pos_.constFind(key); it != reserved_pos_.constEnd())
                if (count(&*it))
                    return true;
        }
    }
    return false;
}

void DedupeManager::add_committed(const QString& sig, const QStringList& uids) {
    if (unique_composition)
        seen_compositions.insert(sig);
    if (pos_threshold == 2 || pos_threshold == 3) {
        for (qsizetype pos = 0; pos < uids.size(); ++pos) {
            QStringList& list = pos_index[position_key(pos, uids.at(pos))];
            if (!list.contains(sig))
                list.append(sig);
        }
    }
}

void DedupeManager::commit(const QString& sig, const QStringList& uids) {
    release(sig, uids);
    add_committed(sig, uids);
    if (cross_run)
        _save_json_states();
}

void DedupeManager::forget(const QString& sig, const QStringList& uids) {
    seen_compositions.remove(sig);
    for (qsizetype pos = 0; pos < uids.size(); ++pos)
        if (QStringList* list = pos_index.find_mutable(position_key(pos, uids.at(pos))))
            list->removeAll(sig);
    if (cross_run)
        _save_json_states();
}

void DedupeManager::commit_all(const std::vector<std::pair<QString, QStringList>>& outputs) {
    for (const auto& [sig, uids] : outputs) {
        release(sig, uids);
        add_committed(sig, uids);
    }
    if (cross_run)
        _save_json_states();
}

void DedupeManager::reserve(const QString& sig, const QStringList& uids) {
    if (!unique_enabled())
        return;
    ++reserved_sigs_[sig];
    if (pos_threshold == 2 || pos_threshold == 3) {
        for (qsizetype pos = 0; pos < uids.size(); ++pos) {
            QStringList& list = reserved_pos_[position_key(pos, uids.at(pos))];
            if (!list.contains(sig))
                list.append(sig);
        }
    }
}

void DedupeManager::release(const QString& sig, const QStringList& uids) {
    const auto it = reserved_sigs_.find(sig);
    if (it == reserved_sigs_.end())
        return;
    if (--*it > 0)
        return;
    reserved_sigs_.erase(it);
    for (qsizetype pos = 0; pos < uids.size(); ++pos) {
        const QString key = position_key(pos, uids.at(pos));
        const auto list = reserved_pos_.find(key);
        if (list == reserved_pos_.end())
            continue;
        list->removeAll(sig);
        if (list->isEmpty())
            reserved_pos_.erase(list);
    }
}

void DedupeManager::save_state_files() {
    _save_json_states();
}

}  // namespace cw
