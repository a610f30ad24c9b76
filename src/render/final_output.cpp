#include "render/final_output.h"

#include "base/paths.h"
#include "base/system_error.h"
#include "base/text_forms.h"
#include "media/process.h"
#include "render/files.h"
#include "render/render_util.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace cw {

namespace {

const QString kFixedSuffix = QStringLiteral(".fixed.mp4");
const QString kWithAudioSuffix = QStringLiteral(".with_audio.mp4");

// Every file the pass and audio replacement may leave beside an output.
QStringList with_intermediates(const QString& path) {
    return {path, sibling_with_suffix(path, kFixedSuffix),
            sibling_with_suffix(path, kWithAudioSuffix)};
}

// Numbers the outputs a process makes, so two at once never share a name.
std::atomic<int> g_next_partial{1};

}  // namespace

bool process_alive(qint64 pid) {
    if (pid <= 0)
        return false;
#ifdef Q_OS_WIN
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
#else
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#endif
}

QString partial_path_for(const QString& final_path, const QString& host, qint64 pid, int sequence) {
    // Short and of fixed length, whatever the final name: a final name that
    // fits the file system then fits while it is written, and its
    // ".fixed.mp4"/".with_audio.mp4" siblings fit too.
    return join_path(QFileInfo(final_path).path(),
                     QStringLiteral(".partial-%1-%2-%3.mp4").arg(host).arg(pid).arg(sequence));
}

QString host_id_of(const QByteArray& machine_id, const QString& host_name,
                   const QByteArray& boot_id) {
    QByteArray name = machine_id;
    name += '\n' + host_name.toUtf8() + '\n' + boot_id;
    return QString::fromLatin1(
        QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex().left(8));
}

QString this_host_id() {
    static const QString id = host_id_of(QSysInfo::machineUniqueId(), QSysInfo::machineHostName(),
                                         QSysInfo::bootUniqueId());
    return id;
}

std::optional<PartialOwner> partial_owner(const QString& file_name) {
    // This version's names, and those of older versions: without the
    // machine (".partial-4711-3.mp4"), and with the output's stem
    // (".output_001.partial-4711.mp4").
    static const QRegularExpression current(QStringLiteral(
        R"(^\.partial-([0-9a-f]{8})-(\d{1,10})-\d{1,10}(\.fixed|\.with_audio)?\.mp4$)"));
    static const QRegularExpression hostless(
        QStringLiteral(R"(^\.partial-(\d{1,10})-\d{1,10}(\.fixed|\.with_audio)?\.mp4$)"));
    static const QRegularExpression older(
        QStringLiteral(R"(^\..*\.partial-(\d{1,10})(\.fixed|\.with_audio)?\.mp4$)"),
        QRegularExpression::DotMatchesEverythingOption);
    if (const auto m = current.match(file_name); m.hasMatch())
        return PartialOwner{m.captured(1), m.captured(2).toLongLong()};
    for (const QRegularExpression* re : {&hostless, &older})
        if (const auto m = re->match(file_name); m.hasMatch())
            return PartialOwner{QString(), m.captured(1).toLongLong()};
    return std::nullopt;
}

PendingOutput::PendingOutput(const QString& final_path)
    : temp_(partial_path_for(final_path, this_host_id(), QCoreApplication::applicationPid(),
                             g_next_partial.fetch_add(1))) {
    // A leftover of an earlier process with the same id must not be taken for
    // this output's work.
    discard();
}

PendingOutput::~PendingOutput() {
    if (!published_)
        discard();
}

void PendingOutput::discard() {
    for (const QString& f : with_intermediates(temp_))
        remove_quietly(f);
}

PendingOutput::Result PendingOutput::publish(const QString& final_path, QString* error) {
    const Result r = rename_no_replace(temp_, final_path, error);
    if (r == Result::published) {
        published_ = true;
        // Nothing else of this output may stay behind.
        remove_quietly(sibling_with_suffix(temp_, kFixedSuffix));
        remove_quietly(sibling_with_suffix(temp_, kWithAudioSuffix));
    }
    return r;
}

PendingOutput::Result rename_no_replace(const QString& from, const QString& to, QString* error) {
    using R = PendingOutput::Result;
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return R::failed;
    };
#ifdef Q_OS_WIN
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    if (MoveFileExW(reinterpret_cast<LPCWSTR>(from.utf16()), reinterpret_cast<LPCWSTR>(to.utf16()),
                    MOVEFILE_WRITE_THROUGH))
        return R::published;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return R::name_taken;
    return fail(system_error_text(int(code)));
#else
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return R::published;
    if (errno == EEXIST)
        return R::name_taken;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return fail(system_error_text(errno));
#endif
    // A hard link also refuses a taken name; the link is then the output.
    if (::link(f.constData(), t.constData()) == 0) {
        ::unlink(f.constData());
        return R::published;
    }
    if (errno == EEXIST)
        return R::name_taken;
    // File systems without links (FAT): test, then rename.
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink())
        return R::name_taken;
    if (::rename(f.constData(), t.constData()) == 0)
        return R::published;
    return fail(system_error_text(errno));
#endif
}

std::optional<QString> output_problem(const QString& ffprobe_path, const QString& path,
                                      double planned_sec, double* file_sec) {
    if (file_sec)
        *file_sec = -1.0;
    const auto run = capture_run(
        ffprobe_path, {"-v", "error", "-show_entries", "stream=codec_type,duration:format=duration",
                       "-of", "json", path});
    if (!run || !run->normal_exit || run->exit_code != 0)
        return QStringLiteral("无法读取输出文件");
    const QJsonObject root = QJsonDocument::fromJson(run->out).object();
    const auto seconds = [](const QJsonValue& v) {
        return v.isString() ? parse_double(v.toString()).value_or(-1.0) : v.toDouble(-1.0);
    };
    bool has_video = false;
    bool has_audio = false;
    double video_sec = -1.0;
    for (const QJsonValue& item : root.value(QLatin1String("streams")).toArray()) {
        const QJsonObject s = item.toObject();
        const QString type = s.value(QLatin1String("codec_type")).toString();
        if (type == QLatin1String("video")) {
            has_video = true;
            video_sec = std::max(video_sec, seconds(s.value(QLatin1String("duration"))));
        } else if (type == QLatin1String("audio")) {
            has_audio = true;
        }
    }
    const double container_sec =
        seconds(root.value(QLatin1String("format")).toObject().value("duration"));
    if (file_sec)
        *file_sec = container_sec >= 0.0 ? container_sec : video_sec;
    if (!has_video)
        return QStringLiteral("没有画面");
    if (!has_audio)
        return QStringLiteral("没有声音");
    if (video_sec < 0.0)
        video_sec = container_sec;
    const double allowed = std::max(1.0, 0.1 * planned_sec);
    if (planned_sec > 0.0 && video_sec < planned_sec - allowed) {
        return QStringLiteral("画面 %1s，比计划的 %2s 短")
            .arg(fixed_text(std::max(video_sec, 0.0), 2), fixed_text(planned_sec, 2));
    }
    return std::nullopt;
}

QStringList remove_stale_outputs(const QString& out_dir) {
    QStringList removed;
    const QDir dir(out_dir);
    const QStringList names =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const qint64 own = QCoreApplication::applicationPid();
    for (const QString& name : names) {
        // Only this program's own temporary names, and only this machine's:
        // another run into this folder, here or elsewhere, may still be
        // writing its own.
        const auto owner = partial_owner(name);
        if (!owner || (!owner->host.isEmpty() && owner->host != this_host_id()))
            continue;
        if ((owner->pid == own || !process_alive(owner->pid)) && QFile::remove(dir.filePath(name)))
            removed << name;
    }
    return removed;
}

}  // namespace cw
