#pragma once

#include "base/paths.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <utility>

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

// The folder the user chose for the tools (the window remembers it); it is
// searched before every other place. Empty: none chosen.
QString chosen_tool_folder();
void set_chosen_tool_folder(const QString& folder);

// Every place the tool search looks for `name`, in its order: the chosen
// folder and its "bin", "ffmpeg" and "ffmpeg/bin" beside the program and in the current
// folder, the current folder itself, the folders of `path_value` (the PATH),
// and on Windows the usual install folders. Folders, not files, in the
// platform's separators; a folder is named once.
QStringList tool_search_places(const QString& name, const QString& chosen_dir,
                               const QString& program_dir, const QString& current_dir,
                               const QString& path_value, Platform platform);

// Raised when ffmpeg or ffprobe is nowhere to be found; the message says
// which and where the search looked, as the front ends show it.
class ToolMissingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The outcome of looking for both tools.
struct ToolSearch {
    QString ffmpeg;       // the file found, empty when missing
    QString ffprobe;      // likewise
    QStringList missing;  // the names not found ("ffmpeg.exe", "ffprobe.exe" on Windows)
    QStringList places;   // where the search looked, in order
    bool complete() const { return missing.isEmpty(); }
};
ToolSearch search_tools();

// "找不到 ffprobe.exe（查找过：…）": which tools are missing and the places
// looked in, on one line.
QString missing_tools_text(const QStringList& missing, const QStringList& places);

// What to do about it, in the platform's terms: on Windows where the files
// go beside the program; elsewhere the package to install.
QString missing_tools_advice(Platform platform);

// Both tools (ffmpeg, ffprobe) as files that exist, their folders given to
// children as which_ff does; ToolMissingError when either is missing. Every
// run starts with this, so that a missing tool stops it before the scan.
std::pair<QString, QString> locate_tools();

// Folders that go in front of the PATH children get, in the order which_ff
// found them (the last found ends up first).
QStringList child_path_folders();
void set_child_path_folders(const QStringList& folders);

// The environment for a child: the program's own, with the child path folders
// in front of PATH. Empty when nothing needs changing.
std::optional<QProcessEnvironment> child_environment();

}  // namespace cw
