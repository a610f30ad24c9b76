// Planning a whole run ahead of rendering it, rendering a plan file (one
// shard of it, on any machine that sees the same folders), and rendering
// several outputs side by side on one machine.

#include "base/paths.h"
#include "dedupe/signature.h"
#include "engine/folder_assembler.h"
#include "engine/manifest.h"
#include "engine/output_dir.h"
#include "engine/plan_status.h"
#include "engine/source_library.h"
#include "media/child_process.h"
#include "media/probe_cache.h"
#include "media/staging.h"
#include "media/tools.h"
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
#include <mutex>
#include <numeric>
#include <thread>
#include <tuple>

namespace cw {

namespace {

const QString kSeparator = QString(48, u'-');

// Qt writes no offset for a plain local time in ISO format. Converting to a fixed offset from UTC
// keeps the same clock reading and makes toString append it, as in +08:00.
QString now_text() {
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
}

// Turns a failed make_folder into a RunError carrying the reason and the path, for folders the run
// cannot do without.
void make_dirs(const QString& path) {
    QString error;
    if (!make_folder(path, &error))
        throw RunError((error + QStringLiteral(": ") + path).toStdString());
}

}  // namespace

// --- Planning ---------------------------------------------------------------

std::vector<PlannedOutput> FolderAssembler::_plan_every_output(const std::vector<Task>& tasks,
                                                               const QString& video_dir,
                                                               NameTokens tokens) {
    // Strictly sequential: each output is entered in the history, in made_outputs and in the
    // claimed names before the next one is planned, since the next choice depends on all three. On
    // a stop, the outputs planned so far are returned.
    std::vector<PlannedOutput> planned;
    const QStringList stems = unique_task_stems(tasks);
    const int per = std::max(1, opt.output_count);
    // Used for the progress text only. In an audio batch each task gets `per` outputs, so 3 tasks
    // at 4 each make 12. Widening before multiplying keeps the product from overflowing int.
    const qint64 total = opt.audio_batch ? qint64(per) * qint64(tasks.size()) : per;
    // Names already given to planned outputs: none of them is on disk yet.
    QSet<QString> claimed;
    // Case is folded here and when a path is claimed, so two names that differ only in case count
    // as the same one.
    const auto taken = [&](const QString& path) {
        return claimed.contains(path.toCaseFolded()) || QFileInfo::exists(path);
    };
    long long next_number = 1;
    qint64 n = 0;
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        const Task& task = tasks[t];
        for (int k = 1; k <= per; ++k) {
            if (stop_evt->is_set())
                return planned;
            // Counts attempts, not results, so numbers can have gaps: if the second of three
            // attempts yields nothing, the outputs carry numbers 1 and 3. Positions in the plan
            // file are assigned later and have no gaps.
            ++n;
            const QString strategy = _strategy_for(task);
            log(kSeparator);
            _log_task_line(task, k, per, n, total);
            _set_status(QStringLiteral("正在整理片单 %1/%2…").arg(n).arg(total));
            QString duplicate_of;
            std::optional<PlannedOutput> out = _plan_output(task, n, strategy, &duplicate_of);
            if (!out) {
                ++counts.skipped;
                continue;
            }
            const bool batch_name = opt.audio_batch && task.prefix;
            // `tokens` is this function's own copy, and its audio part is set afresh for each
            // output, so a name from an earlier task does not linger.
            tokens.audio = batch_name        ? stems[qsizetype(t)]
                           : task.audio_path ? QFileInfo(*task.audio_path).completeBaseName()
                                             : QString();
            QString path;
            if (!opt.name_template.isEmpty()) {
                path =
                    free_template_output_path(video_dir, opt.name_template, tokens, n, next_number);
                // Repeats while the name is claimed by this plan or exists on disk. The retry uses
                // next_number as both the number and the counter, so it depends on the call moving
                // next_number on; nothing else in the loop does.
                while (taken(path))
                    path = free_template_output_path(video_dir, opt.name_template, tokens,
                                                     next_number, next_number);
            } else if (batch_name) {
                // With several outputs per audio the copy number is added in two digits, so stem
                // "song" gives "song_02.mp4" for the second. If that is taken, the loop below
                // tries "song_02_2.mp4", then "song_02_3.mp4".
                QString base = stems[qsizetype(t)];
                if (per > 1)
                    base += QStringLiteral("_%1").arg(k, 2, 10, QLatin1Char('0'));
                path = join_path(video_dir, base + QStringLiteral(".mp4"));
                for (long long m = 2; taken(path); ++m)
                    path = join_path(video_dir, base + QStringLiteral("_%1.mp4").arg(m));
            } else {
                path = free_numbered_output_path(video_dir, n, next_number);
                while (taken(path))
                    path = free_numbered_output_path(video_dir, next_number, next_number);
            }
            // Must precede the next round: nothing is rendered yet, so a check of the disk alone
            // would hand out the same name twice.
            claimed.insert(path.toCaseFolded());
            out->out_path = path;
            log(QStringLiteral("[片单] 共 %1 段，将输出到：%2")
                    .arg(out->accepted.plan.size())
                    .arg(path));
            // Reserved now: the outputs planned after this one must not
            // repeat it, whenever and wherever it is rendered.
            _record_history(out->accepted);
            // Nor may a later output of this plan repeat its composition.
            made_outputs.add_planned(
                out->accepted.sig.isEmpty()
                    ? composition_signature(_uids_from_plan(out->accepted.plan), out->accepted.plan)
                    : out->accepted.sig);
            // Moved only now because the log line, the history and the signature above still read
            // it.
            planned.push_back(std::move(*out));
        }
    }
    return planned;
}

// Records the library first and the outputs second, so a run without tasks returns a plan with its
// library and no outputs. The PlannedOutput values hold working paths and are translated here into
// terms that another machine can use.
PlanFile FolderAssembler::plan_all() {
    counts = RunCounts{};
    PlanFile plan;
    plan.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    plan.created = now_text();
    plan.out_dir = absolute_path(out_dir);
    plan.options = options_json(opt);
    for (std::size_t g = 0; g < folder_videos.size(); ++g) {
        PlanLibraryGroup group;
        group.key = group_keys.value(qsizetype(g));
        for (qsizetype j = 0; j < folder_videos[g].size(); ++j) {
            const QString& path = folder_videos[g][j];
            // folder_videos may hold a staged copy, so the original path comes from folder_raw,
            // with the working path as fallback. A missing uid becomes empty and an unknown
            // duration 0.
            group.clips.push_back(PlanLibraryClip{
                folder_raw[g].value(j, path), folder_uids[g].value(j), durations.value(path, 0.0)});
        }
        plan.groups.push_back(std::move(group));
    }
    const std::vector<Task> tasks = _prepare_tasks();
    if (tasks.empty())
        return plan;
    log(QStringLiteral("[计划] 只整理片单，不生成视频。"));
    _load_manifest(Planner::Run);
    const QDateTime started = QDateTime::currentDateTime();
    const QString video_dir = _prepare_batch_folder(started);
    NameTokens tokens = name_tokens_at(started);
    tokens.scheme = opt.scheme_name;
    // Replaces the folder set above: the outputs store bare file names, which are relative to the
    // batch folder and not to its parent.
    plan.out_dir = absolute_path(video_dir);
    _set_progress(0);
    const std::vector<PlannedOutput> planned = _plan_every_output(tasks, video_dir, tokens);
    for (const PlannedOutput& out : planned) {
        PlanOutput o;
        // The index within the plan, which parse_plan_file insists on. It differs from `number`
        // once an attempt has been skipped.
        o.position = qint64(plan.outputs.size());
        o.number = out.number;
        o.rotation_index = out.rotation_index;
        o.name = file_name_of(out.out_path);
        const Plan& p = out.accepted.plan;
        const QStringList uids =
            out.accepted.uids.isEmpty() ? _uids_from_plan(p) : out.accepted.uids;
        for (std::size_t i = 0; i < p.size(); ++i) {
            PlanClip c;
            // The original path is stored, not the staged one: the staging folder is removed at
            // the end of this function, and it would not exist on another machine.
            c.path = _original_of(p[i].filepath);
            c.uid = uids.value(qsizetype(i));
            // A cut is written only for a clip that is really shortened; _planned_from_file reads
            // its absence as the whole clip.
            if (!p[i].use_full && p[i].cut_seconds)
                c.cut_sec = *p[i].cut_seconds;
            o.clips.push_back(std::move(c));
        }
        if (out.audio_path) {
            // The output's audio path is stored only if _replacing_audio returns something for it,
            // so `audio` can stay absent although audio_path is set.
            const QString replacing = _replacing_audio(out.audio_path);
            if (!replacing.isEmpty())
                o.audio = absolute_path(replacing);
        }
        o.target_sec = out.target_sec;
        o.strategy = out.strategy;
        o.signature =
            out.accepted.sig.isEmpty() ? composition_signature(uids, p) : out.accepted.sig;
        o.length_sec = _planned_length_sec(p);
        plan.outputs.push_back(std::move(o));
    }
    counts.history_unsaved = dedupe && dedupe->history_write_failed();
    remove_tree_quietly(tmp_ascii);
    remove_tree_quietly(tmp_work);
    return plan;
}

// --- Rendering a plan file ---------------------------------------------------

FolderAssembler::FolderAssembler(const PlanFile& plan, const std::vector<PathMap>& maps,
                                 const Shard& shard, LogFn log_, StopEventPtr stop_evt_,
                                 ProgressFn progress_cb_, StatusFn status_cb_) {
    // Read-only because planning has already reserved every output in the history; several shards
    // may run at once and must not enter them again. The rest prepares what render_plan uses:
    // options, tools, working folders and the lookup tables from uid to local path.
    history_access = HistoryAccess::ReadOnly;
    opt = plan_options(plan);
    out_dir = map_path(plan.out_dir, maps);
    plan_maps_ = maps;
    // An empty callback is replaced by one that does nothing, so `log` can be called without a
    // test. Each line passes through escape_log_controls on its way out.
    log = [sink = log_ ? std::move(log_) : LogFn([](const QString&) {})](const QString& line) {
        sink(escape_log_controls(line));
    };
    // A caller without a stop event gets a private one, since the code below dereferences stop_evt
    // unchecked.
    stop_evt = stop_evt_ ? std::move(stop_evt_) : std::make_shared<StopEvent>();
    progress_cb = std::move(progress_cb_);
    status_cb = std::move(status_cb_);
    // The folder is not created when missing, so a wrong path map ends the run here and does not
    // start a new, empty output folder.
    if (!QFileInfo(out_dir).isDir())
        throw RunError(QStringLiteral("计划的输出目录不存在：%1").arg(out_dir).toStdString());

    // A missing tool ends the run here, before anything is scanned or made.
    std::tie(ffmpeg, ffprobe) = locate_tools();
    log(QStringLiteral("使用 ffmpeg: ") + ffmpeg);
    log(QStringLiteral("使用 ffprobe: ") + ffprobe);

    // One working folder per process: shards on other machines (or beside
    // this one) render into the same output folder.
    plan_work_root_ =
        absolute_path(join_path(out_dir, QStringLiteral("~render-%1-%2")
                                             .arg(this_host_id())
                                             .arg(QCoreApplication::applicationPid())));
    // Both folders lie under the one root, so render_plan clears them by removing that root.
    tmp_ascii = join_path(plan_work_root_, QStringLiteral("~ascii_tmp"));
    tmp_work = join_path(plan_work_root_, QStringLiteral("~merge_work"));
    make_dirs(tmp_ascii);
    make_dirs(tmp_work);

    // Only the clips this shard's outputs take are staged.
    QSet<QString> used;
    for (const PlanOutput& o : plan.outputs)
        if (in_shard(o.position, shard))
            for (const PlanClip& c : o.clips)
                used.insert(c.uid);
    // Advances for every clip, staged or not, so the number a clip is staged with depends only on
    // its place in the library and not on the shard.
    int number = 1;
    for (const PlanLibraryGroup& g : plan.groups) {
        group_keys << map_path(g.key, maps);
        QStringList raw, videos, uids;
        for (const PlanLibraryClip& c : g.clips) {
            const QString original = map_path(c.path, maps);
            QString path = original;
            // A missing file is not an error yet. It keeps its mapped path, and render_plan later
            // fails just the outputs that need it.
            if (used.contains(c.uid) && QFileInfo::exists(original) && need_ascii(original)) {
                path = ascii_copy(original, tmp_ascii, number);
                log(QStringLiteral("[兼容] %1 → %2")
                        .arg(file_name_of(original), file_name_of(path)));
            }
            register_clip_path(path, original);
            raw << original;
            videos << path;
            uids << c.uid;
            // Outputs refer to clips by uid, and this table leads them to the local file, staged
            // or original. If a uid occurs twice, the later clip replaces the earlier.
            uid_to_path.insert(c.uid, path);
            path_to_uid.insert(path, c.uid);
            // The lengths the plan was made with: the output check and the
            // manifest hold the output to them.
            durations.insert(path, c.duration_sec);
            ++number;
        }
        folder_raw.push_back(raw);
        folder_videos.push_back(videos);
        folder_uids.push_back(uids);
    }
    open_probe_cache();
    for (const QString& warning : take_probe_cache_warnings())
        log(warning);
}

// The inverse of the translation in plan_all: the name is joined to the mapped output folder, the
// audio path is mapped, and each uid is looked up for its local file. The signature is taken from
// the plan and not computed again.
PlannedOutput FolderAssembler::_planned_from_file(const PlanOutput& o) const {
    PlannedOutput out;
    out.number = o.number;
    out.rotation_index = o.rotation_index;
    out.target_sec = o.target_sec;
    out.strategy = o.strategy;
    out.out_path = join_path(out_dir, o.name);
    if (o.audio)
        out.audio_path = map_path(*o.audio, plan_maps_);
    for (const PlanClip& c : o.clips) {
        PlanEntry e;
        // The planned path is only a fallback for a uid the library does not list.
        e.filepath = uid_to_path.value(c.uid, c.path);
        if (c.cut_sec) {
            e.use_full = false;
            e.cut_seconds = *c.cut_sec;
        }
        out.accepted.plan.push_back(std::move(e));
        out.accepted.uids << c.uid;
    }
    out.accepted.sig = o.signature;
    return out;
}

// Works in two stages. The first goes through this shard's outputs one by one and sorts out those
// that are done, blocked or lack material; the second renders what is left, up to `jobs` at a
// time. An output that fails the first stage is noted and counted, and the others go on.
void FolderAssembler::render_plan(const PlanFile& plan, const Shard& shard, int jobs) {
    counts = RunCounts{};
    std::vector<SideBySide> items;
    QSet<qint64> made_before;
    const ManifestRead manifest = read_manifest(out_dir);
    // An output counts as done only if the manifest has a line for it under this plan's id and the
    // file is still there. Deleting a finished file is therefore enough to have it rendered again.
    for (const ManifestEntry& e : manifest.entries)
        if (const auto p = plan_position_of(e, plan.id))
            if (QFileInfo::exists(join_path(out_dir, e.file)))
                made_before.insert(*p);
    qint64 in_this_shard = 0;
    for (const PlanOutput& o : plan.outputs)
        in_this_shard += in_shard(o.position, shard) ? 1 : 0;

    const QString encoder = _setup_encoder();
    log(QStringLiteral("[计划] %1：共 %2 条，分片 %3/%4 负责 %5 条 | 编码器: %6")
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
        const QString path = join_path(out_dir, o.name);
        // This test has to come before the one for an occupied name, or each finished output would
        // be reported as a conflict with itself.
        if (made_before.contains(o.position)) {
            // A retried or re-queued shard does only what is left.
            log(QStringLiteral("[跳过] 已完成：%1").arg(path));
            ++done_already;
            continue;
        }
        // exists() follows links and is false for one whose target is gone, so links are tested
        // separately; such a link still occupies the name.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            const QString reason = QStringLiteral("输出名已被其他文件占用，未覆盖");
            log(QStringLiteral("[错误] %1：%2").arg(reason, path));
            note_plan_failure(out_dir, plan.id, o, reason);
            ++counts.failed;
            continue;
        }
        QString missing;
        for (const PlanClip& c : o.clips) {
            const QString path = uid_to_path.value(c.uid);
            if (path.isEmpty() || !QFileInfo::exists(path)) {
                // The message names the original file and not its staged copy. For a uid that has
                // no local path at all, the path in the plan is all there is to show.
                missing = path.isEmpty() ? c.path : _original_of(path);
                break;
            }
        }
        if (missing.isEmpty() && o.audio) {
            const QString audio = map_path(*o.audio, plan_maps_);
            if (!QFileInfo::exists(audio))
                missing = audio;
        }
        if (!missing.isEmpty()) {
            const QString reason = QStringLiteral("素材不存在：%1").arg(missing);
            log(QStringLiteral("[错误] %1（%2）").arg(reason, o.name));
            note_plan_failure(out_dir, plan.id, o, reason);
            ++counts.failed;
            continue;
        }
        SideBySide item;
        item.out = _planned_from_file(o);
        // Measured here, one output after another, before any render reads
        // the gains.
        _measure_loudness(item.out.accepted.plan, item.out.audio_path);
        item.steps.record_history = false;
        // The plan id and position go into the output's manifest line. They let a later run of the
        // same shard recognise it in the loop over the manifest above.
        item.steps.manifest_extra = {{"plan", plan.id.toStdString()}, {"position", o.position}};
        item.heading = QStringLiteral("[任务] 计划第 %1 条（%2）").arg(o.position).arg(o.name);
        // `o` is captured by copy because the loop variable is gone by the time this runs. `plan`
        // can be a reference, since _render_side_by_side returns only after the last call. The
        // counts need no lock here: the renderer calls `done` with its mutex held.
        item.done = [this, &plan, o](OutputResult r, const QString&,
                                     const std::optional<ManifestEntry>&) {
            if (r == OutputResult::made) {
                ++counts.made;
            } else if (r == OutputResult::stopped) {
                // A stopped output is counted but gets no failure note.
                ++counts.stopped;
            } else {
                ++counts.failed;
                note_plan_failure(out_dir, plan.id, o, QStringLiteral("合并失败"));
            }
        };
        items.push_back(std::move(item));
    }
    _set_status(QStringLiteral("准备生成（共 %1 条）…").arg(items.size()));
    _render_side_by_side(items, jobs);
    // Set once at the end: for this run, skipped means finished by an earlier one.
    counts.skipped = done_already;
    // Also covers a shard with nothing left to render, where _render_side_by_side returns without
    // touching the bar.
    if (!stop_evt->is_set())
        _set_progress(100);
    remove_tree_quietly(plan_work_root_);
    remove_stale_outputs(out_dir);
    // Working folders of renders on this machine that were killed (a
    // pre-empted or re-queued task); another machine's are its own.
    const QString own_prefix = QStringLiteral("~render-%1-").arg(this_host_id());
    for (const QString& name :
         QDir(out_dir).entryList({own_prefix + u'*'}, QDir::Dirs | QDir::Hidden)) {
        bool ok = false;
        // The rest of the name must be a process id: "~render-h-123" gives 123 on host "h". Should
        // another host's id begin with this one's, as in "~render-h-b-55", the rest "b-55" is no
        // number and the folder is left alone. This process's own folder and those of living
        // processes are kept as well.
        const qint64 pid = name.mid(own_prefix.size()).toLongLong(&ok);
        if (ok && pid != QCoreApplication::applicationPid() && !process_alive(pid))
            remove_tree_quietly(join_path(out_dir, name));
    }
    log(QStringLiteral("[清理] 已删除临时目录"));
}

// --- Outputs side by side ----------------------------------------------------

void FolderAssembler::_build_side_by_side(const std::vector<Task>& tasks, qint64 total,
                                          const QString& video_dir, const NameTokens& tokens) {
    // All planning is finished before any render starts, since each output is chosen around the
    // ones before it. The renders can then end in any order.
    std::vector<PlannedOutput> planned = _plan_every_output(tasks, video_dir, tokens);
    // A name taken meanwhile moves on, as in a run one output at a time; the
    // workers ask for names one after another.
    auto names_mu = std::make_shared<std::mutex>();
    auto next_number = std::make_shared<long long>(1);
    std::vector<SideBySide> items;
    for (PlannedOutput& out : planned) {
        SideBySide item;
        const QString stem = QFileInfo(out.out_path).completeBaseName();
        // Names that start with "output_" move on to another free number; other names keep their
        // stem and get a free variant of it.
        const bool numbered = stem.startsWith(QLatin1String("output_"));
        const qint64 n = out.number;
        const QString dir = QFileInfo(out.out_path).absolutePath();
        // Everything is captured by value because `out` is moved into the item below, long before
        // a worker asks for another name.
        item.steps.next_free_path = [names_mu, next_number, dir, stem, numbered, n] {
            std::lock_guard lock(*names_mu);
            return numbered ? free_numbered_output_path(dir, n, *next_number)
                            : free_named_output_path(dir, stem);
        };
        item.heading = QStringLiteral("[任务] 总进度 %1/%2").arg(out.number).arg(total);
        // The history was told of every output when it was planned; one that
        // fails keeps its place there, as after a kill, since later outputs
        // were planned around it.
        item.done = [this, n, total](OutputResult r, const QString& path,
                                     const std::optional<ManifestEntry>& entry) {
            if (r == OutputResult::made) {
                ++counts.made;
                if (entry)
                    made_outputs.add(entry->signature, entry->file);
                _report_output(OutputReport::End::Made, n, total, path, entry);
            } else if (r == OutputResult::stopped) {
                ++counts.stopped;
                _report_output(OutputReport::End::Stopped, n, total);
            } else {
                ++counts.failed;
                _report_output(OutputReport::End::Failed, n, total);
            }
        };
        // Comes last: the stem, folder, number and heading above are read from `out`, which is
        // empty after the move.
        item.out = std::move(out);
        items.push_back(std::move(item));
    }
    _render_side_by_side(items, opt.jobs);
}

// Each worker takes the next unclaimed item, renders it and reports it, until none are left or a
// stop is set. The function returns once all workers have ended, so callers can read the counts
// and remove working folders right after it.
void FolderAssembler::_render_side_by_side(std::vector<SideBySide>& items, int jobs) {
    if (items.empty())
        return;
    // At least 1, at most 64 and no more than there are items: 8 jobs for 3 items make 3 workers.
    // The early return above matters here, since std::clamp needs an upper bound that is not below
    // the lower one.
    const int workers = std::clamp(jobs, 1, int(std::min<std::size_t>(items.size(), 64)));
    // The cores are shared out: N encoders each taking every core would only
    // fight over them and hold N times the memory.
    const int threads_each = workers > 1 ? std::max(1, QThread::idealThreadCount() / workers) : 0;
    const double total = double(items.size());
    std::mutex mu;  // the shares, the bar, the log and the counts
    // One fraction from 0 to 1 per item; the bar shows their average. Four items at 1, 0.5, 0 and
    // 0 give 37.5 percent.
    std::vector<double> share(items.size(), 0.0);
    std::size_t finished = 0;
    // Atomic, so that each index goes to exactly one worker without taking the mutex.
    std::atomic<std::size_t> next{0};
    // This and say_status do not lock: while workers run, the caller must already hold `mu`.
    // Locking again inside would deadlock, as std::mutex is not recursive.
    const auto report = [&] {
        const double sum = std::accumulate(share.begin(), share.end(), 0.0);
        _set_progress(sum / total * 100.0);
    };
    const auto say_status = [&](const QString& step) {
        // Capped, because after the last item finished + 1 would exceed the total and show 4/3.
        const std::size_t current = std::min(items.size(), finished + 1);
        _set_status(QStringLiteral("生成中 %1/%2：").arg(current).arg(items.size()) + step);
    };
    // Read here on the calling thread, before any worker exists, and then installed in each worker
    // through its own ChildTokenScope.
    const StopEventPtr token = thread_child_token() ? thread_child_token() : stop_evt;

    const auto work = [&](int worker) {
        ChildTokenScope scope(token);
        RenderJob job;
        // Working folders belong to a worker and not to an item, so renders running at the same
        // time do not share files, while one worker's items reuse its folders in turn.
        job.tmp_work = join_path(tmp_work, QStringLiteral("job-%1").arg(worker));
        job.tmp_ascii = join_path(tmp_ascii, QStringLiteral("job-%1").arg(worker));
        job.encoder_threads = threads_each;
        make_folder(job.tmp_work);
        make_folder(job.tmp_ascii);
        for (;;) {
            // Tested before an item is claimed. Items still unclaimed at a stop get no `done` call
            // and so appear in none of the counts.
            if (stop_evt->is_set())
                return;
            const std::size_t i = next++;
            if (i >= items.size())
                return;
            SideBySide& item = items[i];
            // Side by side, an output's lines are held and written as one
            // block when it ends, so the log still reads output by output.
            std::mutex lines_mu;
            QStringList lines;
            if (workers > 1) {
                job.log = [&](const QString& line) {
                    std::lock_guard lock(lines_mu);
                    lines << line;
                };
                // Released at the end of this block, before rendering starts; holding it longer
                // would make the workers wait for each other.
                std::lock_guard lock(mu);
                log(QStringLiteral("[开始] %1").arg(file_name_of(item.out.out_path)));
            } else {
                job.log = log;
            }
            job.log(kSeparator);
            job.log(item.heading);
            job.log(QStringLiteral("[片单] 共 %1 段，将输出到：%2")
                        .arg(item.out.accepted.plan.size())
                        .arg(item.out.out_path));
            // The encoder reports percent, the steps below a fraction, and both feed the same
            // share. Taking the maximum keeps the bar from going back when one source lags behind
            // the other.
            job.encode_progress = std::make_shared<EncodeProgress>([&, i](double v) {
                std::lock_guard lock(mu);
                share[i] = std::max(share[i], v / 100.0);
                report();
            });
            // A copy, so the callbacks added here, which refer to this round's locals, do not stay
            // behind in the item. manifest_entry points into the item itself, where `done` finds
            // the entry afterwards.
            OutputSteps steps = item.steps;
            steps.manifest_entry = &item.entry;
            steps.progress = [&, i](double f) {
                std::lock_guard lock(mu);
                share[i] = std::max(share[i], f);
                report();
            };
            steps.status = [&](const QString& step) {
                // With several workers the steps of different outputs would keep overwriting each
                // other in the one status line, so they are dropped.
                if (workers > 1)
                    return;
                std::lock_guard lock(mu);
                say_status(step);
            };
            QString made;
            const OutputResult r = _render_output(item.out, job, steps, &made);
            if (r == OutputResult::failed)
                job.log(QStringLiteral("[失败] 合并失败。"));
            // Held to the end of this round. It keeps the output's log block in one piece and
            // covers `finished`, the share and the `done` callback. The order is always `mu` first
            // and lines_mu second; the logging callback takes only lines_mu, so the two cannot
            // block each other.
            std::lock_guard lock(mu);
            if (workers > 1) {
                std::lock_guard lines_lock(lines_mu);
                for (const QString& line : lines)
                    log(line);
            }
            // A failed output counts as full, as nothing more will come of it. A stopped one keeps
            // its share, so the bar does not jump forward on a stop.
            if (r != OutputResult::stopped)
                share[i] = 1.0;
            ++finished;
            if (item.done)
                item.done(r, made, item.entry);
            report();
            say_status(r == OutputResult::made ? QStringLiteral("已完成 %1").arg(file_name_of(made))
                                               : QStringLiteral("同时生成 %1 条…").arg(workers));
        }
    };
    // A single worker runs on the calling thread and logs directly, line by line.
    if (workers == 1) {
        work(0);
        return;
    }
    // Safe to call without the mutex, as no worker has started yet.
    say_status(QStringLiteral("同时生成 %1 条…").arg(workers));
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(workers));
    for (int w = 0; w < workers; ++w)
        threads.emplace_back(work, w);
    // The workers use this function's locals by reference, so they must all end before it returns.
    for (std::thread& t : threads)
        t.join();
}

}  // namespace cw
