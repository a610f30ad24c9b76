#include "engine/estimate.h"

#include "engine/planner.h"
#include "engine/source_library.h"

#include <algorithm>

namespace cw {

QString estimate_message(const EstimateResult& result) {
    const QString head =
        result.unlimited
            ? QStringLiteral("当前设置下未启用有效的不重复约束，程序可以持续循环取片。")
            : QStringLiteral("按当前设置，预计最多可生成：%1 个").arg(result.count.value_or(0));
    return head + QStringLiteral("\n\n") + result.reason;
}

EstimateResult Planner::estimate_max_outputs(int max_outputs) {
    EstimateResult r;
    // Without any repetition option a run still refuses the outputs the
    // folder holds and repeats of its own outputs, and a sequential rotation
    // soon has nothing else to offer: the simulation counts those too, so
    // there is no answer from the options alone.

    // The simulation commits outputs that are never made; they must not reach
    // the state files.
    if (dedupe)
        dedupe->set_persist(false);

    const std::vector<Task> tasks = _prepare_tasks();
    if (tasks.empty()) {
        r.ok = false;
        r.count = 0;
        r.reason = QStringLiteral("任务准备失败，请检查素材或音频设置。");
        return r;
    }
    // What the next run into the folder can make: its rotation goes on where
    // the folder's outputs stopped, and their compositions are taken.
    _load_manifest(PlanPurpose::Estimate);
    const int per = std::max(1, opt_.output_count);
    int successes = 0;
    int simulated = 0;
    for (const Task& task : tasks) {
        for (int k = 0; k < per; ++k) {
            ++simulated;
            if (successes >= max_outputs) {
                r.count = successes;
                r.hit_limit = true;
                r.reason = QStringLiteral("已达到预估上限 %1，为避免长时间卡住已提前停止。")
                               .arg(max_outputs);
                return r;
            }
            // Every earlier simulated output succeeded, so this is the place
            // a run plans the same output at.
            const std::optional<AcceptedPlan> accepted = _accepted_plan(
                _rotation_index_of(simulated), task.target_sec, PlanPurpose::Estimate);
            if (!accepted) {
                r.count = successes;
                r.reason =
                    QStringLiteral("第 %1 条开始无法再生成不重复片单（素材耗尽或重选上限）。")
                        .arg(successes + 1);
                return r;
            }
            // No render can fail here, so the picks stay and the history
            // learns the output for the outputs after it.
            if (dedupe && dedupe->unique_enabled())
                dedupe->commit(accepted->sig, accepted->uids);
            made_outputs.add_planned(accepted->sig);
            next_rotation_index_ = std::max(next_rotation_index_, accepted->rotation_index + 1);
            ++successes;
        }
    }
    r.count = successes;
    r.reason = QStringLiteral("按当前“输出个数”设置，已成功模拟 %1 条。").arg(successes);
    return r;
}

}  // namespace cw
