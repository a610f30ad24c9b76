#pragma once

#include <QString>

namespace cw {

// Output names that never replace an existing file.

// "output_{m:03d}.mp4" in `out_dir` for the first free m that is at least `n`
// and at least `next_number`; `next_number` moves past it, so the numbers of a
// run only grow.
QString free_numbered_output_path(const QString& out_dir, long long n, long long& next_number);

// "{base}.mp4" in `out_dir`, or the first free "{base}_{k}.mp4" for k = 2, 3, ...
QString free_named_output_path(const QString& out_dir, const QString& base);

}  // namespace cw
