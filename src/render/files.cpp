#include "render/files.h"

#include "base/system_error.h"
#include "render/render_util.h"

#include <system_error>

namespace cw {

QString sibling_with_suffix(const QString& path, const QString& suffix) {
    const qsizetype sep = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot that only starts the name (".hidden") is not an extension.
    qsizetype name_start = sep + 1;
    while (name_start < path.size() && path[name_start] == u'.')
        ++name_start;
    if (dot < name_start)
        return path + suffix;
    return path.left(dot) + suffix;
}

void replace_file(const QString& from, const QString& to) {
    std::error_code ec;
    // One rename that overwrites the target (MoveFileEx with replace on
    // Windows), so there is never a moment without a file under `to`.
    std::filesystem::rename(fs_path(from), fs_path(to), ec);
    if (!ec)
        return;
    // The target may be held open elsewhere; writing its content still works.
    std::error_code copy_ec;
    std::filesystem::copy_file(fs_path(from), fs_path(to),
                               std::filesystem::copy_options::overwrite_existing, copy_ec);
    if (copy_ec) {
        throw RenderFileError(
            QStringLiteral("无法替换文件：%1（%2）").arg(to, error_text(copy_ec)).toStdString());
    }
    remove_quietly(from);
}

void write_concat_list(const QString& list_path, const QStringList& paths) {
    QByteArray text;
    for (QString p : paths) {
        p.replace(u'\\', u'/');
        // The concat format's own escaping: close the quote, an escaped quote,
        // reopen.
        p.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
        text += "file '" + p.toUtf8() + "'\n";
    }
    QFile f(list_path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size() ||
        !f.flush()) {
        throw RenderFileError(QStringLiteral("无法写入拼接清单：%1（%2）")
                                  .arg(list_path, f.errorString())
                                  .toStdString());
    }
}

}  // namespace cw
