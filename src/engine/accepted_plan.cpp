#include "engine/accepted_plan.h"

#include "engine/folder_assembler.h"

namespace cw {

std::optional<AcceptedPlan> FolderAssembler::_accepted_plan(std::int64_t out_idx,
                                                            std::optional<double> target_sec,
                                                            Planner planner) {
    // The run and the estimate must plan and test outputs exactly alike, or
    // the estimate would count outputs a run cannot make.
    const int limit = std::max(1, opt.max_reroll);
    for (int attempt = 1; attempt <= limit; ++attempt) {
        if (planner == Planner::Run && stop_evt->is_set())
            break;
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
        if (dedupe && dedupe->unique_enabled()) {
            accepted.uids = _uids_from_plan(candidate);
            accepted.sig = dedupe->composition_sig(accepted.uids, candidate);
            if (dedupe->is_duplicate(accepted.sig, accepted.uids)) {
                dedupe->restore(snap);
                if (planner == Planner::Run)
                    log(QStringLiteral("[去重] 撞车，重选（%1/%2）").arg(attempt).arg(limit));
                continue;
            }
        }
        accepted.plan = std::move(candidate);
        accepted.snapshot = std::move(snap);
        return accepted;
    }
    return std::nullopt;
}

}  // namespace cw
