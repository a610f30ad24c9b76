#include "base/paths.h"

#include "base/system_error.h"

#include <QDir>

#include <system_error>

namespace cw {

QString absolute_path(const QString& path) {
    const QString abs = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    return QDir::toNativeSeparators(abs);
}

QString join_path(const QString& dir, const QString& name) {
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::fromNativeSeparators(dir) + u'/' + name));
}

QString file_name_of(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

std::filesystem::path fs_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

bool make_folder(const QString& path, QString* error) {
    std::error_code ec;
    const std::filesystem::path p = fs_path(path);
    std::filesystem::create_directories(p, ec);
    if (!ec && !std::filesystem::is_directory(p, ec))
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec && error)
        *error = error_text(ec);
    return !ec;
}

}  // namespace cw
