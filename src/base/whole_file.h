#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace cw {

// Writes `bytes` as the whole of `path`: to a temporary file beside it,
// renamed over it only once everything is written, so a failure part-way
// (a full disk, a kill) leaves the file as it was. The reason when it could
// not be written, else nothing.
std::optional<QString> write_whole_file(const QString& path, const QByteArray& bytes);

}  // namespace cw
