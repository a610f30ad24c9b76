#pragma once

#include <QString>

#include <filesystem>

namespace cw {

enum class Platform { Windows, Posix };

constexpr Platform host_platform() {
#ifdef Q_OS_WIN
    return Platform::Windows;
#else
    return Platform::Posix;
#endif
}

// Absolute against the current folder, "." and ".." removed, separators in
// the system's form.
QString absolute_path(const QString& path);

// `dir` joined with `name`, separators in the system's form.
QString join_path(const QString& dir, const QString& name);

// Last path component ("C:/a/b.mp4" -> "b.mp4"); either separator counts.
QString file_name_of(const QString& path);

// The path as std::filesystem takes it: from UTF-16, so names outside the
// locale's character set survive on every platform.
std::filesystem::path fs_path(const QString& path);

// Creates `path` with its parents. True when a folder is there afterwards;
// otherwise false with the reason in `error` (when given).
bool make_folder(const QString& path, QString* error = nullptr);

// The platform's text line end for files the program writes.
inline const char* text_line_end(Platform platform) {
    return platform == Platform::Windows ? "\r\n" : "\n";
}

}  // namespace cw
