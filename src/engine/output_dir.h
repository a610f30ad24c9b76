#pragma once

#include "base/paths.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace cw {

// "文件夹合并输出" beside the first folder, or the first free "_{n}" form.
QString default_out_dir_for_folders(const QStringList& folders);

// The error text for an output folder whose path holds a control character
// (a newline would split every log line that names an output, and such names
// are hard to reach again), the characters shown as "\xNN"; nothing when the
// path is usable.
std::optional<QString> output_dir_problem(const QString& path);

// Output names that never replace an existing file. `also_taken`, when
// given, names more paths to pass over (names given to outputs not made yet).
using NameTakenFn = std::function<bool(const QString&)>;

// "output_{m:03d}.mp4" in `out_dir` for the first free m that is at least `n`
// and at least `next_number`; `next_number` moves past it, so the numbers of a
// run only grow.
QString free_numbered_output_path(const QString& out_dir, long long n, long long& next_number,
                                  const NameTakenFn& also_taken = {});

// "{base}.mp4" in `out_dir`, or the first free "{base}_{k}.mp4" for k = 2, 3, ...
QString free_named_output_path(const QString& out_dir, const QString& base,
                               const NameTakenFn& also_taken = {});

// Output names from a template such as "抖音30秒_{日期}_{序号}". An empty
// template keeps the usual names (output_001.mp4, or the audio's name in
// batch mode).

// The tokens a template may hold, in the order the help lists them.
QStringList name_template_tokens();

// What a template's tokens stand for in one run: the date and time of its
// start ("20261216", "153012"), the audio's name without its extension and
// the preset's name (either may be empty).
struct NameTokens {
    QString date;
    QString time;
    QString audio;
    QString scheme;
};
// The date and time tokens of `start`.
NameTokens name_tokens_at(const QDateTime& start);

// Why a template cannot name files, in the window's words and in the
// command line's; nothing when it can. Names are checked by the rules of
// Windows on every system, so a template works wherever it is taken.
struct NameTemplateProblem {
    QString message;  // "文件名模板含有文件名不能使用的字符：?"
    QString english;  // "contains \"?\", which a file name cannot hold"
};
std::optional<NameTemplateProblem> name_template_problem(const QString& tpl);

// Why a file cannot be made at `path` on `platform` for its length alone, or
// nothing: on POSIX systems a path component holds at most 255 bytes of
// UTF-8 (a Chinese character takes three) and a path at most 4095; on
// Windows a component holds at most 255 characters and the whole path at
// most 259 unless `long_paths` is on. Checked before an output is rendered,
// since the system only refuses the name when the finished file is moved to
// it.
std::optional<QString> path_length_problem(const QString& path, Platform platform, bool long_paths);
// Whether this Windows machine lets programs use paths past 259 characters
// (false elsewhere, where it does not apply).
bool windows_long_paths_enabled();
// path_length_problem for an output to be written at `path` on this machine:
// its own name and the longest temporary name it is made under beside it.
std::optional<QString> output_path_problem(const QString& path);

// The file name (without ".mp4") for output number `number`: {序号} as three
// digits or more, characters a file name cannot hold in the values replaced
// by "_", "output" when nothing is left.
QString render_name_template(const QString& tpl, long long number, const NameTokens& tokens);

// "{name}.mp4" in `out_dir` for a template that checked clean. With {序号}:
// the first free number that is at least `n` and `next_number`, which moves
// past it as in free_numbered_output_path; without it: the name, or the
// first free "{name}_{k}.mp4".
QString free_template_output_path(const QString& out_dir, const QString& tpl,
                                  const NameTokens& tokens, long long n, long long& next_number,
                                  const NameTakenFn& also_taken = {});

// A new folder in `out_dir` for one run's outputs, named after the run's
// start ("20261216_153012", then "_2", "_3" when taken); its name, not yet
// created.
QString free_batch_folder_name(const QString& out_dir, const QDateTime& start);
// Whether `name` is one free_batch_folder_name gives ("20261216_153012",
// "20261216_153012_2").
bool is_batch_folder_name(const QString& name);

// The output folder the window shows after folders were added: `current`
// while it is one that the default rule gave for the same first folder
// ("文件夹合并输出" or "文件夹合并输出_{n}" beside it), so a run's folder is
// not swapped for a new "_2" one just because that run created it;
// otherwise the default.
QString kept_or_default_out_dir(const QStringList& folders, const QString& current);

}  // namespace cw
