/*
 * Looks for the media tools and, while any is missing, lets the user point to a folder and looks
 * again. The chosen folder is kept in tool_dir, handed to the search and saved, and
 * restore_settings hands it over again at the next start.
 */
#include "base/paths.h"
#include "media/tools.h"
#include "ui/app.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// The window's side of finding ffmpeg and ffprobe: a box that names what is
// missing, instead of a run that fails after scanning everything.
namespace cw {

QString App::readme_file() {
    const QString path =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("使用说明.txt"));
    return QFileInfo(path).isFile() ? QDir::toNativeSeparators(path) : QString();
}

bool App::check_tools() {
    // Only picking a folder leads to another round. The folder is not judged here: if the next
    // search still lacks a tool, the box comes back.
    for (;;) {
        const ToolSearch found = search_tools();
        if (found.complete())
            return true;
        const QString line = missing_tools_text(found.missing, found.places);
        _log(QStringLiteral("[错误] ") + line);
        flush_log();
        const QString text =
            QStringLiteral("找不到 %1。\n\n查找过：\n%2\n\n%3")
                .arg(found.missing.join(QStringLiteral(" 和 ")), found.places.join(u'\n'),
                     missing_tools_advice(host_platform()));
        QStringList buttons{QStringLiteral("选择 ffmpeg 所在文件夹…")};
        const QString readme = readme_file();
        if (!readme.isEmpty())
            buttons << QStringLiteral("打开使用说明");
        buttons << QStringLiteral("关闭");
        const std::optional<int> choice =
            dialogs_->ask_choice(root, QStringLiteral("找不到 ffmpeg"), text, buttons);
        if (choice == 0) {
            const std::optional<QString> dir =
                dialogs_->pick_folder(root, QStringLiteral("选择 ffmpeg 所在文件夹"), tool_dir);
            if (!dir)
                return false;
            tool_dir = absolute_path(*dir);
            set_chosen_tool_folder(tool_dir);
            save_settings();
            continue;  // looked for again, there first
        }
        // The second button is the readme only when the file was found; without it, position 1 is
        // the close button. Either way the check fails.
        if (!readme.isEmpty() && choice == 1)
            dialogs_->open_path(root, readme);
        return false;
    }
}

}  // namespace cw
