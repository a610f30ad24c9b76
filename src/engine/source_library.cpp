#include "engine/source_library.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "engine/options.h"
#include "engine/plan_file.h"
#include "engine/run_error.h"
#include "media/probe_cache.h"
#include "media/probes_parallel.h"
#include "media/run_cmd.h"
#include "media/tools.h"
#include "render/xfade.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cmath>
#include <filesystem>
#include <system_error>
#include <tuple>

namespace cw {

QString stable_uid(const QString& path) {
    // Unpaired surrogates cannot be encoded as UTF-8; drop them rather than let
    // the encoder substitute a character.
    const QString abs = absolute_path(path);
    QString clean;
    clean.reserve(abs.size());
    for (qsizetype i = 0; i < abs.size(); ++i) {
        const QChar c = abs.at(i);
        if (c.isHighSurrogate() && i + 1 < abs.size() && abs.at(i + 1).isLowSurrogate()) {
            clean += c;
            clean += abs.at(++i);
        } else if (!c.isSurrogate()) {
            clean += c;
        }
    }
    const QByteArray digest = QCryptographicHash::hash(clean.toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toHex().left(16));
}

std::vector<QStringList> split_group_round_robin(const QStringList& items, int parts) {
    // More parts than items would only add empty groups, which are dropped;
    // capping here keeps a huge count from allocating them first.
    const int n = int(std::clamp<qsizetype>(parts, 1, std::max<qsizetype>(1, items.size())));
    if (n == 1 || items.size() <= 1)
        return {items};
    std::vector<QStringList> groups(static_cast<std::size_t>(n));
    for (qsizetype i = 0; i < items.size(); ++i)
        groups[std::size_t(i % n)] << items[i];
    std::vector<QStringList> out;
    for (auto& g : groups)
        if (!g.isEmpty())
            out.push_back(std::move(g));
    return out;
}

QString escape_log_controls(const QString& line) {
    QString out;
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        // A line end inside a file name would split one log line in two; tab
        // stays, since it cannot.
        if (u == u'\n')
            out += QStringLiteral("\\n");
        else if (u == u'\r')
            out += QStringLiteral("\\r");
        else if ((u < 0x20 && u != u'\t') || u == 0x7f || u == 0x85)
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString readable_raw_name(const QByteArray& raw) {
    QString out;
    for (qsizetype i = 0; i < raw.size();) {
        // The shortest run of bytes that is one valid UTF-8 character, else
        // the single byte as \xNN.
        qsizetype taken = 0;
        for (qsizetype len = 1; len <= 4 && i + len <= raw.size(); ++len) {
            const QByteArray chunk = raw.mid(i, len);
            const QString text = QString::fromUtf8(chunk);
            if (text.toUtf8() == chunk) {
                out += text;
                taken = len;
                break;
            }
        }
        if (taken == 0) {
            out += QStringLiteral("\\x%1").arg(unsigned(std::uint8_t(raw[i])), 2, 16,
                                               QLatin1Char('0'));
            taken = 1;
        }
        i += taken;
    }
    return out;
}

QStringList list_folder_sorted(const QString& folder, [[maybe_unused]] QStringList* undecodable) {
    // The folder and its entries go to and from the system in its own form
    // (bytes on POSIX, UTF-16 on Windows): asking the library to convert a
    // name that is not valid UTF-8 throws and would end the whole run.
#ifdef Q_OS_WIN
    const std::filesystem::path dir(folder.toStdWString());
#else
    const std::filesystem::path dir(QFile::encodeName(folder).toStdString());
#endif
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec)
        throw std::runtime_error(ec.message() + ": " + folder.toStdString());
    QStringList names;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            throw std::runtime_error(ec.message() + ": " + folder.toStdString());
        const std::filesystem::path file_name = it->path().filename();
        const auto& native = file_name.native();
#ifdef Q_OS_WIN
        names << QString::fromStdWString(native);
#else
        const QByteArray raw(native.data(), qsizetype(native.size()));
        const QString name = QFile::decodeName(raw);
        // A name that does not come back to the same bytes would name another
        // file, or none, when the tools open it.
        if (QFile::encodeName(name) == raw)
            names << name;
        else if (undecodable)
            *undecodable << readable_raw_name(raw);
#endif
    }
    sort_by_codepoint(names);
    return names;
}

namespace {

void make_dirs(const QString& path) {
    QString error;
    if (!make_folder(path, &error))
        throw std::runtime_error((error + QStringLiteral(": ") + path).toStdString());
}

// After the probes: a tool that cannot be started ends the run, as ffmpeg's
// does, rather than every clip quietly measuring 0 s.
void check_probe_tool(const QString& ffprobe, const std::vector<std::optional<MediaMeta>>& probed) {
    bool any_unmeasured = false;
    for (const auto& meta : probed)
        any_unmeasured = any_unmeasured || (meta && !meta->duration);
    // A probe that finds nothing may be a damaged clip; only a tool that does
    // not start at all is fatal. Throws ToolStartError then.
    if (any_unmeasured)
        run_cmd({ffprobe, QStringLiteral("-version")}, LogFn{});
}

// The warning that keeps a file out of every plan, or nothing for a clip.
std::optional<QString> defect_warning(const MediaMeta& meta, const QString& shown) {
    switch (clip_defect(meta)) {
        case ClipDefect::None:
            return std::nullopt;
        case ClipDefect::Unreadable:
            return QStringLiteral("[警告] 无法读取，不是可用的视频，已跳过：") + shown;
        case ClipDefect::NoPicture:
            return QStringLiteral("[警告] 只有声音没有画面，已跳过：") + shown;
        case ClipDefect::StillImage:
            return QStringLiteral("[警告] 只有一张静止图片，不是视频，已跳过：") + shown;
        case ClipDefect::Truncated:
            return QStringLiteral("[警告] 文件不完整（画面只读到 %1 帧，应有约 %2 帧），已跳过：%3")
                .arg(meta.video_packets.value_or(0))
                .arg(meta.video_index_frames
                         ? *meta.video_index_frames
                         : qint64(std::llround(meta.video_duration.value_or(0.0) *
                                               meta.fps.value_or(0.0))))
                .arg(shown);
    }
    return std::nullopt;
}

QString folder_display_name(const QString& folder) {
    const QString name = file_name_of(folder);
    return name.isEmpty() ? folder : name;
}

}  // namespace

SourceLibrary::SourceLibrary(const QStringList& folders, const QString& out_dir, const Options& opt,
                             const LogFn& log, const StopEventPtr& stop_evt,
                             const QString& work_root,
                             const std::function<void()>& before_writing) {
    QStringList skipped;
    for (const QString& f : folders) {
        if (f.isEmpty())
            continue;
        const QFileInfo info(f);
        if (info.isDir())
            raw_folders << absolute_path(f);
        else if (info.exists())
            skipped << QStringLiteral("[警告] 不是文件夹，已跳过：") + absolute_path(f);
        else
            skipped << QStringLiteral("[警告] 素材文件夹不存在，已跳过：") + absolute_path(f);
    }
    // With no folder left the error alone says it all, and nothing is logged
    // before it; otherwise the skipped entries are named before the run goes on.
    if (raw_folders.isEmpty())
        throw RunError("没有有效的素材文件夹。");
    for (const QString& line : skipped)
        log(line);

    // A missing tool ends the run here, before anything is scanned or made.
    std::tie(ffmpeg, ffprobe) = locate_tools();
    log(QStringLiteral("使用 ffmpeg: ") + ffmpeg);
    log(QStringLiteral("使用 ffprobe: ") + ffprobe);

    // Working paths are absolute even when the output folder was given
    // relative: ffmpeg reads a relative entry of a concat list against the
    // list's own folder, not the current one.
    const QString work = work_root.isEmpty() ? out_dir : work_root;
    tmp_ascii = absolute_path(join_path(work, QStringLiteral("~ascii_tmp")));
    tmp_work = absolute_path(join_path(work, QStringLiteral("~merge_work")));
    if (before_writing)
        before_writing();
    make_dirs(tmp_ascii);
    make_dirs(tmp_work);

    std::vector<QStringList> scanned;
    bool any_clip = false;
    for (const QString& folder : raw_folders) {
        QStringList clips;
        QStringList undecodable;
        for (const QString& name : list_folder_sorted(folder, &undecodable))
            if (has_supported_ext(name, SUPPORTED_EXTS))
                clips << join_path(folder, name);
        for (const QString& name : undecodable)
            if (has_supported_ext(name, SUPPORTED_EXTS))
                log(QStringLiteral("[警告] 文件名无法识别，已跳过：") + join_path(folder, name));
        // One pass: a folder name may itself hold "%2".
        log(QStringLiteral("[扫描] %1 -> %2 个视频").arg(folder, QString::number(clips.size())));
        any_clip = any_clip || !clips.isEmpty();
        scanned.push_back(std::move(clips));
    }
    if (!any_clip)
        throw RunError("所有文件夹中都没有可用视频。");

    const int split_count = std::max(1, opt.split_groups_count);
    const bool splitting = opt.split_groups_enable && split_count > 1;
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        const QString& folder = raw_folders[qsizetype(i)];
        if (splitting && scanned[i].size() > 1) {
            auto groups = split_group_round_robin(scanned[i], split_count);
            if (groups.size() > 1) {
                log(QStringLiteral("[分组] %1 -> 拆成 %2 个虚拟组")
                        .arg(folder_display_name(folder), QString::number(groups.size())));
            }
            for (std::size_t k = 0; k < groups.size(); ++k) {
                group_keys << folder + QStringLiteral("#__split_%1").arg(k + 1);
                folder_raw.push_back(std::move(groups[k]));
            }
        } else {
            group_keys << folder;
            folder_raw.push_back(scanned[i]);
        }
    }

    // Stage and identify every clip first (the staging lines come in clip
    // order), then measure them all.
    int number = 1;
    QStringList to_probe;
    QSet<QString> seen;
    for (const QStringList& raw : folder_raw) {
        QStringList videos;
        QStringList uids;
        for (const QString& p : raw) {
            const QString uid = stable_uid(p);
            QString path = p;
            if (need_ascii(p)) {
                path = ascii_copy(p, tmp_ascii, number);
                log(QStringLiteral("[兼容] %1 → %2").arg(file_name_of(p), file_name_of(path)));
            }
            register_clip_path(path, p);
            videos << path;
            uids << uid;
            uid_to_path.insert(uid, path);
            path_to_uid.insert(path, uid);
            if (!original_of_.contains(path))
                original_of_.insert(path, p);
            if (!seen.contains(path)) {
                seen.insert(path);
                to_probe << path;
            }
            ++number;
        }
        folder_videos.push_back(videos);
        folder_uids.push_back(uids);
    }

    open_probe_cache();
    for (const QString& warning : take_probe_cache_warnings())
        log(warning);
    // The probes run side by side; their results are taken in clip order, so
    // the library is the same as from one probe after another. A stop request
    // ends the probing early: the run stops before its first output anyway.
    const auto probed = probe_meta_all(ffprobe, to_probe, probe_worker_count(), stop_evt);
    for (qsizetype i = 0; i < to_probe.size(); ++i) {
        const QString& path = to_probe[i];
        const std::optional<MediaMeta>& meta = probed[std::size_t(i)];
        if (meta)
            metas.insert(path, *meta);
        durations.insert(
            path, (meta && meta->duration && *meta->duration != 0.0) ? *meta->duration : 0.0);
    }
    for (const QString& warning : take_probe_cache_warnings())
        log(warning);
    check_probe_tool(ffprobe, probed);
    _leave_out_defective_clips(to_probe, probed, log);
}

SourceLibrary::SourceLibrary(const PlanFile& plan, const std::vector<PathMap>& maps,
                             const Shard& shard, const QString& work_root, const LogFn& log) {
    // A missing tool ends the render here, before anything is staged.
    std::tie(ffmpeg, ffprobe) = locate_tools();
    log(QStringLiteral("使用 ffmpeg: ") + ffmpeg);
    log(QStringLiteral("使用 ffprobe: ") + ffprobe);

    tmp_ascii = join_path(work_root, QStringLiteral("~ascii_tmp"));
    tmp_work = join_path(work_root, QStringLiteral("~merge_work"));
    make_dirs(tmp_ascii);
    make_dirs(tmp_work);

    // Only the clips this shard's outputs take are staged.
    QSet<QString> used;
    for (const PlanOutput& o : plan.outputs)
        if (in_shard(o.position, shard))
            for (const PlanClip& c : o.clips)
                used.insert(c.uid);
    int number = 1;
    for (const PlanLibraryGroup& g : plan.groups) {
        group_keys << map_path(g.key, maps);
        QStringList raw, videos, uids;
        for (const PlanLibraryClip& c : g.clips) {
            const QString original = map_path(c.path, maps);
            QString path = original;
            if (used.contains(c.uid) && QFileInfo::exists(original) && need_ascii(original)) {
                path = ascii_copy(original, tmp_ascii, number);
                log(QStringLiteral("[兼容] %1 → %2")
                        .arg(file_name_of(original), file_name_of(path)));
            }
            register_clip_path(path, original);
            raw << original;
            videos << path;
            uids << c.uid;
            uid_to_path.insert(c.uid, path);
            path_to_uid.insert(path, c.uid);
            if (!original_of_.contains(path))
                original_of_.insert(path, original);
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

void SourceLibrary::_leave_out_defective_clips(const QStringList& paths,
                                               const std::vector<std::optional<MediaMeta>>& probed,
                                               const LogFn& log) {
    // A file is a clip only when it has a picture that lasts: sound alone, a
    // still image or a file cut short would become a frozen or wrong picture
    // in every output that takes it. Each is named once and kept out.
    QSet<QString> left_out;
    for (qsizetype i = 0; i < paths.size() && std::size_t(i) < probed.size(); ++i) {
        const auto& meta = probed[std::size_t(i)];
        if (!meta)
            continue;  // not probed: the run is stopping
        const QString& path = paths[i];
        if (const auto warning = defect_warning(*meta, original_of(path))) {
            log(*warning);
            left_out.insert(path);
        }
    }
    if (left_out.isEmpty())
        return;
    bool any_clip = false;
    for (std::size_t g = 0; g < folder_videos.size(); ++g) {
        QStringList videos, uids, raw;
        for (qsizetype j = 0; j < folder_videos[g].size(); ++j) {
            if (left_out.contains(folder_videos[g][j]))
                continue;
            videos << folder_videos[g][j];
            uids << folder_uids[g].value(j);
            raw << folder_raw[g].value(j);
        }
        folder_videos[g] = videos;
        folder_uids[g] = uids;
        folder_raw[g] = raw;
        any_clip = any_clip || !videos.isEmpty();
    }
    for (const QString& path : left_out) {
        uid_to_path.remove(path_to_uid.value(path));
        path_to_uid.remove(path);
        durations.remove(path);
        metas.remove(path);
    }
    if (!any_clip)
        throw RunError("所有文件夹中都没有可用视频。");
}

QString SourceLibrary::original_of(const QString& path) const {
    return original_of_.value(path, path);
}

QStringList SourceLibrary::uids_from_plan(const Plan& plan) const {
    QStringList uids;
    uids.reserve(qsizetype(plan.size()));
    for (const PlanEntry& entry : plan) {
        const auto it = path_to_uid.constFind(entry.filepath);
        uids.append(it != path_to_uid.constEnd() ? *it : stable_uid(entry.filepath));
    }
    return uids;
}

double SourceLibrary::planned_length_sec(const Plan& plan, const Options& opt) const {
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

void SourceLibrary::remove_working_folders() const {
    for (const QString& dir : {tmp_ascii, tmp_work}) {
        try {
            if (!dir.isEmpty())
                QDir(dir).removeRecursively();
        } catch (...) {
        }
    }
}

}  // namespace cw
