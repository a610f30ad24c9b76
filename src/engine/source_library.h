#pragma once

#include "media/staging.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace cw {

// Video and audio file extensions, tested on the lower-cased name.
extern const QStringList SUPPORTED_EXTS;
extern const QStringList SUPPORTED_AUDIO_EXTS;

bool has_supported_ext(const QString& name, const QStringList& exts);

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
