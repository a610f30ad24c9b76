#pragma once

#include "base/paths.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace cw {

// The names the assembler asks for. On Windows they carry ".exe"; elsewhere
// executables have no suffix, so "ffmpeg.exe" is looked for as "ffmpeg".
QString tool_file_name(const QString& bin_name, Platform platform);

// Windows search-path rule: the new PATH with `folder` in front, or nothing
// when the lower-cased folder already equals one of the ";"-separated pieces.
// Elsewhere the separator is ":" and the comparison keeps the letter case.
std::optional<QString> path_with_tool_folder(const QString& old_path, const QString& folder,
                                             Platform platform);

// Candidate locations of steps 1 to 3 of the tool search, in order.
QStringList tool_candidates(const QString& name, const QString& resource_dir,
                            const QString& program_dir, const QString& current_dir);

// The fixed installation guesses tried after PATH (Windows only).
QStringList tool_fixed_guesses(const QString& name, Platform platform);

// Finds ffmpeg or ffprobe: the program's own folders, the current folder, PATH,
// the fixed guesses, else the bare name. Never fails.
QString which_ff(const QString& bin_name);

}  // namespace cw
