#pragma once

#include "base/extensions.h"
#include "media/staging.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace cw {

// First 16 hex digits of the SHA-1 of the absolute path (UTF-8).
QString stable_uid(const QString& path);

// Deals `items` out like cards into at most `parts` groups.
std::vector<QStringList> split_group_round_robin(const QStringList& items, int parts);

// Names of a folder's entries sorted by code point; throws std::runtime_error
// with the system's message when the folder cannot be listed. A name that the
// system's file-name decoding cannot turn into text and back is left out and,
// when `undecodable` is given, added to it in readable_raw_name form.
QStringList list_folder_sorted(const QString& folder, QStringList* undecodable = nullptr);

// A raw file name for a message: valid UTF-8 as text, other bytes as \xNN.
QString readable_raw_name(const QByteArray& raw);

// A log line with the characters that would break it shown as escapes: line
// ends as \n and \r, other controls as \xNN, U+2028/U+2029 as \uNNNN.
QString escape_log_controls(const QString& line);

}  // namespace cw
