#include "media/tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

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

namespace {

std::mutex& tool_folders_mutex() {
    static std::mutex m;
    return m;
}

// Folders that children need in front of PATH, in the order found.
QStringList& tool_folders() {
    static QStringList folders;
    return folders;
}

void remember_tool_folder(const QString& folder) {
    std::lock_guard lock(tool_folders_mutex());
    if (!tool_folders().contains(folder))
        tool_folders() << folder;
}

}  // namespace

std::optional<QString> first_tool_file(const QStringList& candidates) {
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        // Follows symbolic links: a link to the tool is the tool.
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return std::nullopt;
}

QStringList child_path_folders() {
    std::lock_guard lock(tool_folders_mutex());
    return tool_folders();
}

void set_child_path_folders(const QStringList& folders) {
    std::lock_guard lock(tool_folders_mutex());
    tool_folders() = folders;
}

std::optional<QProcessEnvironment> child_environment() {
    const QStringList folders = child_path_folders();
    if (folders.isEmpty())
        return std::nullopt;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const Platform platform = host_platform();
    // Windows spells the variable in any case; keep the one the system uses.
    QString key = QStringLiteral("PATH");
    for (const QString& k : env.keys())
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            key = k;
    QString path = env.value(key);
    for (const QString& folder : folders)
        if (auto updated = path_with_tool_folder(path, folder, platform))
            path = *updated;
    env.insert(key, path);
    return env;
}

QString which_ff(const QString& bin_name) {
    const Platform platform = host_platform();
    const QString name = tool_file_name(bin_name, platform);
    const QString current = QDir::currentPath();
    // The program's folder, symbolic links resolved; the current folder stands
    // in when there is no application object to ask.
    const QString program_dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : current;

    if (auto candidate = first_tool_file(tool_candidates(name, QString(), program_dir, current))) {
        const QFileInfo info(*candidate);
        remember_tool_folder(QDir::toNativeSeparators(info.absolutePath()));
        return QDir::toNativeSeparators(info.absoluteFilePath());
    }
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return QDir::toNativeSeparators(found);
    if (auto guess = first_tool_file(tool_fixed_guesses(name, platform)))
        return *guess;
    return name;
}

}  // namespace cw
