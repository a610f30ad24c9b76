#include "engine/accepted_plan.h"

#include "base/paths.h"
#include "dedupe/signature.h"
#include "engine/planner.h"
#include "engine/source_library.h"

namespace cw {

std::optional<AcceptedPlan> Planner::_accepted_plan(std::int64_t out_idx,
                                                    std::optional<double> target_sec,
                                                    PlanPurpose purpose, QString* duplicate_of) {
    // The run and the estimate must plan and test outputs exactly alike, or
    // the estimate would count outputs a run cannot make.
    const int limit = std::max(1, opt_.max_reroll);
    for (int attempt = 1; attempt <= limit; ++attempt) {
        if (purpose == PlanPurpose::Run && stop_evt_->is_set())
            break;
        if (duplicate_of)
            duplicate_of->clear();
        std::optional<FolderState> snap;
        if (dedupe && dedupe->uses_folder_state())
            snap = dedupe->snapshot();
        Plan candidate = _build_plan_for_output(out_idx, target_sec, dedupe.get());
        if (candidate.empty()) {
            if (dedupe)
                dedupe->restore(snap);
            break;
        }
        AcceptedPlan accepted;
        accepted.uids = lib_.uids_from_plan(candidate);
        accepted.sig = composition_signature(accepted.uids, candidate);
        if (dedupe && dedupe->unique_enabled() &&
            dedupe->is_duplicate(accepted.sig, accepted.uids)) {
            dedupe->restore(snap);
            if (purpose == PlanPurpose::Run)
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
            if (purpose == PlanPurpose::Run)
                log_(QStringLiteral("[去重] 与已有成品相同（%3），重选（%1/%2）")
                         .arg(attempt)
                         .arg(limit)
                         .arg(file_name_of(*existing)));
            continue;
        }
        accepted.plan = std::move(candidate);
        accepted.snapshot = std::move(snap);
        return accepted;
    }
    return std::nullopt;
}

void Planner::_load_manifest(PlanPurpose purpose) {
    const ManifestRead read = read_manifest(out_dir_);
    made_outputs = MadeOutputs(out_dir_, read.entries);
    rotation_start = continuation_index(read.entries, lib_.group_keys);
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
