#pragma once

// Clip folders for whole runs, and a filter that keeps the program's own log
// lines apart from the commands and the tools' output.

#include "support/fixtures.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace cwtest {

// One folder per inner list under a fresh root ("a0" becomes a0.mp4), and an
// output folder path beside them that does not exist yet.
struct ClipLibrary {
    QString root;
    QStringList folders;
    QString out;

    explicit ClipLibrary(const std::vector<QStringList>& groups, const ClipRecipe& clip = {})
        : root(new_temp_dir(QStringLiteral("run"))), out(root + QStringLiteral("/out")) {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const QString dir = root + QStringLiteral("/G%1").arg(g);
            QDir().mkpath(dir);
            for (const QString& name : groups[g])
                copy_clip(dir + u'/' + name + QStringLiteral(".mp4"), clip);
            folders << dir;
        }
    }
};

inline const QString& separator_line() {
    static const QString line(48, u'-');
    return line;
}

// Separators, "已停止。" and lines that open with a Chinese tag such as
// "[任务]". The tools' own lines ("[libx264 @ 0x...]", "frame=...") and the
// "CMD> " echoes are left out.
inline bool is_program_line(const QString& line) {
    if (line == separator_line() || line == QStringLiteral("已停止。"))
        return true;
    return line.size() > 1 && line[0] == u'[' && line[1].unicode() > 0x7f;
}

inline QStringList program_lines(const QStringList& lines) {
    QStringList out;
    for (const QString& l : lines)
        if (is_program_line(l))
            out << l;
    return out;
}

// A list as one line per element, so that a failed comparison shows readable
// text and a diff.
inline std::string text(const QStringList& lines) {
    return lines.join(u'\n').toStdString();
}

}  // namespace cwtest
