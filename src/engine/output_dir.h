#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace cw {

// "文件夹合并输出" beside the first folder, or the first free "_{n}" form.
QString default_out_dir_for_folders(const QStringList& folders);

// The error text for an output folder whose path holds a control character
// (a newline would split every log line that names an output, and such names
// are hard to reach again), the characters shown as "\xNN"; nothing when the
// path is usable.
std::optional<QString> output_dir_problem(const QString& path);

// Output names that never replace an existing file.

// "output_{m:03d}.mp4" in `out_dir` for the first free m that is at least `n`
// and at least `next_number`; `next_number` moves past it, so the numbers of a
// run only grow.
QString free_numbered_output_path(const QString& out_dir, long long n, long long& next_number);

// "{base}.mp4" in `out_dir`, or the first free "{base}_{k}.mp4" for k = 2, 3, ...
QString free_named_output_path(const QString& out_dir, const QString& base);

}  // namespace cw
