#include "engine/planner.h"

#include "base/paths.h"
#include "dedupe/signature.h"
#include "engine/run.h"
#include "engine/source_library.h"

#include <QFileInfo>

#include <exception>

namespace cw {

QString replacing_audio(const Options& opt, const std::optional<QString>& audio_path) {
    if (!audio_path)
        return {};
    return !audio_path->isEmpty() ? *audio_path : opt.audio_path.value_or(QString());
}

Planner::Planner(const SourceLibrary& library, const Options& opt, const QString& out_dir,
                 LogFn log, StopEventPtr stop_evt, std::optional<HistoryAccess> history)
    : lib_(library),
      opt_(opt),
      out_dir_(out_dir),
      log_(std::move(log)),
      stop_evt_(std::move(stop_evt)),
      namer_(opt.name_template) {
    if (history)
        _setup_dedupe(*history);
}

QString Planner::signature_of(const AcceptedPlan& a) const {
    return a.sig.isEmpty() ? composition_signature(lib_.uids_from_plan(a.plan), a.plan) : a.sig;
}

void Planner::begin_run(const std::vector<Task>& tasks, const QString& video_dir,
                        const NameTokens& tokens) {
    tasks_ = tasks;
    stems_ = unique_task_stems(tasks);
    video_dir_ = video_dir;
    tokens_ = tokens;
    const qint64 total = qint64(std::max(1, opt_.output_count)) * qint64(tasks.size());
    next_spare_index_ = rotation_start + total;
}

QString Planner::strategy_for(const Task& task) {
    QString strategy = opt_.strategy;
    if (task.target_sec && strategy == QLatin1String("fast_concat")) {
        log_(QStringLiteral(
            "[提示] 已启用时长控制，自动从“快速拼接”切换到“兼容拼接（统一规格）”。"));
        strategy = QStringLiteral("transcode_concat");
    }
    if (opt_.enable_xfade && strategy == QLatin1String("fast_concat")) {
        log_(QStringLiteral(
            "[提示] 已启用片段转场，自动从“快速拼接”切换到“兼容拼接（统一规格）”。"));
        strategy = QStringLiteral("transcode_concat");
    }
    return strategy;
}

std::optional<PlannedOutput> Planner::plan_output(std::size_t t, int k, qint64 number,
                                                  const QString& strategy, QString* duplicate_of) {
    const Task& task = tasks_.at(t);
    // The rotation goes on where the folder's last run of the same folders
    // stopped, so the same settings run again make new outputs.
    QString repeated;
    std::optional<AcceptedPlan> accepted =
        _accepted_plan(_rotation_index_of(number), task.target_sec, PlanPurpose::Run, &repeated);
    if (duplicate_of)
        *duplicate_of = repeated;
    if (!accepted) {
        if (!repeated.isEmpty())
            log_(QStringLiteral("[去重] 没有新的组合可用，跳过该输出（与已有成品相同：%1）")
                     .arg(repeated));
        else
            log_(QStringLiteral("[错误] 无法生成可用片单（可能素材耗尽或重选上限）。跳过该输出。"));
        return std::nullopt;
    }
    PlannedOutput out;
    out.number = number;
    out.rotation_index = accepted->rotation_index;
    next_rotation_index_ = std::max(next_rotation_index_, accepted->rotation_index + 1);
    out.audio_path = opt_.mux_audio ? task.audio_path : std::nullopt;
    out.target_sec = task.target_sec;
    out.strategy = strategy;
    out.accepted = std::move(*accepted);
    if (out.accepted.sig.isEmpty())
        out.accepted.sig = signature_of(out.accepted);
    if (out.accepted.uids.isEmpty())
        out.accepted.uids = lib_.uids_from_plan(out.accepted.plan);
    // Planning goes one output at a time, also when outputs are rendered
    // side by side, so the gains are settled before any render reads them.
    _measure_loudness(out.accepted.plan, out.audio_path);

    // A run never replaces a file it did not make: a taken name moves on to
    // the next free one.
    const bool batch_name = opt_.audio_batch && task.prefix;
    NameRequest& name = out.name;
    name.dir = video_dir_;
    name.number = number;
    if (!opt_.name_template.isEmpty()) {
        name.kind = NameRequest::Kind::Template;
        name.tokens = tokens_;
        name.tokens.audio = batch_name        ? stems_[qsizetype(t)]
                            : task.audio_path ? QFileInfo(*task.audio_path).completeBaseName()
                                              : QString();
    } else if (batch_name) {
        name.kind = NameRequest::Kind::Named;
        // Joined, not formatted: a stem may hold "%2" itself.
        name.base = stems_[qsizetype(t)];
        if (opt_.output_count > 1)
            name.base += QStringLiteral("_%1").arg(k, 2, 10, QLatin1Char('0'));
    } else {
        name.kind = NameRequest::Kind::Numbered;
    }
    out.out_path = namer_.name(name);
    // Said before anything is rendered: the system would refuse the name
    // only when the finished output is moved to it.
    if (const auto problem = output_path_problem(out.out_path)) {
        log_(QStringLiteral("[错误] %1。跳过该输出。").arg(*problem));
        return std::nullopt;
    }
    return out;
}

bool Planner::replan_too_similar(PlannedOutput& out, QStringList& rejected) {
    rejected << signature_of(out.accepted);
    // The new plan comes from places of the rotation past every output of the
    // run, so it is none that a later output of this run takes in turn. The
    // picks of the rejected plan stay taken: its clips are the ones that
    // looked alike.
    const int limit = std::max(1, opt_.max_reroll);
    for (int tries = 0; tries < limit && !stop_evt_->is_set(); ++tries) {
        std::optional<AcceptedPlan> next =
            _accepted_plan(next_spare_index_, out.target_sec, PlanPurpose::Run);
        if (!next)
            return false;
        const qint64 index = next->rotation_index;
        next_spare_index_ = index + 1;
        if (rejected.contains(signature_of(*next))) {
            if (next->snapshot && dedupe)
                dedupe->restore(next->snapshot);
            continue;
        }
        // A later failure gives back the picks of both plans.
        next->snapshot = out.accepted.snapshot;
        if (next->sig.isEmpty())
            next->sig = signature_of(*next);
        const bool was_reserved = out.reserved;
        release(out);
        out.accepted = std::move(*next);
        // The manifest keeps the place the plan came from, so the next run
        // into the folder goes on past it instead of making it again.
        out.rotation_index = index;
        if (was_reserved)
            reserve(out);
        _measure_loudness(out.accepted.plan, out.audio_path);
        return true;
    }
    return false;
}

void Planner::reserve(PlannedOutput& out) {
    std::lock_guard lock(history_mutex_);
    if (out.reserved)
        return;
    if (dedupe)
        dedupe->reserve(out.accepted.sig, out.accepted.uids);
    // Nor may a later output of the run repeat its composition.
    made_outputs.add_planned(out.accepted.sig, out.out_path);
    out.reserved = true;
}

void Planner::settle(PlannedOutput& out, const LogFn& log) {
    std::lock_guard lock(history_mutex_);
    out.reserved = false;
    if (!dedupe)
        return;
    try {
        if (dedupe->unique_enabled()) {
            dedupe->commit(out.accepted.sig, out.accepted.uids);
        } else if (dedupe->uses_folder_state()) {
            // Nothing is committed without uniqueness, so keep the pools
            // moving across runs by saving them after each output.
            dedupe->save_state_files();
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("[警告] 去重历史写入失败：") + QString::fromUtf8(e.what()));
    }
}

void Planner::settle_all(std::vector<PlannedOutput>& outs) {
    std::lock_guard lock(history_mutex_);
    std::vector<std::pair<QString, QStringList>> settled;
    for (PlannedOutput& out : outs) {
        if (out.reserved)
            settled.emplace_back(out.accepted.sig, out.accepted.uids);
        out.reserved = false;
    }
    if (!dedupe)
        return;
    try {
        if (dedupe->unique_enabled())
            dedupe->commit_all(settled);
        else if (dedupe->uses_folder_state())
            dedupe->save_state_files();
    } catch (const std::exception& e) {
        log_(QStringLiteral("[警告] 去重历史写入失败：") + QString::fromUtf8(e.what()));
    }
}

void Planner::unsettle(PlannedOutput& out) {
    std::lock_guard lock(history_mutex_);
    exhausted_targets_.clear();
    if (!dedupe || !dedupe->unique_enabled())
        return;
    try {
        dedupe->forget(out.accepted.sig, out.accepted.uids);
    } catch (...) {
    }
}

void Planner::release(PlannedOutput& out, bool pools) {
    std::lock_guard lock(history_mutex_);
    // Its composition may be planned again.
    exhausted_targets_.clear();
    if (out.reserved) {
        if (dedupe)
            dedupe->release(out.accepted.sig, out.accepted.uids);
        made_outputs.remove_planned(out.accepted.sig);
        out.reserved = false;
    }
    if (pools && dedupe && out.accepted.snapshot) {
        try {
            dedupe->restore(out.accepted.snapshot);
        } catch (...) {
        }
    }
}

void Planner::remember_made(const QString& signature, const QString& file) {
    std::lock_guard lock(history_mutex_);
    made_outputs.remove_planned(signature);
    made_outputs.add(signature, file);
}

bool Planner::history_write_failed() const {
    std::lock_guard lock(history_mutex_);
    return dedupe && dedupe->history_write_failed();
}

}  // namespace cw
