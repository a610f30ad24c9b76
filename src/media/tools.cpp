/*
 * Finds ffmpeg and ffprobe and prepares the environment their child processes get. which_ff and
 * search_tools share find_tool_file, which tries the chosen folder, the program's and current
 * folders, PATH and then fixed guesses. A hit in the first groups is remembered in a list that
 * child_environment later puts in front of PATH, so a search has to come before the environment is
 * built. The chosen folder and the remembered list are process-wide, each behind its own mutex.
 */
#include "media/tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

namespace cw {

// A name without the suffix comes back unchanged, so a second pass does no harm; search_tools
// relies on this, as find_tool_file converts its names again.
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
        // Whole pieces are compared, so "C:\ff" does not count as present because of "C:\ffmpeg".
        const QStringList pieces = old_path.toLower().split(u';');
        if (pieces.contains(folder.toLower()))
            return std::nullopt;
        return folder + u';' + old_path;
    }
    if (!old_path.isEmpty() && old_path.split(u':').contains(folder))
        return std::nullopt;
    // An empty old path gives the folder alone; a trailing ":" would leave an empty piece, which a
    // POSIX search takes as the current folder.
    return old_path.isEmpty() ? folder : folder + u':' + old_path;
}

QStringList tool_candidates(const QString& name, const QString& resource_dir,
                            const QString& program_dir, const QString& current_dir) {
    QStringList out;
    auto add_pair = [&](const QString& base) {
        out << QDir(base).filePath(QStringLiteral("ffmpeg/") + name)
            << QDir(base).filePath(QStringLiteral("ffmpeg/bin/") + name);
    };
    // An empty base would make QDir use the current folder, ahead of the program's own.
    if (!resource_dir.isEmpty())
        add_pair(resource_dir);
    add_pair(program_dir);
    add_pair(current_dir);
    // Only the current folder is also tried directly; the other bases contribute just their
    // "ffmpeg" and "ffmpeg/bin" subfolders.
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

// A function-local static is built on first use, under the language's own guard, so it does not
// depend on the initialisation order of other files. Hold this mutex for every use of
// tool_folders().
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
    // A folder found again keeps its first position, so repeated searches neither lengthen the
    // list nor reorder it.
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

// Returns a copy made under the lock, so a caller can walk it while another thread adds a folder.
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
    // With no folder remembered there is nothing to change, and the empty result says so.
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
    // Each folder goes in front of the path built so far: folders A, B and PATH "P" give "A:P",
    // then "B:A:P". A folder already in the path leaves it as it is.
    for (const QString& folder : folders)
        if (auto updated = path_with_tool_folder(path, folder, platform))
            path = *updated;
    env.insert(key, path);
    return env;
}

namespace {

std::mutex& chosen_mutex() {
    static std::mutex m;
    return m;
}

// Hold chosen_mutex() for every use; the public getter and setter below do so.
QString& chosen_folder() {
    static QString folder;
    return folder;
}

QString program_folder() {
    // The program's folder, symbolic links resolved; the current folder stands
    // in when there is no application object to ask.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                        : QDir::currentPath();
}

// The chosen folder itself, and its "bin" (an FFmpeg build's own top
// folder may be chosen).
QStringList chosen_folder_candidates(const QString& name, const QString& chosen) {
    return {QDir(chosen).filePath(name), QDir(chosen).filePath(QStringLiteral("bin/") + name)};
}

// The tool's file, or nothing: the chosen folder, the program's and the
// current folder's own places (whose folder then goes in front of the
// children's PATH), the PATH, the fixed guesses.
std::optional<QString> find_tool_file(const QString& bin_name) {
    const Platform platform = host_platform();
    const QString name = tool_file_name(bin_name, platform);
    const QString current = QDir::currentPath();
    QStringList own = tool_candidates(name, QString(), program_folder(), current);
    // The chosen folder's candidates go before the others because first_tool_file stops at the
    // first match.
    if (const QString chosen = chosen_tool_folder(); !chosen.isEmpty())
        own = chosen_folder_candidates(name, chosen) + own;
    if (auto candidate = first_tool_file(own)) {
        const QFileInfo info(*candidate);
        // Only this branch records a folder. A tool found through PATH needs none, as children
        // inherit that PATH, and a fixed guess is returned without adding its folder.
        remember_tool_folder(QDir::toNativeSeparators(info.absolutePath()));
        // Makes a relative candidate absolute without resolving symbolic links, so a link keeps
        // its own name and folder.
        return QDir::toNativeSeparators(info.absoluteFilePath());
    }
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return QDir::toNativeSeparators(found);
    if (auto guess = first_tool_file(tool_fixed_guesses(name, platform)))
        return *guess;
    return std::nullopt;
}

}  // namespace

QString chosen_tool_folder() {
    std::lock_guard lock(chosen_mutex());
    return chosen_folder();
}

void set_chosen_tool_folder(const QString& folder) {
    std::lock_guard lock(chosen_mutex());
    chosen_folder() = folder;
}

// The bare name is returned when the search finds nothing, so the failure surfaces only when the
// program is started; locate_tools is the variant that throws instead.
QString which_ff(const QString& bin_name) {
    if (auto file = find_tool_file(bin_name))
        return *file;
    return tool_file_name(bin_name, host_platform());
}

// Repeats the order of find_tool_file without touching the disk, to tell the user where the search
// looked. A place added to or moved in one has to be changed in the other as well.
QStringList tool_search_places(const QString& name, const QString& chosen_dir,
                               const QString& program_dir, const QString& current_dir,
                               const QString& path_value, Platform platform) {
    // Takes its argument by value because replace() changes the string in place.
    const auto native = [platform](QString p) {
        return platform == Platform::Windows ? p.replace(u'/', u'\\') : p;
    };
    QStringList files;
    if (!chosen_dir.isEmpty())
        files << chosen_folder_candidates(name, chosen_dir);
    files << tool_candidates(name, QString(), program_dir, current_dir);
    QStringList places;
    const auto add = [&](const QString& folder) {
        const QString f = native(folder);
        // Compared after the separators are unified, so two spellings that differ only in slashes
        // count once, at the earliest position.
        if (!f.isEmpty() && !places.contains(f))
            places << f;
    };
    // Cuts the file name and the separator before it: "/opt/app/ffmpeg/bin/ffmpeg" loses 6 + 1
    // characters and leaves "/opt/app/ffmpeg/bin".
    for (const QString& f : files)
        add(f.left(f.size() - name.size() - 1));
    const QChar separator = platform == Platform::Windows ? u';' : u':';
    for (const QString& folder : path_value.split(separator, Qt::SkipEmptyParts))
        add(folder);
    for (const QString& guess : tool_fixed_guesses(name, platform))
        add(guess.left(guess.size() - name.size() - 1));
    return places;
}

ToolSearch search_tools() {
    ToolSearch search;
    const Platform platform = host_platform();
    const QString ffmpeg_name = tool_file_name(QStringLiteral("ffmpeg.exe"), platform);
    const QString ffprobe_name = tool_file_name(QStringLiteral("ffprobe.exe"), platform);
    if (auto f = find_tool_file(ffmpeg_name))
        search.ffmpeg = *f;
    else
        search.missing << ffmpeg_name;
    // Looked for even when ffmpeg is missing, so that one message can name both.
    if (auto f = find_tool_file(ffprobe_name))
        search.ffprobe = *f;
    else
        search.missing << ffprobe_name;
    // The places are worked out only on failure. One missing name is enough, since the name is cut
    // off again and both tools share the same folders.
    if (!search.complete())
        search.places =
            tool_search_places(search.missing.first(), chosen_tool_folder(), program_folder(),
                               QDir::currentPath(), qEnvironmentVariable("PATH"), platform);
    return search;
}

QString missing_tools_text(const QStringList& missing, const QStringList& places) {
    // The two-argument arg() fills both places in one pass, so a "%1" inside a folder name stays
    // as it is.
    return QStringLiteral("找不到 %1（查找过：%2）")
        .arg(missing.join(QStringLiteral(" 和 ")), places.join(QStringLiteral("；")));
}

QString missing_tools_advice(Platform platform) {
    if (platform == Platform::Windows)
        return QStringLiteral(
            "请把 ffmpeg.exe 和 ffprobe.exe 放进程序旁边的 ffmpeg\\bin "
            "文件夹，或选择它们所在的文件夹。");
    return QStringLiteral(
        "请安装 ffmpeg（Debian/Ubuntu：sudo apt-get install ffmpeg），"
        "或选择 ffmpeg 和 ffprobe 所在的文件夹。");
}

std::pair<QString, QString> locate_tools() {
    const ToolSearch search = search_tools();
    // Past this check both paths are filled in, so callers need not test for empty strings.
    if (!search.complete())
        throw ToolMissingError(missing_tools_text(search.missing, search.places).toStdString());
    return {search.ffmpeg, search.ffprobe};
}

}  // namespace cw
