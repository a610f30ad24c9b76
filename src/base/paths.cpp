#include "base/paths.h"

#include <QDir>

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

}  // namespace cw
