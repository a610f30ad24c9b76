/*
 * Small helpers for a run: log text, folder removal and output names that do not clash.
 */
#include "engine/run.h"

#include <QDir>
#include <QSet>

namespace cw {

QString output_separator() {
    return QString(48, u'-');
}

void remove_tree_quietly(const QString& path) {
    try {
        QDir(path).removeRecursively();
    } catch (...) {
    }
}

QString run_summary_line(const RunCounts& counts) {
    QString line = QStringLiteral("[汇总] 成功 %1 个，失败 %2 个，跳过 %3 个")
                       .arg(counts.made)
                       .arg(counts.failed)
                       .arg(counts.skipped);
    if (counts.stopped > 0)
        line += QStringLiteral("，已停止 %1 个").arg(counts.stopped);
    if (counts.unrecorded > 0)
        line += QStringLiteral("，未记入清单 %1 个").arg(counts.unrecorded);
    return line;
}

QStringList unique_task_stems(const std::vector<Task>& tasks) {
    QStringList stems;
    // Compared without case: on Windows "Song" and "song" name the same file.
    QSet<QString> used;
    for (const Task& task : tasks) {
        QString stem = task.prefix.value_or(QString());
        // A task without a prefix gets an empty stem and reserves nothing, but still takes its
        // place, so stems and tasks share indexes.
        if (task.prefix) {
            const QString base = stem;
            // Each candidate is checked again, since a suffixed name may be taken too: "Song",
            // "song", "Song" become "Song", "song_2", "Song_3".
            for (int n = 2; used.contains(stem.toCaseFolded()); ++n)
                stem = base + QStringLiteral("_%1").arg(n);
            used.insert(stem.toCaseFolded());
        }
        stems << stem;
    }
    return stems;
}

}  // namespace cw
