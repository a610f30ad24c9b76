#include "engine/accepted_plan.h"

#include "base/paths.h"
#include "dedupe/signature.h"
#include "engine/planner.h"
#include "engine/source_library.h"

#include <algorithm>
#include <mutex>
#include <numeric>

namespace cw {

std::optional<AcceptedPlan> Planner::_accepted_plan(std::int64_t out_idx,
                                                    std::optional<double> target_sec,
                                                    PlanPurpose purpose, QString* duplicate_of) {
    // The run and the estimate must plan and test outputs exactly alike, or
    // the estimate would count outputs a run cannot make.
    int limit = std::max(1, opt_.max_reroll);
    // A sequential rotation gives the same plan at the same place: re-planning
    // there only repeats the rejection, so each attempt takes the next place,
    // and once the whole cycle has been tried nothing new is left.
    const std::optional<qint64> cycle = _rotation_cycle();
    bool whole_cycle = false;
    if (cycle && *cycle <= limit) {
        limit = int(*cycle);
        whole_cycle = true;
    }
    bool exhausted = false;
    {
        std::lock_guard lock(history_mutex_);
        exhausted = std::find(exhausted_targets_.begin(), exhausted_targets_.end(), target_sec) !=
                    exhausted_targets_.end();
    }
    // Nothing was given back since an earlier output found every place a
    // repeat: one look says what this output would repeat, without re-plans.
    if (exhausted)
        limit = 1;
    bool every_attempt_repeats = true;
    for (int attempt = 1; attempt <= limit; ++attempt) {
        if (purpose == PlanPurpose::Run && stop_evt_->is_set()) {
            every_attempt_repeats = false;
            break;
        }
        if (duplicate_of)
            duplicate_of->clear();
        const std::int64_t idx = out_idx + attempt - 1;
        std::optional<FolderState> snap;
        if (dedupe && dedupe->uses_folder_state())
            snap = dedupe->snapshot();
        Plan candidate = _build_plan_for_output(idx, target_sec, dedupe.get());
        if (candidate.empty()) {
            if (dedupe)
                dedupe->restore(snap);
            every_attempt_repeats = false;
            break;
        }
        AcceptedPlan accepted;
        accepted.uids = lib_.uids_from_plan(candidate);
        accepted.sig = composition_signature(accepted.uids, candidate);
        const bool say = purpose == PlanPurpose::Run && !exhausted;
        if (dedupe && dedupe->unique_enabled() &&
            dedupe->is_duplicate(accepted.sig, accepted.uids)) {
            dedupe->restore(snap);
            if (say)
                log_(QStringLiteral("[去重] 撞车，重选（%1/%2）").arg(attempt).arg(limit));
            continue;
        }
        // An output of the folder that is still there is a repeat whatever
        // the history says: the same settings run again must not make the
        // same video under a new name.
        if (const std::optional<QString> existing = made_outputs.existing(accepted.sig)) {
            if (dedupe)
                dedupe->restore(snap);
            if (duplicate_of)
                *duplicate_of = *existing;
            if (say)
                log_(QStringLiteral("[去重] 与已有成品相同（%3），重选（%1/%2）")
                         .arg(attempt)
                         .arg(limit)
                         .arg(file_name_of(*existing)));
            continue;
        }
        accepted.plan = std::move(candidate);
        accepted.snapshot = std::move(snap);
        accepted.rotation_index = idx;
        return accepted;
    }
    if (whole_cycle && every_attempt_repeats && !exhausted) {
        std::lock_guard lock(history_mutex_);
        exhausted_targets_.push_back(target_sec);
    }
    return std::nullopt;
}

std::optional<qint64> Planner::_rotation_cycle() const {
    if (opt_.mode != QLatin1String("seq") || opt_.random_pick ||
        (dedupe && dedupe->uses_folder_state()))
        return std::nullopt;
    // Output i starts at group i and at clip i of each group, so its plan
    // comes round again after a common multiple of the group counts. Past
    // any reroll limit the exact value does not matter.
    constexpr qint64 kPastAnyLimit = qint64(1) << 32;
    qint64 cycle = 0;
    for (const QStringList& clips : lib_.folder_videos) {
        if (!clips.isEmpty())
            ++cycle;
    }
    if (cycle == 0)
        return std::nullopt;
    for (const QStringList& clips : lib_.folder_videos) {
        if (clips.isEmpty())
            continue;
        cycle = std::lcm(cycle, qint64(clips.size()));
        if (cycle > kPastAnyLimit)
            return kPastAnyLimit;
    }
    return cycle;
}

qint64 Planner::_rotation_index_of(qint64 number) const {
    return std::max(rotation_start + number - 1, next_rotation_index_);
}

void Planner::_load_manifest(PlanPurpose purpose) {
    const ManifestRead read = read_manifest(out_dir_);
    made_outputs = MadeOutputs(out_dir_, read.entries);
    rotation_start = continuation_index(read.entries, lib_.group_keys);
    next_rotation_index_ = rotation_start;
    {
        std::lock_guard lock(history_mutex_);
        exhausted_targets_.clear();
    }
    if (purpose != PlanPurpose::Run)
        return;
    if (read.unreadable_lines > 0)
        log_(QStringLiteral("[警告] 输出清单中有 %1 行无法读取，已跳过（%2）：%3")
                 .arg(read.unreadable_lines)
                 .arg(line_numbers_text(read.unreadable_line_numbers), manifest_path(out_dir_)));
    // Only these orders follow the index; the others start anywhere.
    const bool ordered = (opt_.mode == QLatin1String("seq") && !opt_.random_pick) ||
                         (opt_.random_pick && opt_.first_folder_seq);
    if (rotation_start > 0 && ordered)
        log_(QStringLiteral("[提示] 接着上次的顺序继续（从第 %1 条）").arg(rotation_start + 1));
}

}  // namespace cw
