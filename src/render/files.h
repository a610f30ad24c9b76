#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace cw {

// A file operation of a renderer that failed where nothing can carry on (a
// concat list that cannot be written, an output that cannot be replaced). The
// message is the text to show the user.
class RenderFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "output_001.mp4" + ".fixed.mp4" -> "output_001.fixed.mp4"; a name without an
// extension gets the suffix appended.
QString sibling_with_suffix(const QString& path, const QString& suffix);

// Puts `from` in place of `to` with one rename that overwrites the target, so
// the output name never points at nothing; falls back to copying the content
// and deleting `from`. Throws RenderFileError when the copy fails too.
void replace_file(const QString& from, const QString& to);

// Concat list: "file '{path}'" per line, UTF-8, LF, "\" written as "/",
// a single quote written as '\''. Throws RenderFileError when it cannot be
// written.
void write_concat_list(const QString& list_path, const QStringList& paths);

}  // namespace cw
