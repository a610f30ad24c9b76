#pragma once

#include "base/paths.h"

#include <QProcessEnvironment>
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

// The first candidate that is an executable regular file (a folder or a
// plain file of the tool's name is passed over).
std::optional<QString> first_tool_file(const QStringList& candidates);

// Finds ffmpeg or ffprobe: the program's own folders, the current folder, PATH,
// the fixed guesses, else the bare name. Never fails. A tool found in one of
// the program's own folders has its folder put in front of the PATH its
// children get (see child_environment); the program's own environment stays.
QString which_ff(const QString& bin_name);

// Folders that go in front of the PATH children get, in the order which_ff
// found them (the last found ends up first).
QStringList child_path_folders();
void set_child_path_folders(const QStringList& folders);

// The environment for a child: the program's own, with the child path folders
// in front of PATH. Empty when nothing needs changing.
std::optional<QProcessEnvironment> child_environment();

}  // namespace cw
