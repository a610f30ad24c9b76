// The task list of a run: duration targets typed by the user or taken from
// audio files, and in batch mode one task per audio file.

#include "engine/tasks.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "engine/planner.h"
#include "engine/source_library.h"
#include "media/probes.h"

#include <QFileInfo>

#include <exception>

namespace cw {

QString audio_prefix_from_name(const QString& name) {
    // A leading full stop marks a hidden file, not an extension.
    const qsizetype dot = name.lastIndexOf(u'.');
    QString prefix = dot > 0 ? name.left(dot) : name;

    // QChar::isSpace covers the Unicode white space set, ideographic space
    // included.
    prefix = prefix.trimmed();
    for (QChar& ch : prefix) {
        // Control characters (a newline, a tab) would split log lines and
        // make names that are hard to type.
        if (QStringView(u"<>:\"/\\|?*").contains(ch) || ch.category() == QChar::Other_Control)
            ch = u'_';
    }
    // Full stops at the ends would give names that Windows silently changes.
    qsizetype begin = 0;
    qsizetype end = prefix.size();
    while (begin < end && prefix[begin] == u'.')
        ++begin;
    while (end > begin && prefix[end - 1] == u'.')
        --end;
    prefix = prefix.mid(begin, end - begin);
    return prefix.isEmpty() ? QStringLiteral("audio") : prefix;
}

std::optional<double> Planner::_calc_manual_target() const {
    if (opt_.enable_duration && opt_.target_sec > 0.0)
        return opt_.target_sec;
    return std::nullopt;
}

std::optional<double> Planner::_probe_audio_target(const std::optional<QString>& audio_path) {
    if (!audio_path || audio_path->isEmpty() || !QFileInfo::exists(*audio_path))
        return std::nullopt;

    QString measured = *audio_path;
    if (need_ascii(measured)) {
        // ffprobe on Windows mangles some characters of its arguments, so the
        // file is measured through a copy with a plain name when that works.
        try {
            measured = ascii_copy(*audio_path, lib_.tmp_ascii, 999999);
        } catch (const std::exception&) {
            measured = *audio_path;
        }
    }

    const StreamDurations d = probe_stream_durations(lib_.ffprobe, measured);
    // A file chosen as audio may hold only a video stream; its length still
    // times the outputs.
    const double sec = d.audio_duration > 0.0 ? d.audio_duration : d.video_duration;
    if (sec > 0.0)
        return sec;
    return std::nullopt;
}

std::optional<double> Planner::_apply_audio_tail_pad(std::optional<double> sec) {
    if (!sec)
        return std::nullopt;
    if (!opt_.audio_tail_pad_enable)
        return sec;
    const double pad = opt_.audio_tail_pad_sec > 0.0 ? opt_.audio_tail_pad_sec : 0.0;
    if (pad == 0.0)
        return sec;
    const double target = *sec + pad;
    if (log_) {
        log_(QStringLiteral("[补尾] 音频时长 %1s + 补尾 %2s -> 目标 %3s")
                 .arg(fixed_text(*sec, 2), fixed_text(pad, 2), fixed_text(target, 2)));
    }
    return target;
}

std::vector<Task> Planner::_prepare_tasks() {
    const auto log_line = [this](const QString& line) {
        if (log_)
            log_(line);
    };
    const std::optional<double> manual = _calc_manual_target();

    if (opt_.audio_batch) {
        if (!opt_.audio_dir || opt_.audio_dir->isEmpty() || !QFileInfo(*opt_.audio_dir).isDir()) {
            log_line(QStringLiteral("[错误] 已开启多音频批量，但未设置有效的音频文件夹。"));
            return {};
        }
        const QString& dir = *opt_.audio_dir;
        QStringList files;
        QStringList undecodable;
        for (const QString& name : list_folder_sorted(dir, &undecodable)) {
            if (has_supported_ext(name, SUPPORTED_AUDIO_EXTS))
                files.append(name);
        }
        for (const QString& name : undecodable)
            if (has_supported_ext(name, SUPPORTED_AUDIO_EXTS))
                log_line(QStringLiteral("[警告] 文件名无法识别，已跳过：") + join_path(dir, name));
        if (files.isEmpty()) {
            log_line(QStringLiteral("[错误] 音频文件夹中没有可用音频。"));
            return {};
        }

        std::vector<Task> tasks;
        tasks.reserve(std::size_t(files.size()));
        for (const QString& name : files) {
            const QString path = join_path(dir, name);
            std::optional<double> target;
            if (opt_.use_audio)
                target = _apply_audio_tail_pad(_probe_audio_target(path));
            if (!target)
                target = manual;
            tasks.push_back(Task{path, target, audio_prefix_from_name(name)});
        }
        return tasks;
    }

    std::optional<double> target;
    if (opt_.use_audio && opt_.audio_path) {
        log_line(QStringLiteral("[音频] 使用音频控制时长: %1").arg(*opt_.audio_path));
        const std::optional<double> audio_sec = _probe_audio_target(opt_.audio_path);
        if (audio_sec) {
            target = _apply_audio_tail_pad(audio_sec);
            log_line(QStringLiteral("[时长] 按音频时长: %1s").arg(fixed_text(*target, 2)));
        } else {
            log_line(QStringLiteral("[警告] 无法获取音频时长，将使用手动时长设置（如已开启）。"));
        }
    }
    if (!target && manual) {
        target = manual;
        log_line(QStringLiteral("[时长] 目标总时长: %1s").arg(fixed_text(*target, 2)));
    }
    if (!target) {
        log_line(QStringLiteral(
            "[提示] 未启用时长控制，将使用完整素材进行合并（只控制顺序，不控制总时长）。"));
    }
    return {Task{opt_.audio_path, target, std::nullopt}};
}

}  // namespace cw
