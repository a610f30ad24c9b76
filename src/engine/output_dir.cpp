#include "base/paths.h"
#include "engine/source_library.h"

#include <QDir>
#include <QFileInfo>

namespace cw {

namespace {

// A dangling symlink is still a name that mkpath cannot use, so it counts as
// taken just like a file or a folder.
bool name_taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}  // namespace

QString default_out_dir_for_folders(const QStringList& folders) {
    if (folders.isEmpty())
        return {};
    const QString first = QDir::fromNativeSeparators(absolute_path(folders.front()));
    const QString parent = QFileInfo(first).absolutePath();
    const QString base = QStringLiteral("文件夹合并输出");
    QString candidate = join_path(parent, base);
    for (long long n = 2; name_taken(candidate); ++n)
        candidate = join_path(parent, QStringLiteral("%1_%2").arg(base).arg(n));
    return candidate;
}

}  // namespace cw
