#include "engine/output_dir.h"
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

QString free_numbered_output_path(const QString& out_dir, long long n, long long& next_number) {
    long long number = std::max(n, next_number);
    QString path;
    for (;; ++number) {
        path = join_path(out_dir,
                         QStringLiteral("output_%1.mp4").arg(number, 3, 10, QLatin1Char('0')));
        if (!name_taken(path))
            break;
    }
    next_number = number + 1;
    return path;
}

QString free_named_output_path(const QString& out_dir, const QString& base) {
    QString path = join_path(out_dir, base + QStringLiteral(".mp4"));
    for (long long k = 2; name_taken(path); ++k)
        path = join_path(out_dir, base + QStringLiteral("_%1.mp4").arg(k));
    return path;
}

std::optional<QString> output_dir_problem(const QString& path) {
    QString shown;
    bool bad = false;
    for (const QChar ch : path) {
        if (ch.category() == QChar::Other_Control) {
            bad = true;
            shown += QStringLiteral("\\x") +
                     QString::number(ch.unicode(), 16).toUpper().rightJustified(2, u'0');
        } else {
            shown += ch;
        }
    }
    if (!bad)
        return std::nullopt;
    return QStringLiteral("输出目录路径含有控制字符：%1").arg(shown);
}

}  // namespace cw
