#include "engine/run.h"

#include "base/paths.h"
#include "dedupe/signature.h"
#include "engine/distinctness.h"
#include "engine/folder_assembler.h"
#include "engine/loudness_gains.h"
#include "engine/manifest.h"
#include "engine/output_dir.h"
#include "render/final_output.h"
#include "render/renderers.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cmath>
#include <functional>

namespace cw {

namespace {

const QString kSeparator = QString(48, u'-');

// Moves the finished output to its name. When another program took the name
// while the output was made, the next free one is used, and `out_path` (and so
// "[完成]") names the file actually written.
bool publish_output(PendingOutput& pending, QString& out_path,
                    const std::function<QString()>& next_free_path, const LogFn& log) {
    QString error;
    PendingOutput::Result r = pending.publish(out_path, &error);
    for (int tries = 0; next_free_path && r == PendingOutput::Result::name_taken && tries < 1000;
         ++tries) {
        out_path = next_free_path();
        r = pending.publish(out_path, &error);
    }
    if (r == PendingOutput::Result::published)
        return true;
    log(QStringLiteral("[错误] 无法保存输出文件：%1（%2）")
            .arg(out_path,
                 r == PendingOutput::Result::name_taken ? QStringLiteral("文件已存在") : error));
    return false;
}

}  // namespace

void remove_tree_quietly(const QString& path) {
    try {
        QDir(path).removeRecursively();
    } catch (...) {
    }
}

QString run_summary_line(const RunCounts& counts) {
    QString line = QStringLiteral("[汇总] 成功 %1 个，失败 %2 个，跳过 %3 个")
                       .arg(counts.made)
                       .arg(counts.failed)
                       .arg(counts.skipped);
    if (counts.stopped > 0)
        line += QStringLiteral("，已停止 %1 个").arg(counts.stopped);
    return line;
}

QStringList unique_task_stems(const std::vector<Task>& tasks) {
    QStringList stems;
    // Compared without case: on Windows "Song" and "song" name the same file.
    QSet<QString> used;
    for (const Task& task : tasks) {
        QString stem = task.prefix.value_or(QString());
        if (task.prefix) {
            const QString base = stem;
            for (int n = 2; used.contains(stem.toCaseFolded()); ++n)
                stem = base + QStringLiteral("_%1").arg(n);
            used.insert(stem.toCaseFolded());
        }
        stems << stem;
    }
    return stems;
}

void FolderAssembler::_log_task_line(const Task& task, int k, int per, qint64 n, qint64 total) {
    if (task.audio_path) {
        // The numbers go in first: a file name may itself hold "%2".
        log(QStringLiteral("[任务] %5  | 输出 %1/%2  | 总进度 %3/%4")
                .arg(k)
                .arg(per)
                .arg(n)
                .arg(total)
                .arg(file_name_of(*task.audio_path)));
    } else {
        log(QStringLiteral("[任务] 输出 %1/%2  | 总进度 %3/%4").arg(k).arg(per).arg(n).arg(total));
    }
}

void FolderAssembler::_record_history(const AcceptedPlan& accepted) {
    if (!dedupe)
        return;
    try {
        if (dedupe->unique_enabled()) {
            dedupe->commit(accepted.sig, accepted.uids);
        } else if (dedupe->uses_folder_state()) {
            // Nothing is committed without uniqueness, so keep the pools
            // moving across runs by saving them after each output.
            dedupe->save_state_files();
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("[警告] 去重历史写入失败：") + QString::fromUtf8(e.what()));
    }
}

ManifestEntry FolderAssembler::_record_manifest(const QString& out_path, const PlannedOutput& out,
                                                const LogFn& log_to,
                                                const nlohmann::ordered_json& extra) {
    const AcceptedPlan& accepted = out.accepted;
    ManifestEntry e;
    // Relative to the manifest's folder: an output of a batch folder is
    // "{batch}/{name}".
    e.file = QDir(QDir::fromNativeSeparators(out_dir))
                 .relativeFilePath(QDir::fromNativeSeparators(out_path));
    const QDateTime now = QDateTime::currentDateTime();
    e.made = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
    const QStringList uids =
        accepted.uids.isEmpty() ? _uids_from_plan(accepted.plan) : accepted.uids;
    for (std::size_t i = 0; i < accepted.plan.size(); ++i) {
        const PlanEntry& p = accepted.plan[i];
        ManifestClip clip;
        clip.path = _original_of(p.filepath);
        clip.uid = uids.value(qsizetype(i));
        if (!p.use_full && p.cut_seconds)
            clip.out_sec = *p.cut_seconds;
        else if (const double d = durations.value(p.filepath, 0.0); d > 0.0)
            clip.out_sec = d;
        e.clips.push_back(std::move(clip));
    }
    if (const QString replacing = _replacing_audio(out.audio_path); !replacing.isEmpty())
        e.audio = replacing;
    e.length_sec = _planned_length_sec(accepted.plan);
    e.strategy = out.strategy;
    e.signature =
        accepted.sig.isEmpty() ? composition_signature(uids, accepted.plan) : accepted.sig;
    e.folders = group_keys;
    // The place in the rotation, which goes on across runs into the folder.
    e.index = out.rotation_index;
    e.settings = options_json(opt);
    e.extra = extra;
    if (const auto error = append_manifest(out_dir, e))
        log_to(QStringLiteral("[警告] 输出清单无法写入：%1（%2）")
                   .arg(manifest_path(out_dir), *error));
    return e;
}

QString FolderAssembler::_prepare_batch_folder(const QDateTime& start) {
    if (!opt.batch_folder)
        return out_dir;
    const QString dir = join_path(out_dir, free_batch_folder_name(out_dir, start));
    QString error;
    if (!make_folder(dir, &error))
        throw RunError(
            QStringLiteral("无法创建批次文件夹：%1（%2）").arg(dir, error).toStdString());
    log(QStringLiteral("[提示] 本批成品保存在子文件夹：%1").arg(dir));
    return dir;
}

void FolderAssembler::_report_output(OutputReport::End end, qint64 number, qint64 total,
                                     const QString& path, std::optional<ManifestEntry> entry) {
    if (!output_cb)
        return;
    try {
        output_cb(OutputReport{end, number, total, path, std::move(entry)});
    } catch (...) {
    }
}

QString FolderAssembler::_strategy_for(const Task& task) {
    QString strategy = opt.strategy;
    if (task.target_sec && strategy == QLatin1String("fast_concat")) {
        log(QStringLiteral(
            "[提示] 已启用时长控制，自动从“快速拼接”切换到“兼容拼接（统一规格）”。"));
        strategy = QStringLiteral("transcode_concat");
    }
    if (opt.enable_xfade && strategy == QLatin1String("fast_concat")) {
        log(QStringLiteral(
            "[提示] 已启用片段转场，自动从“快速拼接”切换到“兼容拼接（统一规格）”。"));
        strategy = QStringLiteral("transcode_concat");
    }
    return strategy;
}

std::optional<PlannedOutput> FolderAssembler::_plan_output(const Task& task, qint64 number,
                                                           const QString& strategy,
                                                           QString* duplicate_of) {
    // The rotation goes on where the folder's last run of the same folders
    // stopped, so the same settings run again make new outputs.
    QString repeated;
    std::optional<AcceptedPlan> accepted =
        _accepted_plan(rotation_start + number - 1, task.target_sec, Planner::Run, &repeated);
    if (duplicate_of)
        *duplicate_of = repeated;
    if (!accepted) {
        if (!repeated.isEmpty())
            log(QStringLiteral("[去重] 没有新的组合可用，跳过该输出（与已有成品相同：%1）")
                    .arg(repeated));
        else
            log(QStringLiteral("[错误] 无法生成可用片单（可能素材耗尽或重选上限）。跳过该输出。"));
        return std::nullopt;
    }
    PlannedOutput out;
    out.number = number;
    out.rotation_index = rotation_start + number - 1;
    out.audio_path = opt.mux_audio ? task.audio_path : std::nullopt;
    out.target_sec = task.target_sec;
    out.strategy = strategy;
    out.accepted = std::move(*accepted);
    // Planning goes one output at a time, also when outputs are rendered
    // side by side, so the gains are settled before any render reads them.
    _measure_loudness(out.accepted.plan, out.audio_path);
    return out;
}

OutputResult FolderAssembler::_render_output(const PlannedOutput& out, const RenderJob& job,
                                             const OutputSteps& steps, QString* published) {
    const Plan& plan = out.accepted.plan;
    const QString& strategy = out.strategy;
    const auto progress = [&](double f) {
        if (steps.progress)
            steps.progress(f);
    };
    const auto status = [&](const QString& s) {
        if (steps.status)
            steps.status(s);
    };
    QString out_path = out.out_path;
    progress(0.2);
    status(QStringLiteral("正在合成视频…"));
    // Segments, their join and the compatibility pass each write about the
    // output's length; the fast path has no segments to encode. The single
    // pass reports its own progress.
    const double passes = strategy == QLatin1String("fast_concat") && !out.target_sec ? 2.0 : 3.0;
    const double planned = planned_seconds(plan, durations);
    if (strategy == QLatin1String("single_pass"))
        job.encode_progress->end();
    else
        job.encode_progress->begin(20.0, 78.0, passes * planned);

    // Everything is made under a temporary name and published only when
    // finished, so no half-made file ever carries the output's name.
    PendingOutput pending(out_path);
    bool ok = false;
    bool audio_written = false;
    if (strategy == QLatin1String("single_pass")) {
        const SinglePassOutput r = _single_pass_with_plan(
            plan, pending.path(), out.audio_path, [&](double f) { progress(0.2 + 0.58 * f); }, job);
        ok = r.ok;
        audio_written = r.audio_written;
    } else if (strategy == QLatin1String("fast_concat") && !out.target_sec) {
        QStringList files;
        for (const PlanEntry& e : plan)
            files << e.filepath;
        ok = _fast_concat(files, pending.path(), job);
    } else if (opt.enable_xfade && plan.size() >= 2) {
        ok = _transcode_then_xfade_with_plan(plan, pending.path(), job);
    } else {
        ok = _transcode_then_concat_with_plan(plan, pending.path(), job);
    }

    if (ok) {
        progress(0.78);
        status(QStringLiteral("正在收尾…"));
        job.encode_progress->begin(78.0, 92.0, planned);
        if (out.audio_path && !audio_written) {
            try {
                _attach_audio_to_output(pending.path(), out.audio_path, job);
            } catch (const std::exception& e) {
                job.log(QStringLiteral("[警告] 写入音频异常：") + QString::fromUtf8(e.what()));
            }
        }
        job.encode_progress->end();
        // Ending at once (a second Ctrl-C, SIGTERM, closing the window) may
        // have cut the last step short: nothing is handed over.
        if (stop_evt->ending_now()) {
            ok = false;
        } else if (const auto problem =
                       output_problem(ffprobe, pending.path(), _planned_length_sec(plan))) {
            job.log(QStringLiteral("[错误] 输出检查未通过（%1）：%2").arg(*problem, out_path));
            ok = false;
        } else {
            const std::optional<OutputLook> look = _look_of_output(pending.path(), job);
            nlohmann::ordered_json extra = steps.manifest_extra;
            if (look && look->over_limit) {
                const QString limit = similarity_text(*opt.max_similarity);
                if (steps.another_plan && steps.another_plan()) {
                    job.log(QStringLiteral("[相似度] 超过上限 %1，换片单重做。").arg(limit));
                    job.encode_progress->end();
                    return OutputResult::too_similar;
                }
                job.log(
                    QStringLiteral("[相似度] 超过上限 %1，保留本条并在清单中标记。").arg(limit));
            }
            if (look)
                put_distinctness(extra, look->fingerprint, look->nearest, look->over_limit);
            // The history learns of the output before it gets its name: a
            // kill in between leaves a composition in the history without its
            // file, never a file the history does not know.
            if (steps.record_history)
                _record_history(out.accepted);
            ok = publish_output(pending, out_path, steps.next_free_path, job.log);
            if (ok) {
                ManifestEntry entry = _record_manifest(out_path, out, job.log, extra);
                if (look)
                    _remember_output(file_name_of(out_path), look->fingerprint);
                if (steps.manifest_entry)
                    *steps.manifest_entry = std::move(entry);
            }
        }
    }
    job.encode_progress->end();
    if (published)
        *published = out_path;
    if (ok) {
        progress(0.92);
        job.log(QStringLiteral("[完成] 输出：") + out_path);
        return OutputResult::made;
    }
    return stop_evt->is_set() ? OutputResult::stopped : OutputResult::failed;
}

void FolderAssembler::_set_progress(double value) {
    try {
        if (std::isnan(value))
            return;
        const double v = std::clamp(value, 0.0, 100.0);
        if (progress_cb)
            progress_cb(v);
    } catch (...) {
    }
}

void FolderAssembler::_set_status(const QString& text) {
    try {
        if (status_cb)
            status_cb(text);
    } catch (...) {
    }
}

double FolderAssembler::_planned_length_sec(const Plan& plan) const {
    std::vector<double> seconds;
    double total = 0.0;
    for (const PlanEntry& e : plan) {
        const double s = (!e.use_full && e.cut_seconds && *e.cut_seconds > 0.0)
                             ? *e.cut_seconds
                             : durations.value(e.filepath, 0.0);
        seconds.push_back(s);
        total += s;
    }
    // Each crossfade overlaps two neighbours by the transition's length.
    if (opt.enable_xfade && plan.size() >= 2)
        total -= double(plan.size() - 1) *
                 xfade_transition_sec(opt.xfade_sec, seconds, ends_with_cut(plan));
    return total;
}

void FolderAssembler::build_all() {
    counts = RunCounts{};
    const std::vector<Task> tasks = _prepare_tasks();
    if (tasks.empty())
        return;
    const QStringList stems = unique_task_stems(tasks);

    const QString mode_label =
        opt.mode == QLatin1String("seq") ? QStringLiteral("顺序轮换") : QStringLiteral("随机轮换");
    QString extra;
    if (opt.random_pick) {
        extra = QStringLiteral(" + 每文件夹随机取片");
        if (opt.first_folder_seq)
            extra += QStringLiteral("（首文件夹顺序）");
    }
    const int per = std::max(1, opt.output_count);
    // 64 bits: many audio files times a large per-audio count overflow an int.
    const qint64 total = opt.audio_batch ? qint64(per) * qint64(tasks.size()) : per;
    const QString encoder = _setup_encoder();
    QString start =
        QStringLiteral("[开始] 输出: %1（每音频 %2） | 模式: %3%4 | 策略: %5 | 编码器: %6")
            .arg(total)
            .arg(per)
            .arg(mode_label, extra, opt.strategy, encoder);
    if (opt.loudness_lufs)
        start += QStringLiteral(" | 响度统一: ") + loudness_target_text(*opt.loudness_lufs);
    log(start);
    _load_manifest(Planner::Run);
    const QDateTime started = QDateTime::currentDateTime();
    const QString video_dir = _prepare_batch_folder(started);
    NameTokens tokens = name_tokens_at(started);
    tokens.scheme = opt.scheme_name;
    _set_progress(0);
    _set_status(QStringLiteral("准备生成（共 %1 条）…").arg(total));
    encode_progress = std::make_shared<EncodeProgress>([this](double v) { _set_progress(v); });

    if (opt.jobs > 1) {
        _build_side_by_side(tasks, total, video_dir, tokens);
        _end_run(total, stop_evt->is_set(), video_dir);
        return;
    }

    const double span = 100.0 / double(std::max<qint64>(1, total));
    qint64 n = 0;
    // Numbered names only move forward within a run.
    long long next_number = 1;
    bool last_stopped = false;
    bool stop_logged = false;
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        const Task& task = tasks[t];
        if (stop_evt->is_set()) {
            log(QStringLiteral("已停止。"));
            stop_logged = true;
            break;
        }
        for (int k = 1; k <= per; ++k) {
            if (stop_evt->is_set()) {
                log(QStringLiteral("已停止。"));
                stop_logged = true;
                break;
            }
            ++n;
            last_stopped = false;
            const double base = double(n - 1) / double(std::max<qint64>(1, total)) * 100.0;
            _set_progress(base + 0.05 * span);

            const QString strategy = _strategy_for(task);
            log(kSeparator);
            _log_task_line(task, k, per, n, total);
            _set_status(QStringLiteral("生成中 %1/%2：正在整理片单…").arg(n).arg(total));

            QString duplicate_of;
            std::optional<PlannedOutput> out = _plan_output(task, n, strategy, &duplicate_of);
            if (!out) {
                ++counts.skipped;
                if (!stop_evt->is_set())
                    _report_output(OutputReport::End::Skipped, n, total, duplicate_of);
                continue;
            }

            // A run never replaces a file it did not make: a taken name moves
            // on to the next free one.
            const bool batch_name = opt.audio_batch && task.prefix;
            QString batch_base;
            if (batch_name) {
                // Joined, not formatted: a stem may hold "%2" itself.
                batch_base = stems[qsizetype(t)];
                if (per > 1)
                    batch_base += QStringLiteral("_%1").arg(k, 2, 10, QLatin1Char('0'));
            }
            tokens.audio = batch_name        ? stems[qsizetype(t)]
                           : task.audio_path ? QFileInfo(*task.audio_path).completeBaseName()
                                             : QString();
            OutputSteps steps;
            steps.next_free_path = [&] {
                if (!opt.name_template.isEmpty())
                    return free_template_output_path(video_dir, opt.name_template, tokens, n,
                                                     next_number);
                return batch_name ? free_named_output_path(video_dir, batch_base)
                                  : free_numbered_output_path(video_dir, n, next_number);
            };
            std::optional<ManifestEntry> made_entry;
            steps.manifest_entry = &made_entry;
            steps.progress = [&](double f) { _set_progress(base + f * span); };
            steps.status = [&](const QString& step) {
                _set_status(QStringLiteral("生成中 %1/%2：").arg(n).arg(total) + step);
            };
            out->out_path = steps.next_free_path();
            log(QStringLiteral("[片单] 共 %1 段，将输出到：%2")
                    .arg(out->accepted.plan.size())
                    .arg(out->out_path));

            // The encodes' progress within this output, in its share of the bar.
            encode_progress = std::make_shared<EncodeProgress>(
                [&](double v) { _set_progress(base + v / 100.0 * span); });
            // An output too alike an earlier one is made again with another
            // plan, as many times as a repeated composition is re-planned.
            QStringList rejected;
            int shift = 0;
            int renders = 1;
            if (opt.max_similarity)
                steps.another_plan = [&] {
                    return renders < std::max(1, opt.max_reroll) &&
                           _replan_too_similar(*out, rejected, shift, total);
                };
            QString made_path;
            OutputResult result = _render_output(*out, _run_job(), steps, &made_path);
            while (result == OutputResult::too_similar) {
                ++renders;
                log(QStringLiteral("[片单] 共 %1 段（第 %2 次），将输出到：%3")
                        .arg(out->accepted.plan.size())
                        .arg(renders)
                        .arg(out->out_path));
                encode_progress = std::make_shared<EncodeProgress>(
                    [&](double v) { _set_progress(base + v / 100.0 * span); });
                result = _render_output(*out, _run_job(), steps, &made_path);
            }
            if (result == OutputResult::made) {
                ++counts.made;
                // From now on a plan of the same composition is a repeat.
                if (made_entry)
                    made_outputs.add(made_entry->signature, made_entry->file);
                _report_output(OutputReport::End::Made, n, total, made_path, made_entry);
                _set_progress(base + span);
                _set_status(QStringLiteral("生成中 %1/%2：已完成 %3")
                                .arg(n)
                                .arg(total)
                                .arg(file_name_of(made_path)));
                continue;
            }
            if (out->accepted.snapshot && dedupe) {
                try {
                    dedupe->restore(out->accepted.snapshot);
                } catch (...) {
                }
            }
            if (result == OutputResult::stopped) {
                // A stop, not a failure: the bar stays where it was.
                ++counts.stopped;
                last_stopped = true;
                _report_output(OutputReport::End::Stopped, n, total);
                continue;
            }
            log(QStringLiteral("[失败] 合并失败。"));
            ++counts.failed;
            _report_output(OutputReport::End::Failed, n, total);
            _set_progress(base + span);
            _set_status(QStringLiteral("生成中 %1/%2：本条失败，继续后续任务…").arg(n).arg(total));
        }
    }

    // An output that a stop ended last has no later step to say so.
    _end_run(total, last_stopped && !stop_logged, video_dir);
}

void FolderAssembler::_end_run(qint64 total, bool say_stopped, const QString& video_dir) {
    if (say_stopped)
        log(QStringLiteral("已停止。"));
    counts.skipped = std::max(0LL, (long long)total - counts.made - counts.failed - counts.stopped);
    counts.history_unsaved = dedupe && dedupe->history_write_failed();
    if (!stop_evt->is_set())
        _set_progress(100);
    remove_tree_quietly(tmp_ascii);
    remove_tree_quietly(tmp_work);
    // Temporary outputs of runs that were killed before their own clean-up.
    remove_stale_outputs(out_dir);
    if (video_dir != out_dir) {
        remove_stale_outputs(video_dir);
        // A batch folder that got nothing is not left behind.
        QDir().rmdir(video_dir);
    }
    log(QStringLiteral("[清理] 已删除临时目录"));
}

}  // namespace cw
