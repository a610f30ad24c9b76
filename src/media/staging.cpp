#include "media/staging.h"

#include "base/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace cw {

namespace {

bool is_safe_char(QChar c) {
    const char16_t u = c.unicode();
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
        return true;
    switch (u) {
        case ':':
        case '\\':
        case '/':
        case '.':
        case '_':
        case ' ':
        case '-':
            return true;
        default:
            return false;
    }
}

// Extension of the last path component; leading full stops do not start one
// (".mp4" alone is a name, not an extension).
QString extension_of(const QString& path) {
    const QString name = file_name_of(path);
    int start = 0;
    while (start < name.size() && name.at(start) == u'.')
        ++start;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < start)
        return {};
    return name.mid(dot);
}

}  // namespace

bool need_ascii(const QString& path) {
    for (QChar c : path)
        if (!is_safe_char(c))
            return true;
    return false;
}

QString ascii_copy(const QString& src, const QString& dst_dir, int idx) {
    QString ext = extension_of(src);
    if (ext.isEmpty())
        ext = QStringLiteral(".mp4");
    const QString target =
        join_path(dst_dir, QStringLiteral("src_%1").arg(idx, 4, 10, QLatin1Char('0')) + ext);
    if (absolute_path(src) == absolute_path(target))
        return target;

    QString error;
    if (!make_folder(dst_dir, &error))
        throw std::runtime_error((error + QStringLiteral(": ") + dst_dir).toStdString());

    std::error_code ec;

    // A name can be staged again (the audio files' fixed numbers, a second run
    // into the same folder). The old entry may be a hard link to a user's file,
    // and writing over it would change that file, so it is removed first.
    std::filesystem::remove(fs_path(target), ec);
    if (ec)
        throw std::runtime_error(ec.message() + ": " + target.toStdString());

    // On the same file system a hard link stages the clip without copying a
    // byte; it shares the clip's content, times and permission bits. A link to
    // a symbolic link would stage the link itself, so those are copied.
    if (!std::filesystem::is_symlink(fs_path(src), ec)) {
        std::filesystem::create_hard_link(fs_path(src), fs_path(target), ec);
        if (!ec)
            return target;
    }
    ec.clear();
    std::filesystem::copy_file(fs_path(src), fs_path(target), ec);
    if (ec)
        throw std::runtime_error(ec.message() + ": " + src.toStdString());

    // Keep the clip's times and permission bits, as a file manager's copy would.
    const QFileInfo info(src);
    QFile copy(target);
    copy.setPermissions(QFile(src).permissions());
    if (copy.open(QIODevice::ReadWrite)) {
        copy.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
        copy.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
    }
    return target;
}

}  // namespace cw
