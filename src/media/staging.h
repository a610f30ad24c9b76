#pragma once

#include <QString>

namespace cw {

// True when `path` holds a character outside ASCII letters, digits and ":\/._ -".
bool need_ascii(const QString& path);

// Stages `src` in `dst_dir` as "src_{idx:04d}{ext}" and returns that path: a
// hard link where the file system allows one, else a copy with the file's
// times and permission bits. An entry already under that name is removed
// first, never written through. Throws std::runtime_error with the system's
// message when staging fails.
QString ascii_copy(const QString& src, const QString& dst_dir, int idx);

}  // namespace cw
