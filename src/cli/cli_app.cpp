#include "cli/cli_app.h"

#include "base/paths.h"
#include "cli/audit.h"
#include "cli/console_output.h"
#include "engine/encoder_choice.h"
#include "engine/folder_assembler.h"
#include "engine/manifest.h"
#include "engine/output_dir.h"
#include "engine/plan_file.h"
#include "engine/plan_status.h"
#include "engine/run.h"
#include "engine/run_controller.h"
#include "engine/run_eta.h"
#include "engine/source_library.h"
#include "media/child_process.h"
#include "media/encoders.h"
#include "media/probe_cache.h"
#include "media/tools.h"
#include "render/segment_cache.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <optional>

#ifdef Q_OS_WIN
#include <io.h>
#define cw_isatty _isatty
#define cw_fileno _fileno
#else
#include <unistd.h>
#define cw_isatty isatty
#define cw_fileno fileno
#endif

namespace cw {

namespace {

// Status and progress for people: a bar redrawn in place on a terminal,
// plain status lines otherwise.
class StatusReporter {
  public:
    explicit StatusReporter(std::FILE* err) : err_(err), tty_(cw_isatty(cw_fileno(err)) != 0) {
        clock_.start();
    }

    void progress(double value) {
        progress_ = value;
        eta_.progress(value, clock_.elapsed() / 1000.0);
        if (tty_)
            redraw();
    }

    void status(const QString& text) {
        status_ = text;
        eta_.status(text, clock_.elapsed() / 1000.0);
        if (tty_) {
            redraw();
        } else {
            write_console_line(err_, text);
        }
    }

    void finish(const QString& final_status) {
        if (tty_ && drawn_)
            write_console_text(err_, QStringLiteral("\r\033[K"));
        write_console_line(err_, final_status);
    }

  private:
    void redraw() {
        constexpr int width = 30;
        const int filled = int(std::lround(progress_ / 100.0 * width));
        const QString bar = QString(filled, u'#') + QString(width - filled, u'-');
        // Outputs done of all, the whole run's percentage and the time left.
        const QString counts =
            eta_.total() > 0 ? QStringLiteral("%1/%2 ").arg(eta_.outputs_done()).arg(eta_.total())
                             : QString();
        const QString line = QStringLiteral("\r\033[K[%1] %2%3% 剩余 %4 %5")
                                 .arg(bar, counts)
                                 .arg(progress_, 5, 'f', 1)
                                 .arg(format_time_left(eta_.seconds_left()), status_);
        write_console_text(err_, line);
        drawn_ = true;
    }

    std::FILE* err_;
    bool tty_;
    bool drawn_ = false;
    double progress_ = 0.0;
    QString status_;
    RunEta eta_;
    QElapsedTimer clock_;
};

// The source library in group order, members in a fixed, readable order.
std::string library_json(const SourceLibrary& fa) {
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    for (std::size_t g = 0; g < fa.folder_videos.size(); ++g) {
        nlohmann::ordered_json clips = nlohmann::ordered_json::array();
        for (qsizetype j = 0; j < fa.folder_videos[g].size(); ++j) {
            const QString& path = fa.folder_videos[g][j];
            nlohmann::ordered_json clip;
            clip["path"] = path.toStdString();
            clip["original"] = fa.folder_raw[g].value(j).toStdString();
            clip["uid"] = fa.folder_uids[g].value(j).toStdString();
            clip["duration"] = fa.durations.value(path, 0.0);
            clips.push_back(std::move(clip));
        }
        nlohmann::ordered_json group;
        group["key"] = fa.group_keys.value(qsizetype(g)).toStdString();
        group["clips"] = std::move(clips);
        groups.push_back(std::move(group));
    }
    nlohmann::ordered_json root;
    root["groups"] = std::move(groups);
    return root.dump(2);
}

// Folders on the way to `path` (itself included) that do not exist yet,
// deepest first.
QStringList missing_folders(const QString& path) {
    QStringList missing;
    QString p = absolute_path(path);
    while (!p.isEmpty() && !QFileInfo::exists(p)) {
        missing << p;
        const QString parent = QFileInfo(p).absolutePath();
        if (parent == p)
            break;
        p = parent;
    }
    return missing;
}

// The scan and the estimate only read: their working folders and staging
// links live in a temporary folder, and a folder that the history set-up
// creates is removed again when it is still empty, so the output folder is
// left as it was (and is not created).
int scan_or_estimate(const CliArgs& args, const QString& out_dir, std::FILE* out, std::FILE* err) {
    // Only a run catches Ctrl-C; here it ends the program at once, so nothing
    // sets this token. The children still need one to watch.
    const StopEventPtr stop_evt = std::make_shared<StopEvent>();
    ChildTokenScope token(stop_evt);
    const Options& opt = args.opt;
    if (args.mode == CliMode::Estimate && opt.audio_batch &&
        (!opt.audio_dir || !QFileInfo(*opt.audio_dir).isDir())) {
        write_console_line(
            err, QStringLiteral("已勾选“按多个音频批量输出”，但未选择有效的音频文件夹。"));
        return kExitUsage;
    }
    const LogFn log = [out](const QString& line) { write_console_line(out, line); };
    const QString state_dir = opt.state_dir && !opt.state_dir->trimmed().isEmpty()
                                  ? opt.state_dir->trimmed()
                                  : join_path(out_dir, QStringLiteral(".dedupe_state"));
    const QStringList created_by_us = missing_folders(state_dir) + missing_folders(out_dir);
    struct RemoveIfEmpty {
        QStringList folders;
        ~RemoveIfEmpty() {
            for (const QString& f : folders)
                QDir().rmdir(f);
        }
    } tidy{created_by_us};
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/clipweave-XXXXXX"));
    if (!work.isValid()) {
        write_console_line(err, QStringLiteral("无法创建临时目录：") + work.errorString());
        return kExitFatal;
    }

    if (args.mode == CliMode::Scan) {
        // The log lines first, exactly as the window would show them, then the
        // library as one JSON document (it starts at the line holding "{").
        try {
            FolderAssembler fa(args.folders, out_dir, opt, log, stop_evt, {}, {}, work.path(),
                               HistoryAccess::ReadOnly);
            write_console_line(out, QString::fromStdString(library_json(fa.library())));
            return kExitOk;
        } catch (const std::exception& e) {
            write_console_line(err, QString::fromUtf8(e.what()));
            return kExitFatal;
        }
    }

    log(output_separator());
    log(QStringLiteral("[预估] 开始模拟，不输出视频文件…"));
    try {
        FolderAssembler fa(args.folders, out_dir, opt, log, stop_evt, {}, {}, work.path(),
                           HistoryAccess::ReadOnly);
        const EstimateResult r = fa.estimate_max_outputs();
        if (!r.ok) {
            const QString reason = r.reason.isEmpty() ? QStringLiteral("预估失败") : r.reason;
            log(QStringLiteral("[预估失败] ") + reason);
            return kExitFatal;
        }
        QString message = estimate_message(r);
        log(QStringLiteral("[预估] ") + message.replace(u'\n', QStringLiteral(" | ")));
        return kExitOk;
    } catch (const std::exception& e) {
        log(QStringLiteral("[预估失败] ") + QString::fromUtf8(e.what()));
        return kExitFatal;
    }
}

// Tests every graphics encoder of this system afresh through the ffmpeg a
// run would use, and prints the verdicts and what "auto" comes to. The
// verdicts replace the kept ones.
int list_encoders(std::FILE* out, std::FILE* err) {
    const StopEventPtr stop_evt = std::make_shared<StopEvent>();
    ChildTokenScope token(stop_evt);
    const QString ffmpeg = which_ff(QStringLiteral("ffmpeg.exe"));
    if (!ffmpeg_identity(ffmpeg)) {
        write_console_line(err, QStringLiteral("找不到 ffmpeg：%1").arg(ffmpeg));
        return kExitFatal;
    }
    const LogFn log = [out](const QString& line) { write_console_line(out, line); };
    const HostOs os = host_os();
    const EncoderSurvey survey =
        survey_encoders(ffmpeg, hardware_candidates(os), true, false, ProofSetup{}, log);
    log(QStringLiteral("[编码器] ") + auto_choice_line(os, survey.proofs));
    return kExitOk;
}

// The manifest of `dir` as a spreadsheet beside it; says what it wrote.
int write_manifest_csv(const QString& dir, std::FILE* out, std::FILE* err) {
    const ManifestCsvExport r = export_manifest_csv(dir);
    if (r.unreadable_lines > 0)
        write_console_line(err, QStringLiteral("[警告] 输出清单中有 %1 行无法读取，已跳过：%2")
                                    .arg(r.unreadable_lines)
                                    .arg(manifest_path(dir)));
    if (r.error) {
        write_console_line(err, *r.error);
        return kExitFatal;
    }
    write_console_line(out, QStringLiteral("已写入 %1 条成品记录：%2").arg(r.entries).arg(r.path));
    return kExitOk;
}

}  // namespace

void announce_stop_request(std::FILE* err) {
    // On a terminal the line replaces the progress bar, which the next status
    // redraws below it.
    write_console_line(err, cw_isatty(cw_fileno(err)) != 0 ? QStringLiteral("\r\033[K请求停止…")
                                                           : QStringLiteral("请求停止…"));
}

namespace {

// Drives a job on the controller's worker: what it reports is written here,
// in order, and Ctrl-C becomes stop requests. Gives how it ended.
RunResult drive(const std::function<void(RunController&)>& start, std::FILE* out, std::FILE* err,
                const Interrupts& interrupts) {
    StatusReporter reporter(err);
    reporter.status(QStringLiteral("开始生成…"));
    RunController controller;
    QEventLoop loop;
    QObject::connect(&controller, &RunController::log, &loop,
                     [out](const QString& line) { write_console_line(out, line); });
    QObject::connect(&controller, &RunController::status, &loop,
                     [&](const QString& s) { reporter.status(s); });
    QObject::connect(&controller, &RunController::progress, &loop,
                     [&](double v) { reporter.progress(v); });
    QObject::connect(&controller, &RunController::finished, &loop, [&] { loop.quit(); });
    // The first Ctrl-C asks the run to stop like the window's Stop and is
    // announced; a second one, or SIGTERM, also ends the running child.
    bool announced = false;
    const auto watch = [&] {
        const int seen = interrupts.count.load();
        if (seen == 0)
            return;
        if (!announced) {
            announce_stop_request(err);
            announced = true;
        }
        if (seen >= 2 || interrupts.terminated.load())
            controller.end_now();
        else
            controller.stop();
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, watch);
    poll.start(50);
    start(controller);
    watch();  // a Ctrl-C before the start is not lost
    loop.exec();
    poll.stop();
    reporter.finish(controller.result().final_status);
    return controller.result();
}

// The exit code of a job that did not end done: fatal or stopped.
std::optional<int> unfinished_exit_code(const RunResult& result) {
    switch (result.end) {
        case RunResult::End::Error:
            return result.refused ? kExitUsage : kExitFatal;
        case RunResult::End::Stopped:
            return kExitStopped;
        case RunResult::End::Done:
            break;
    }
    return std::nullopt;
}

std::optional<PlanFile> read_plan_or_say(const QString& path, std::FILE* err) {
    auto read = read_plan_file(path);
    if (const auto* error = std::get_if<QString>(&read)) {
        write_console_line(err, QStringLiteral("无法读取计划文件：%1（%2）").arg(path, *error));
        return std::nullopt;
    }
    return std::get<PlanFile>(std::move(read));
}

int render_plan_cli(const CliArgs& args, std::FILE* out, std::FILE* err,
                    const Interrupts& interrupts) {
    const std::optional<PlanFile> plan = read_plan_or_say(args.plan_path, err);
    if (!plan)
        return kExitFatal;
    Shard shard;
    if (args.shard) {
        shard = *args.shard;
    } else {
        QString error;
        const auto from_env =
            shard_from_environment(QProcessEnvironment::systemEnvironment(), &error);
        if (!error.isEmpty()) {
            write_console_line(err, error);
            return kExitUsage;
        }
        if (from_env)
            shard = *from_env;
    }
    const std::vector<PathMap> maps = args.path_maps;
    const int jobs = std::max(1, args.opt.jobs);
    const int threads = args.opt.threads;
    const RunResult result = drive(
        [&](RunController& c) {
            c.start_job([plan = *plan, maps, shard, jobs, threads](const RunReports& r) {
                FolderAssembler fa(plan, maps, shard, r.log, r.stop, r.progress, r.status);
                fa.render_plan(plan, shard, jobs, threads);
                return fa.counts();
            });
        },
        out, err, interrupts);
    if (const auto code = unfinished_exit_code(result))
        return *code;
    // Outputs complete from an earlier try count as done.
    if (result.counts.failed == 0)
        return result.counts.unrecorded == 0 ? kExitOk : kExitSomeFailed;
    return result.counts.made > 0 ? kExitSomeFailed : kExitNoneMade;
}

int plan_status_cli(const CliArgs& args, std::FILE* out, std::FILE* err) {
    const std::optional<PlanFile> plan = read_plan_or_say(args.plan_path, err);
    if (!plan)
        return kExitFatal;
    const QString out_dir = map_path(plan->out_dir, args.path_maps);
    const PlanStatus status = plan_status(*plan, out_dir, args.status_shards);
    for (const QString& line : plan_status_lines(*plan, status))
        write_console_line(out, line);
    return status.all.made == status.all.outputs ? kExitOk : kExitSomeFailed;
}

}  // namespace

int run_cli(const CliArgs& args, std::FILE* out, std::FILE* err, const Interrupts& interrupts) {
    // A command that runs the tools finds both first: a missing one is named,
    // with where the search looked, before anything is scanned or made.
    const bool needs_tools = args.mode != CliMode::ListEncoders &&
                             args.mode != CliMode::PlanStatus && args.mode != CliMode::ManifestCsv;
    if (needs_tools) {
        const ToolSearch tools = search_tools();
        if (!tools.complete()) {
            write_console_line(out, QStringLiteral("[致命错误] ") +
                                        missing_tools_text(tools.missing, tools.places));
            return kExitFatal;
        }
    }
    if (args.mode == CliMode::ListEncoders)
        return list_encoders(out, err);
    if (args.mode == CliMode::Audit)
        return audit_folder(args.audit_dir, out, err);
    if (args.mode == CliMode::ManifestCsv)
        return write_manifest_csv(args.manifest_dir, out, err);
    set_probe_cache_enabled(args.probe_cache);
    if (args.reuse_cache_clear) {
        const QString dir = default_reuse_cache_dir();
        write_console_line(out, QStringLiteral("[复用] 已清空复用缓存（删除 %1 个文件）：%2")
                                    .arg(clear_reuse_cache(dir))
                                    .arg(QDir::toNativeSeparators(dir)));
        if (args.mode == CliMode::Run && args.folders.isEmpty())
            return kExitOk;
    }
    if (args.mode == CliMode::RenderPlan)
        return render_plan_cli(args, out, err, interrupts);
    if (args.mode == CliMode::PlanStatus)
        return plan_status_cli(args, out, err);
    // The same checks as the window's Start.
    if (args.folders.isEmpty()) {
        write_console_line(err, QStringLiteral("请先添加素材文件夹"));
        return kExitUsage;
    }
    const QString out_dir =
        args.out_dir ? *args.out_dir : default_out_dir_for_folders(args.folders);
    const Options& opt = args.opt;
    if (args.mode == CliMode::Scan || args.mode == CliMode::Estimate)
        return scan_or_estimate(args, out_dir, out, err);
    if (const auto problem = output_dir_problem(out_dir)) {
        write_console_line(err, *problem);
        return kExitUsage;
    }
    if (!make_folder(out_dir)) {
        write_console_line(err, QStringLiteral("无法创建输出目录：") + out_dir);
        return kExitUsage;
    }
    if (opt.audio_batch && (!opt.audio_dir || !QFileInfo(*opt.audio_dir).isDir())) {
        write_console_line(
            err, QStringLiteral("已勾选“按多个音频批量输出”，但未选择有效的音频文件夹。"));
        return kExitUsage;
    }
    RunResult result;
    if (args.mode == CliMode::PlanOut) {
        const QString plan_path = args.plan_path;
        const QStringList folders = args.folders;
        result = drive([&](RunController& c) { c.start_plan(folders, out_dir, opt, plan_path); },
                       out, err, interrupts);
    } else {
        result = drive([&](RunController& c) { c.start(args.folders, out_dir, opt); }, out, err,
                       interrupts);
    }
    if (const auto code = unfinished_exit_code(result))
        return *code;
    if (result.counts.made == 0)
        return kExitNoneMade;
    // Outputs the history does not know may be made again by the next run.
    const bool all_kept = result.counts.failed + result.counts.skipped == 0 &&
                          !result.counts.history_unsaved && result.counts.unrecorded == 0;
    return all_kept ? kExitOk : kExitSomeFailed;
}

}  // namespace cw
