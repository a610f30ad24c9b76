// A run's outputs one at a time or side by side, a whole run planned into a
// plan file, and one shard of a plan file rendered.

#include "engine/job_runner.h"

#include "base/paths.h"
#include "engine/loudness_gains.h"
#include "engine/manifest.h"
#include "engine/output_dir.h"
#include "engine/plan_file.h"
#include "engine/plan_status.h"
#include "engine/planner.h"
#include "engine/run_error.h"
#include "engine/source_library.h"
#include "media/child_process.h"
#include "media/run_cmd.h"
#include "render/final_output.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numeric>
#include <thread>

namespace cw {

namespace {

void fresh_folder(const QString& path) {
    remove_tree_quietly(path);
    make_folder(path);
}

QString now_text() {
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
}

}  // namespace

JobRunner::JobRunner(SourceLibrary& library, Planner& planner, OutputMaker& maker,
                     const Options& opt, const QString& out_dir, LogFn log, StopEventPtr stop_evt,
                     ProgressFn progress_cb, StatusFn status_cb)
    : lib_(library),
      planner_(planner),
      maker_(maker),
      opt_(opt),
      out_dir_(out_dir),
      log_(std::move(log)),
      stop_evt_(std::move(stop_evt)),
      progress_cb_(std::move(progress_cb)),
      status_cb_(std::move(status_cb)) {}

int JobRunner::_threads_each(int workers) const {
    if (opt_.threads > 0)
        return opt_.threads;
    // The cores are shared out: N encoders each taking every core would only
    // fight over them and hold N times the memory.
    return workers > 1 ? std::max(1, QThread::idealThreadCount() / workers) : 0;
}

RenderJob JobRunner::_run_job(const std::shared_ptr<EncodeProgress>& progress) const {
    return RenderJob{lib_.tmp_work, lib_.tmp_ascii, log_, progress, _threads_each(1)};
}

void JobRunner::_set_progress(double value) {
    try {
        if (std::isnan(value))
            return;
        if (progress_cb_)
            progress_cb_(std::clamp(value, 0.0, 100.0));
    } catch (...) {
    }
}

void JobRunner::_set_status(const QString& text) {
    try {
        if (status_cb_)
            status_cb_(text);
    } catch (...) {
    }
}

void JobRunner::_report_output(OutputReport::End end, qint64 number, qint64 total,
                               const QString& path, std::optional<ManifestEntry> entry) {
    if (!output_cb)
        return;
    try {
        output_cb(OutputReport{end, number, total, path, std::move(entry)});
    } catch (...) {
    }
}

void JobRunner::_log_task_line(const Task& task, int k, int per, qint64 n, qint64 total) {
    if (task.audio_path) {
        // The numbers go in first: a file name may itself hold "%2".
        log_(QStringLiteral("[任务] %5  | 输出 %1/%2  | 总进度 %3/%4")
                 .arg(k)
                 .arg(per)
                 .arg(n)
                 .arg(total)
                 .arg(file_name_of(*task.audio_path)));
    } else {
        log_(QStringLiteral("[任务] 输出 %1/%2  | 总进度 %3/%4").arg(k).arg(per).arg(n).arg(total));
    }
}

QString JobRunner::_prepare_batch_folder(const QDateTime& start) {
    if (!opt_.batch_folder)
        return out_dir_;
    const QString dir = join_path(out_dir_, free_batch_folder_name(out_dir_, start));
    QString error;
    if (!make_folder(dir, &error))
        throw RunError(
            QStringLiteral("无法创建批次文件夹：%1（%2）").arg(dir, error).toStdString());
    log_(QStringLiteral("[提示] 本批成品保存在子文件夹：%1").arg(dir));
    return dir;
}

bool JobRunner::_begin_run(std::vector<Task>& tasks, QString& video_dir, qint64& total,
                           bool plan_only) {
    counts = RunCounts{};
    tasks = planner_._prepare_tasks();
    if (tasks.empty())
        return false;
    const int per = std::max(1, opt_.output_count);
    // 64 bits: many audio files times a large per-audio count overflow an int.
    total = opt_.audio_batch ? qint64(per) * qint64(tasks.size()) : per;
    if (plan_only) {
        log_(QStringLiteral("[计划] 只整理片单，不生成视频。"));
    } else {
        const QString mode_label = opt_.mode == QLatin1String("seq") ? QStringLiteral("顺序轮换")
                                                                     : QStringLiteral("随机轮换");
        QString extra;
        if (opt_.random_pick) {
            extra = QStringLiteral(" + 每文件夹随机取片");
            if (opt_.first_folder_seq)
                extra += QStringLiteral("（首文件夹顺序）");
        }
        QString encoder;
        try {
            encoder = maker_.setup_encoder(log_);
        } catch (const RunError&) {
            // Nothing was made yet; the working folders go as at a run's end.
            lib_.remove_working_folders();
            throw;
        }
        QString start =
            QStringLiteral("[开始] 输出: %1（每音频 %2） | 模式: %3%4 | 策略: %5 | 编码器: %6")
                .arg(total)
                .arg(per)
                .arg(mode_label, extra, opt_.strategy, encoder);
        if (opt_.loudness_lufs)
            start += QStringLiteral(" | 响度统一: ") + loudness_target_text(*opt_.loudness_lufs);
        log_(start);
    }
    // What a failed append or a killed run left is mended before the
    // manifest is read, so no output made then can be made again now.
    for (const QString& line : repair_manifest(out_dir_))
        log_(line);
    planner_._load_manifest(PlanPurpose::Run);
    const QDateTime started = QDateTime::currentDateTime();
    video_dir = _prepare_batch_folder(started);
    NameTokens tokens = name_tokens_at(started);
    tokens.scheme = opt_.scheme_name;
    planner_.begin_run(tasks, video_dir, tokens);
    _set_progress(0);
    return true;
}

// --- One output at a time ----------------------------------------------------

void JobRunner::build_all() {
    std::vector<Task> tasks;
    QString video_dir;
    qint64 total = 0;
    if (!_begin_run(tasks, video_dir, total, false))
        return;
    _set_status(QStringLiteral("准备生成（共 %1 条）…").arg(total));
    if (opt_.jobs > 1) {
        _build_side_by_side(tasks, total);
        _end_run(total, stop_evt_->is_set(), video_dir);
        return;
    }
    _build_one_at_a_time(tasks, total);
    _end_run(total, false, video_dir);
}

void JobRunner::_build_one_at_a_time(const std::vector<Task>& tasks, qint64 total) {
    const int per = std::max(1, opt_.output_count);
    const double span = 100.0 / double(std::max<qint64>(1, total));
    qint64 n = 0;
    bool last_stopped = false;
    bool stop_logged = false;
    // The stop is tested before each task and before each output, and each
    // test that finds it says so.
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        const Task& task = tasks[t];
        if (stop_evt_->is_set()) {
            log_(QStringLiteral("已停止。"));
            stop_logged = true;
            break;
        }
        for (int k = 1; k <= per; ++k) {
            if (stop_evt_->is_set()) {
                log_(QStringLiteral("已停止。"));
                stop_logged = true;
                break;
            }
            ++n;
            last_stopped = false;
            const double base = double(n - 1) / double(std::max<qint64>(1, total)) * 100.0;
            _set_progress(base + 0.05 * span);

            const QString strategy = planner_.strategy_for(task);
            log_(output_separator());
            _log_task_line(task, k, per, n, total);
            _set_status(QStringLiteral("生成中 %1/%2：正在整理片单…").arg(n).arg(total));

            QString duplicate_of;
            std::optional<PlannedOutput> out =
                planner_.plan_output(t, k, n, strategy, &duplicate_of);
            if (!out) {
                ++counts.skipped;
                if (!stop_evt_->is_set())
                    _report_output(OutputReport::End::Skipped, n, total, duplicate_of);
                continue;
            }
            planner_.reserve(*out);

            OutputSteps steps;
            steps.next_free_path = [&] { return planner_.another_name(*out); };
            steps.publishing = [&] { planner_.settle(*out, log_); };
            steps.not_published = [&] { planner_.unsettle(*out); };
            steps.not_recorded = [&] { ++counts.unrecorded; };
            std::optional<ManifestEntry> made_entry;
            steps.manifest_entry = &made_entry;
            steps.progress = [&](double f) { _set_progress(base + f * span); };
            steps.status = [&](const QString& step) {
                _set_status(QStringLiteral("生成中 %1/%2：").arg(n).arg(total) + step);
            };
            log_(QStringLiteral("[片单] 共 %1 段，将输出到：%2")
                     .arg(out->accepted.plan.size())
                     .arg(out->out_path));

            // An output too alike an earlier one is made again with another
            // plan, as many times as a repeated composition is re-planned.
            QStringList rejected;
            int renders = 1;
            if (opt_.max_similarity)
                steps.another_plan = [&] {
                    return renders < std::max(1, opt_.max_reroll) &&
                           planner_.replan_too_similar(*out, rejected);
                };
            // The encodes' progress within this output, in its share of the bar.
            const auto encode_progress = [&] {
                return std::make_shared<EncodeProgress>(
                    [&](double v) { _set_progress(base + v / 100.0 * span); });
            };
            QString made_path;
            // What a failed output left in the working folder must not
            // trouble the next one.
            fresh_folder(lib_.tmp_work);
            OutputResult result = maker_.make(*out, _run_job(encode_progress()), steps, &made_path);
            while (result == OutputResult::too_similar) {
                ++renders;
                log_(QStringLiteral("[片单] 共 %1 段（第 %2 次），将输出到：%3")
                         .arg(out->accepted.plan.size())
                         .arg(renders)
                         .arg(out->out_path));
                result = maker_.make(*out, _run_job(encode_progress()), steps, &made_path);
            }
            if (result == OutputResult::made) {
                ++counts.made;
                // From now on a plan of the same composition is a repeat.
                if (made_entry)
                    planner_.remember_made(made_entry->signature, made_entry->file);
                _report_output(OutputReport::End::Made, n, total, made_path, made_entry);
                _set_progress(base + span);
                _set_status(QStringLiteral("生成中 %1/%2：已完成 %3")
                                .arg(n)
                                .arg(total)
                                .arg(file_name_of(made_path)));
                continue;
            }
            // Its picks go back to the pools, and its composition may be
            // planned again.
            planner_.release(*out, true);
            if (result == OutputResult::stopped) {
                // A stop, not a failure: the bar stays where it was.
                ++counts.stopped;
                last_stopped = true;
                _report_output(OutputReport::End::Stopped, n, total);
                continue;
            }
            log_(QStringLiteral("[失败] 合并失败。"));
            ++counts.failed;
            _report_output(OutputReport::End::Failed, n, total);
            _set_progress(base + span);
            _set_status(QStringLiteral("生成中 %1/%2：本条失败，继续后续任务…").arg(n).arg(total));
        }
    }
    // An output that a stop ended last has no later step to say so.
    if (last_stopped && !stop_logged)
        log_(QStringLiteral("已停止。"));
}

void JobRunner::_end_run(qint64 total, bool say_stopped, const QString& video_dir) {
    if (say_stopped)
        log_(QStringLiteral("已停止。"));
    counts.skipped = std::max(0LL, (long long)total - counts.made - counts.failed - counts.stopped);
    counts.history_unsaved = planner_.history_write_failed();
    if (!stop_evt_->is_set())
        _set_progress(100);
    lib_.remove_working_folders();
    // Temporary outputs of runs that were killed before their own clean-up.
    remove_stale_outputs(out_dir_);
    // A run killed while it filled a batch folder left its temporary names
    // there, where no later run writes again.
    for (const QString& name :
         QDir(out_dir_).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        if (is_batch_folder_name(name))
            remove_stale_outputs(join_path(out_dir_, name));
    if (video_dir != out_dir_) {
        remove_stale_outputs(video_dir);
        // A batch folder that got nothing is not left behind.
        QDir().rmdir(video_dir);
    }
    log_(QStringLiteral("[清理] 已删除临时目录"));
}

// --- Planning ahead ----------------------------------------------------------

std::vector<PlannedOutput> JobRunner::_plan_every_output(const std::vector<Task>& tasks,
                                                         qint64 total) {
    std::vector<PlannedOutput> planned;
    const int per = std::max(1, opt_.output_count);
    qint64 n = 0;
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        const Task& task = tasks[t];
        for (int k = 1; k <= per; ++k) {
            if (stop_evt_->is_set())
                return planned;
            ++n;
            const QString strategy = planner_.strategy_for(task);
            log_(output_separator());
            _log_task_line(task, k, per, n, total);
            _set_status(QStringLiteral("正在整理片单 %1/%2…").arg(n).arg(total));
            std::optional<PlannedOutput> out = planner_.plan_output(t, k, n, strategy);
            if (!out) {
                ++counts.skipped;
                continue;
            }
            log_(QStringLiteral("[片单] 共 %1 段，将输出到：%2")
                     .arg(out->accepted.plan.size())
                     .arg(out->out_path));
            // Reserved now: the outputs planned after this one must not
            // repeat it, whenever and wherever it is rendered.
            planner_.reserve(*out);
            planned.push_back(std::move(*out));
        }
    }
    return planned;
}

PlanFile JobRunner::plan_all() {
    PlanFile plan;
    plan.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    plan.created = now_text();
    plan.out_dir = absolute_path(out_dir_);
    plan.options = options_json(opt_);
    for (std::size_t g = 0; g < lib_.folder_videos.size(); ++g) {
        PlanLibraryGroup group;
        group.key = lib_.group_keys.value(qsizetype(g));
        for (qsizetype j = 0; j < lib_.folder_videos[g].size(); ++j) {
            const QString& path = lib_.folder_videos[g][j];
            group.clips.push_back(PlanLibraryClip{lib_.folder_raw[g].value(j, path),
                                                  lib_.folder_uids[g].value(j),
                                                  lib_.durations.value(path, 0.0)});
        }
        plan.groups.push_back(std::move(group));
    }
    std::vector<Task> tasks;
    QString video_dir;
    qint64 total = 0;
    if (!_begin_run(tasks, video_dir, total, true))
        return plan;
    plan.out_dir = absolute_path(video_dir);
    planned_ = _plan_every_output(tasks, total);
    for (const PlannedOutput& out : planned_) {
        PlanOutput o;
        o.position = qint64(plan.outputs.size());
        o.number = out.number;
        o.rotation_index = out.rotation_index;
        o.name = file_name_of(out.out_path);
        const Plan& p = out.accepted.plan;
        for (std::size_t i = 0; i < p.size(); ++i) {
            PlanClip c;
            c.path = lib_.original_of(p[i].filepath);
            c.uid = out.accepted.uids.value(qsizetype(i));
            if (!p[i].use_full && p[i].cut_seconds)
                c.cut_sec = *p[i].cut_seconds;
            o.clips.push_back(std::move(c));
        }
        if (out.audio_path) {
            const QString replacing = replacing_audio(opt_, out.audio_path);
            if (!replacing.isEmpty())
                o.audio = absolute_path(replacing);
        }
        o.target_sec = out.target_sec;
        o.strategy = out.strategy;
        o.signature = out.accepted.sig;
        o.length_sec = lib_.planned_length_sec(p, opt_);
        plan.outputs.push_back(std::move(o));
    }
    lib_.remove_working_folders();
    return plan;
}

void JobRunner::settle_plan(bool written) {
    if (written) {
        planner_.settle_all(planned_);
    } else {
        for (PlannedOutput& out : planned_)
            planner_.release(out);
    }
    planned_.clear();
    counts.history_unsaved = planner_.history_write_failed();
}

// --- Rendering a plan file ---------------------------------------------------

void JobRunner::render_plan(const PlanFile& plan, const Shard& shard, int jobs,
                            const std::vector<PathMap>& maps, const QString& work_root) {
    counts = RunCounts{};
    std::vector<SideBySide> items;
    for (const QString& line : repair_manifest(out_dir_))
        log_(line);
    QSet<qint64> made_before;
    const ManifestRead manifest = read_manifest(out_dir_);
    for (const ManifestEntry& e : manifest.entries)
        if (const auto p = plan_position_of(e, plan.id))
            if (QFileInfo::exists(join_path(out_dir_, e.file)))
                made_before.insert(*p);
    qint64 in_this_shard = 0;
    for (const PlanOutput& o : plan.outputs)
        in_this_shard += in_shard(o.position, shard) ? 1 : 0;

    const QString encoder = maker_.setup_encoder(log_);
    log_(QStringLiteral("[计划] %1：共 %2 条，分片 %3/%4 负责 %5 条 | 编码器: %6")
             .arg(plan.id)
             .arg(plan.outputs.size())
             .arg(shard.index)
             .arg(shard.count)
             .arg(in_this_shard)
             .arg(encoder));
    qint64 done_already = 0;
    for (const PlanOutput& o : plan.outputs) {
        if (!in_shard(o.position, shard))
            continue;
        const QString path = join_path(out_dir_, o.name);
        if (made_before.contains(o.position)) {
            // A retried or re-queued shard does only what is left.
            log_(QStringLiteral("[跳过] 已完成：%1").arg(path));
            ++done_already;
            continue;
        }
        // A hand-edited plan may name an output like a hidden or temporary
        // file (the sweep would take it for a leftover and remove it), put
        // it in another folder, or make a name the system refuses.
        std::optional<QString> bad_name;
        if (o.name.isEmpty() || o.name.startsWith(u'.') || o.name.contains(u'/') ||
            o.name.contains(u'\\'))
            bad_name = QStringLiteral("输出名不可用（不能为空、以句点开头或含有路径分隔符）");
        else
            bad_name = output_path_problem(path);
        if (bad_name) {
            log_(QStringLiteral("[错误] %1：%2").arg(*bad_name, o.name));
            note_plan_failure(out_dir_, plan.id, o, *bad_name);
            ++counts.failed;
            continue;
        }
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            const QString reason = QStringLiteral("输出名已被其他文件占用，未覆盖");
            log_(QStringLiteral("[错误] %1：%2").arg(reason, path));
            note_plan_failure(out_dir_, plan.id, o, reason);
            ++counts.failed;
            continue;
        }
        QString missing;
        for (const PlanClip& c : o.clips) {
            const QString clip = lib_.uid_to_path.value(c.uid);
            if (clip.isEmpty() || !QFileInfo::exists(clip)) {
                missing = clip.isEmpty() ? c.path : lib_.original_of(clip);
                break;
            }
        }
        if (missing.isEmpty() && o.audio) {
            const QString audio = map_path(*o.audio, maps);
            if (!QFileInfo::exists(audio))
                missing = audio;
        }
        if (!missing.isEmpty()) {
            const QString reason = QStringLiteral("素材不存在：%1").arg(missing);
            log_(QStringLiteral("[错误] %1（%2）").arg(reason, o.name));
            note_plan_failure(out_dir_, plan.id, o, reason);
            ++counts.failed;
            continue;
        }
        SideBySide item;
        PlannedOutput& out = item.out;
        out.number = o.number;
        out.rotation_index = o.rotation_index;
        out.target_sec = o.target_sec;
        out.strategy = o.strategy;
        out.out_path = path;
        if (o.audio)
            out.audio_path = map_path(*o.audio, maps);
        for (const PlanClip& c : o.clips) {
            PlanEntry e;
            e.filepath = lib_.uid_to_path.value(c.uid, c.path);
            if (c.cut_sec) {
                e.use_full = false;
                e.cut_seconds = *c.cut_sec;
            }
            out.accepted.plan.push_back(std::move(e));
            out.accepted.uids << c.uid;
        }
        out.accepted.sig = o.signature;
        // Measured here, one output after another, before any render reads
        // the gains.
        planner_._measure_loudness(out.accepted.plan, out.audio_path);
        // The history was settled when the plan was made.
        item.steps.manifest_extra = {{"plan", plan.id.toStdString()}, {"position", o.position}};
        item.heading = QStringLiteral("[任务] 计划第 %1 条（%2）").arg(o.position).arg(o.name);
        item.done = [this, &plan, o](OutputResult r, const QString&,
                                     const std::optional<ManifestEntry>&) {
            if (r == OutputResult::made) {
                ++counts.made;
            } else if (r == OutputResult::stopped) {
                ++counts.stopped;
                // A shard ended by its scheduler says so in the failure list,
                // so --plan-status tells the output was begun and not made.
                note_plan_failure(out_dir_, plan.id, o, QStringLiteral("已停止"));
            } else {
                ++counts.failed;
                note_plan_failure(out_dir_, plan.id, o, QStringLiteral("合并失败"));
            }
        };
        items.push_back(std::move(item));
    }
    _set_status(QStringLiteral("准备生成（共 %1 条）…").arg(items.size()));
    _render_side_by_side(items, jobs);
    counts.skipped = done_already;
    if (!stop_evt_->is_set())
        _set_progress(100);
    remove_tree_quietly(work_root);
    remove_stale_outputs(out_dir_);
    // Working folders of renders on this machine that were killed (a
    // pre-empted or re-queued task); another machine's are its own.
    const QString own_prefix = QStringLiteral("~render-%1-").arg(this_host_id());
    for (const QString& name :
         QDir(out_dir_).entryList({own_prefix + u'*'}, QDir::Dirs | QDir::Hidden)) {
        bool ok = false;
        const qint64 pid = name.mid(own_prefix.size()).toLongLong(&ok);
        if (ok && pid != QCoreApplication::applicationPid() && !process_alive(pid))
            remove_tree_quietly(join_path(out_dir_, name));
    }
    log_(QStringLiteral("[清理] 已删除临时目录"));
}

// --- Outputs side by side ----------------------------------------------------

void JobRunner::_build_side_by_side(const std::vector<Task>& tasks, qint64 total) {
    std::vector<PlannedOutput> planned = _plan_every_output(tasks, total);
    std::vector<SideBySide> items;
    items.reserve(planned.size());
    for (PlannedOutput& planned_out : planned) {
        items.emplace_back();
        SideBySide& item = items.back();
        item.out = std::move(planned_out);
        PlannedOutput* out = &item.out;
        const qint64 n = out->number;
        // A name taken meanwhile moves on, as in a run one output at a time.
        item.steps.next_free_path = [this, out] { return planner_.another_name(*out); };
        item.steps.publishing = [this, out] { planner_.settle(*out, log_); };
        item.steps.not_published = [this, out] { planner_.unsettle(*out); };
        item.heading = QStringLiteral("[任务] 总进度 %1/%2").arg(n).arg(total);
        item.done = [this, n, total, out](OutputResult r, const QString& path,
                                          const std::optional<ManifestEntry>& entry) {
            if (r == OutputResult::made) {
                ++counts.made;
                if (entry)
                    planner_.remember_made(entry->signature, entry->file);
                _report_output(OutputReport::End::Made, n, total, path, entry);
                return;
            }
            // Not made: later outputs were planned around it, but a later run
            // may make its composition.
            planner_.release(*out);
            if (r == OutputResult::stopped) {
                ++counts.stopped;
                _report_output(OutputReport::End::Stopped, n, total);
            } else {
                ++counts.failed;
                _report_output(OutputReport::End::Failed, n, total);
            }
        };
    }
    _render_side_by_side(items, opt_.jobs);
    // Outputs a stop kept from starting give their reservations back.
    for (SideBySide& item : items)
        if (!item.started)
            planner_.release(item.out);
}

void JobRunner::_render_side_by_side(std::vector<SideBySide>& items, int jobs) {
    if (items.empty())
        return;
    const int workers = std::clamp(jobs, 1, int(std::min<std::size_t>(items.size(), 64)));
    const int threads_each = _threads_each(workers);
    const double total = double(items.size());
    std::mutex mu;  // the shares, the bar, the log, the counts and the reports
    std::vector<double> share(items.size(), 0.0);
    std::size_t finished = 0;
    std::atomic<std::size_t> next{0};
    // After a tool could not be started every further output would fail the
    // same way: no new one is begun, and the error is said once at the end.
    std::atomic<bool> tool_failed{false};
    std::optional<QString> fatal;
    const auto report = [&] {
        const double sum = std::accumulate(share.begin(), share.end(), 0.0);
        _set_progress(sum / total * 100.0);
    };
    const auto say_status = [&](const QString& step) {
        const std::size_t current = std::min(items.size(), finished + 1);
        _set_status(QStringLiteral("生成中 %1/%2：").arg(current).arg(items.size()) + step);
    };
    const StopEventPtr token = thread_child_token() ? thread_child_token() : stop_evt_;

    const auto work = [&](int worker) {
        ChildTokenScope scope(token);
        RenderJob job;
        job.tmp_work = join_path(lib_.tmp_work, QStringLiteral("job-%1").arg(worker));
        job.tmp_ascii = join_path(lib_.tmp_ascii, QStringLiteral("job-%1").arg(worker));
        job.encoder_threads = threads_each;
        make_folder(job.tmp_ascii);
        for (;;) {
            if (stop_evt_->is_set() || tool_failed.load())
                return;
            const std::size_t i = next++;
            if (i >= items.size())
                return;
            SideBySide& item = items[i];
            // What a failed output left in the worker's folder must not
            // trouble its next one.
            fresh_folder(job.tmp_work);
            // Side by side, an output's lines are held and written as one
            // block when it ends, so the log still reads output by output.
            std::mutex lines_mu;
            QStringList lines;
            {
                std::lock_guard lock(mu);
                item.started = true;
                if (workers > 1)
                    log_(QStringLiteral("[开始] %1").arg(file_name_of(item.out.out_path)));
            }
            if (workers > 1) {
                job.log = [&](const QString& line) {
                    std::lock_guard lock(lines_mu);
                    lines << line;
                };
            } else {
                job.log = log_;
            }
            job.log(output_separator());
            job.log(item.heading);
            job.log(QStringLiteral("[片单] 共 %1 段，将输出到：%2")
                        .arg(item.out.accepted.plan.size())
                        .arg(item.out.out_path));
            job.encode_progress = std::make_shared<EncodeProgress>([&, i](double v) {
                std::lock_guard lock(mu);
                share[i] = std::max(share[i], v / 100.0);
                report();
            });
            OutputSteps steps = item.steps;
            steps.manifest_entry = &item.entry;
            bool unrecorded = false;
            steps.not_recorded = [&unrecorded] { unrecorded = true; };
            steps.progress = [&, i](double f) {
                std::lock_guard lock(mu);
                share[i] = std::max(share[i], f);
                report();
            };
            steps.status = [&](const QString& step) {
                if (workers > 1)
                    return;
                std::lock_guard lock(mu);
                say_status(step);
            };
            QString made;
            OutputResult r = OutputResult::failed;
            std::optional<QString> error;
            bool tool_error = false;
            // No error of one output may end the others: it is this output's
            // failure, with its reason in its own lines.
            try {
                r = maker_.make(item.out, job, steps, &made);
            } catch (const ToolStartError& e) {
                error = QString::fromUtf8(e.what());
                tool_error = true;
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            } catch (...) {
                error = QStringLiteral("未知错误");
            }
            if (error) {
                r = stop_evt_->is_set() ? OutputResult::stopped : OutputResult::failed;
                job.log(QStringLiteral("[错误] %1").arg(*error));
            }
            if (r == OutputResult::failed)
                job.log(QStringLiteral("[失败] 合并失败。"));
            std::lock_guard lock(mu);
            if (workers > 1) {
                std::lock_guard lines_lock(lines_mu);
                for (const QString& line : lines)
                    log_(line);
            }
            if (tool_error) {
                tool_failed.store(true);
                if (!fatal)
                    fatal = error;
            }
            if (r != OutputResult::stopped)
                share[i] = 1.0;
            if (unrecorded)
                ++counts.unrecorded;
            ++finished;
            if (item.done)
                item.done(r, made, item.entry);
            report();
            say_status(r == OutputResult::made ? QStringLiteral("已完成 %1").arg(file_name_of(made))
                                               : QStringLiteral("同时生成 %1 条…").arg(workers));
        }
    };
    if (workers == 1) {
        work(0);
    } else {
        say_status(QStringLiteral("同时生成 %1 条…").arg(workers));
        std::vector<std::thread> threads;
        threads.reserve(std::size_t(workers));
        for (int w = 0; w < workers; ++w)
            threads.emplace_back(work, w);
        for (std::thread& t : threads)
            t.join();
    }
    if (fatal)
        counts.fatal = fatal;
}

}  // namespace cw
