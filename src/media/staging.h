#pragma once

#include <QString>

namespace cw {

// True when `path` holds a character outside ASCII letters, digits and ":\/._ -".
bool need_ascii(const QString& path);

// Copies `src` into `dst_dir` as "src_{idx:04d}{ext}" with its times and
// permission bits and returns the copy's path. Throws std::runtime_error with
// the system's message when the copy fails.
QString ascii_copy(const QString& src, const QString& dst_dir, int idx);

}  // namespace cw
