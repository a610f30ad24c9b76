// Planning of one output: which clips, in which order, and where the last one
// is cut.

#include "base/random.h"
#include "base/text_forms.h"
#include "engine/planner.h"
#include "engine/source_library.h"
#include "render/xfade.h"

#include <algorithm>
#include <cstdint>

namespace cw {

namespace {

// A timed plan stops once it is this close below the target.
constexpr double kToleranceSec = 0.05;
// Guards against targets that whole clips can never reach in reasonable time.
constexpr int kMaxSteps = 10000;
// A random rotation tries this many shuffles to avoid playing the same group
// twice in a row across a permutation boundary.
constexpr int kMaxShuffles = 20;
// Shorter cuts than this cannot be encoded reliably.
constexpr double kMinCutSec = 0.1;
// Clips whose length could not be measured still take up time in the plan.
constexpr double kUnmeasuredSec = 1.0;

// Index into a list of n items for a count that may exceed int.
int wrap(std::int64_t value, int n) {
    return int(value % n);
}

}  // namespace

Plan Planner::_build_plan_for_output(std::int64_t out_idx, std::optional<double> target_sec,
                                     DedupeManager* dedupe) {
    const auto log_line = [this](const QString& line) {
        if (log_)
            log_(line);
    };
    const QString exhausted = QStringLiteral("[错误] 素材耗尽（严格不重复）。");

    std::vector<int> non_empty_indices;
    for (std::size_t i = 0; i < lib_.folder_videos.size(); ++i) {
        if (!lib_.folder_videos[i].isEmpty())
            non_empty_indices.push_back(int(i));
    }
    if (non_empty_indices.empty()) {
        log_line(QStringLiteral("[错误] 所有文件夹为空。"));
        return {};
    }
    const int f2 = int(non_empty_indices.size());
    const std::int64_t idx = std::max<std::int64_t>(out_idx, 0);

    const bool random_pick = opt_.random_pick;
    // Only the group at position 0 follows the rule; when it is empty no group
    // does, even if a later group is the first non-empty one.
    const bool first_group_rule = opt_.first_folder_seq && random_pick;
    const bool pools_active = dedupe != nullptr && dedupe->uses_folder_state();
    const bool seq_mode = opt_.mode == QLatin1String("seq");

    int first_use_count = 0;
    const auto pick_file_for_folder = [&](int fi) -> std::optional<QString> {
        const QStringList& clips = lib_.folder_videos[std::size_t(fi)];
        if (clips.isEmpty())
            return std::nullopt;
        if (pools_active)
            return dedupe->next_path(lib_.group_keys.value(fi), lib_.uid_to_path);
        const int n = int(clips.size());
        if (first_group_rule && fi == 0) {
            const QString path = clips[wrap(idx + first_use_count, n)];
            ++first_use_count;
            return path;
        }
        return clips[rand_int(0, n - 1)];
    };

    // In-group rotation: the j-th visit of a group takes clip (start + j) mod n.
    std::vector<int> start_offsets(lib_.folder_videos.size(), 0);
    std::vector<std::int64_t> use_counts(lib_.folder_videos.size(), 0);
    if (!random_pick && !pools_active) {
        for (std::size_t i = 0; i < lib_.folder_videos.size(); ++i) {
            const int n = int(lib_.folder_videos[i].size());
            if (n == 0)
                continue;
            start_offsets[i] = seq_mode ? wrap(idx, n) : rand_int(0, n - 1);
        }
    }
    // Taking one clip in the rotation branches; absent only when a pool has
    // nothing left to give.
    const auto take_rotated = [&](int fi) -> std::optional<QString> {
        if (pools_active)
            return pick_file_for_folder(fi);
        const QStringList& clips = lib_.folder_videos[std::size_t(fi)];
        const int n = int(clips.size());
        ++use_counts[std::size_t(fi)];
        return clips[wrap(start_offsets[std::size_t(fi)] + use_counts[std::size_t(fi)] - 1, n)];
    };

    Plan plan;
    const auto whole = [](const QString& path) { return PlanEntry{path, true, std::nullopt}; };

    if (!target_sec) {
        std::vector<int> order;
        if (random_pick) {
            order = non_empty_indices;
        } else if (seq_mode) {
            const int s = wrap(idx, f2);
            for (int k = 0; k < f2; ++k)
                order.push_back(non_empty_indices[std::size_t((s + k) % f2)]);
        } else {
            order = non_empty_indices;
            shuffle(order);
        }
        for (const int fi : order) {
            const std::optional<QString> path =
                random_pick ? pick_file_for_folder(fi) : take_rotated(fi);
            if (!path) {
                log_line(exhausted);
                return {};
            }
            plan.push_back(whole(*path));
        }
        return plan;
    }

    const double target = *target_sec;
    double total = 0.0;
    int steps = 0;

    // With crossfades every clip after the first overlaps the one before by
    // the transition, so it adds its length less the transition; the
    // transition shrinks with the shortest whole clip as the renderers shrink
    // it. The last clip is cut to hold its transition and the rest of the
    // target, so the finished output lasts the target.
    const bool crossfade = opt_.enable_xfade;
    std::vector<double> whole_secs;
    const auto joined_length = [&](const std::vector<double>& secs) {
        double sum = 0.0;
        for (const double d : secs)
            sum += d;
        if (crossfade && secs.size() >= 2)
            sum -= double(secs.size() - 1) * xfade_transition_sec(opt_.xfade_sec, secs, false);
        return sum;
    };

    // Random rotation state: the current permutation, the position in it, and
    // the group of the previous step.
    std::vector<int> perm;
    std::size_t perm_pos = 0;
    std::optional<int> prev_group;
    const auto next_random_group = [&]() {
        if (perm.empty() || perm_pos >= perm.size()) {
            perm = non_empty_indices;
            shuffle(perm);
            for (int shuffles = 1; shuffles < kMaxShuffles && prev_group && perm.size() > 1 &&
                                   perm.front() == *prev_group;
                 ++shuffles) {
                shuffle(perm);
            }
            perm_pos = 0;
        }
        const int fi = perm[perm_pos++];
        prev_group = fi;
        return fi;
    };

    while (total < target - kToleranceSec && steps < kMaxSteps) {
        std::optional<QString> path;
        if (random_pick) {
            path = pick_file_for_folder(non_empty_indices[std::size_t(steps % f2)]);
        } else if (seq_mode) {
            path = take_rotated(non_empty_indices[std::size_t(wrap(idx + steps, f2))]);
        } else {
            path = take_rotated(next_random_group());
        }
        if (!path) {
            log_line(exhausted);
            return {};
        }

        double d = lib_.durations.value(*path, 0.0);
        if (!(d > 0.0))
            d = kUnmeasuredSec;
        whole_secs.push_back(d);
        const double with_whole = joined_length(whole_secs);
        whole_secs.pop_back();
        // The cut that ends the output on the target, the transition into it
        // included.
        double trans_in = 0.0;
        if (crossfade && !plan.empty()) {
            whole_secs.push_back(0.0);
            trans_in = xfade_transition_sec(opt_.xfade_sec, whole_secs, true);
            whole_secs.pop_back();
        }
        double cut = target - total + trans_in;
        // A clip shorter than that cut (one that shrinks the transition) is
        // taken whole rather than padded with a frozen picture.
        if (with_whole < target - kToleranceSec || (crossfade && cut >= d)) {
            plan.push_back(whole(*path));
            whole_secs.push_back(d);
            total = with_whole;
            ++steps;
            continue;
        }
        cut = std::max(kMinCutSec, cut);
        plan.push_back(PlanEntry{*path, false, cut});
        total += cut - trans_in;
        break;
    }

    if (plan.empty()) {
        // Targets at or below the tolerance never enter the loop. The first clip
        // of the list stands in, cut to the target; a target that is not
        // positive would give a cut that cannot be rendered, so the clip's own
        // length is used then.
        const QString& path = lib_.folder_videos[std::size_t(non_empty_indices.front())].front();
        double cut = target;
        if (!(cut > 0.0)) {
            cut = lib_.durations.value(path, 0.0);
            if (!(cut > 0.0))
                cut = kUnmeasuredSec;
        }
        plan.push_back(PlanEntry{path, false, cut});
        total = cut;
    }

    const QString count = QString::number(plan.size());
    const QString total_text = fixed_text(total, 2);
    if (random_pick) {
        log_line(QStringLiteral("[片单] 随机取片（保持文件夹顺序）规划 %1 段，总时长约 %2s")
                     .arg(count, total_text));
    } else {
        log_line(QStringLiteral("[片单] 规划 %1 段，总时长约 %2s").arg(count, total_text));
    }
    return plan;
}

}  // namespace cw
