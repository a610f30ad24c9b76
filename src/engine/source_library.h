#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace cw {

// Video and audio file extensions, tested on the lower-cased name.
extern const QStringList SUPPORTED_EXTS;
extern const QStringList SUPPORTED_AUDIO_EXTS;

bool has_supported_ext(const QString& name, const QStringList& exts);

// True when `path` holds a character outside ASCII letters, digits and ":\/._ -".
bool need_ascii(const QString& path);

// Copies `src` into `dst_dir` as "src_{idx:04d}{ext}" with its times and
// permission bits and returns the copy's path. Throws std::runtime_error with
// the system's message when the copy fails.
QString ascii_copy(const QString& src, const QString& dst_dir, int idx);

// First 16 hex digits of the SHA-1 of the absolute path (UTF-8).
QString stable_uid(const QString& path);

// Deals `items` out like cards into at most `parts` groups.
std::vector<QStringList> split_group_round_robin(const QStringList& items, int parts);

// Names of a folder's entries sorted by code point; throws std::runtime_error
// with the system's message when the folder cannot be listed.
QStringList list_folder_sorted(const QString& folder);

// "文件夹合并输出" beside the first folder, or the first free "_{n}" form.
QString default_out_dir_for_folders(const QStringList& folders);

}  // namespace cw
