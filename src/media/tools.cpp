#include "media/tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace cw {

QString tool_file_name(const QString& bin_name, Platform platform) {
    if (platform == Platform::Windows)
        return bin_name;
    QString name = bin_name;
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
}

std::optional<QString> path_with_tool_folder(const QString& old_path, const QString& folder,
                                             Platform platform) {
    if (platform == Platform::Windows) {
        const QStringList pieces = old_path.toLower().split(u';');
        if (pieces.contains(folder.toLower()))
            return std::nullopt;
        return folder + u';' + old_path;
    }
    if (!old_path.isEmpty() && old_path.split(u':').contains(folder))
        return std::nullopt;
    return old_path.isEmpty() ? folder : folder + u':' + old_path;
}

QStringList tool_candidates(const QString& name, const QString& resource_dir,
                            const QString& program_dir, const QString& current_dir) {
    QStringList out;
    auto add_pair = [&](const QString& base) {
        out << QDir(base).filePath(QStringLiteral("ffmpeg/") + name)
            << QDir(base).filePath(QStringLiteral("ffmpeg/bin/") + name);
    };
    if (!resource_dir.isEmpty())
        add_pair(resource_dir);
    add_pair(program_dir);
    add_pair(current_dir);
    out << QDir(current_dir).filePath(name);
    return out;
}

QStringList tool_fixed_guesses(const QString& name, Platform platform) {
    if (platform != Platform::Windows)
        return {};
    return {QStringLiteral("C:\\FFmpeg\\bin\\") + name, QStringLiteral("C:\\ffmpeg\\bin\\") + name,
            QStringLiteral("C:\\Program Files\\ffmpeg\\bin\\") + name};
}

QString which_ff(const QString& bin_name) {
    const Platform platform = host_platform();
    const QString name = tool_file_name(bin_name, platform);
    const QString current = QDir::currentPath();
    // The program's folder, symbolic links resolved; the current folder stands
    // in when there is no application object to ask.
    const QString program_dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : current;

    for (const QString& candidate : tool_candidates(name, QString(), program_dir, current)) {
        const QFileInfo info(candidate);
        if (!info.exists() && !info.isSymLink())
            continue;
        const QString path = QDir::toNativeSeparators(info.absoluteFilePath());
        const QString folder = QDir::toNativeSeparators(info.absolutePath());
        const QString old_path = qEnvironmentVariable("PATH");
        if (auto updated = path_with_tool_folder(old_path, folder, platform))
            qputenv("PATH", updated->toLocal8Bit());
        return path;
    }
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return QDir::toNativeSeparators(found);
    for (const QString& guess : tool_fixed_guesses(name, platform))
        if (QFileInfo::exists(guess))
            return guess;
    return name;
}

}  // namespace cw
