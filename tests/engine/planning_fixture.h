#pragma once

// A real FolderAssembler over tiny clip folders, for the planning tests.

#include "base/text_forms.h"
#include "engine/folder_assembler.h"
#include "engine/options.h"
#include "engine/planner.h"
#include "engine/source_library.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <map>
#include <memory>
#include <vector>

namespace cwtest {

struct PlanningLibrary {
    LogCapture logs;
    QStringList folders;
    std::unique_ptr<cw::FolderAssembler> fa;
    // Log lines written before planning starts (construction).
    qsizetype construction_lines = 0;

    // One folder per inner list ("a0" becomes a0.mp4); an empty list gives an
    // empty folder.
    PlanningLibrary(const std::vector<QStringList>& groups, const cw::Options& opt) {
        const QString root = new_temp_dir(QStringLiteral("lib"));
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const QString dir = root + QStringLiteral("/G%1").arg(g);
            QDir().mkpath(dir);
            for (const QString& name : groups[g])
                copy_clip(dir + u'/' + name + QStringLiteral(".mp4"));
            folders << dir;
        }
        fa = std::make_unique<cw::FolderAssembler>(folders, root + QStringLiteral("/out"), opt,
                                                   logs.fn(), std::make_shared<cw::StopEvent>());
        construction_lines = logs.lines().size();
    }

    // Path in folder_videos of the clip named `name` (without extension).
    QString path(const QString& name) const {
        for (const QStringList& group : fa->library().folder_videos) {
            for (const QString& p : group) {
                if (QFileInfo(p).completeBaseName() == name)
                    return p;
            }
        }
        ADD_FAILURE() << "no clip " << name.toStdString();
        return {};
    }

    // Sets every clip's measured duration; names not listed get `others`.
    void set_durations(const std::map<QString, double>& by_name, double others = 0.0) {
        for (const QStringList& group : fa->library().folder_videos) {
            for (const QString& p : group) {
                const auto it = by_name.find(QFileInfo(p).completeBaseName());
                fa->library().durations[p] = it != by_name.end() ? it->second : others;
            }
        }
    }

    QStringList lines_since_construction() const { return logs.lines().mid(construction_lines); }
};

// "a0 b1 c0|1.000": whole entries by clip name, the cut entry with its cut;
// an entry that is neither a clean whole nor a clean cut shows as "name?".
inline QString describe(const cw::Plan& plan) {
    QStringList parts;
    for (const cw::PlanEntry& e : plan) {
        const QString name = QFileInfo(e.filepath).completeBaseName();
        if (e.use_full && !e.cut_seconds)
            parts << name;
        else if (!e.use_full && e.cut_seconds && *e.cut_seconds > 0)
            parts << name + u'|' + cw::fixed_text(*e.cut_seconds, 3);
        else
            parts << name + u'?';
    }
    return parts.join(u' ');
}

inline cw::Options planning_options() {
    cw::Options opt = cw::default_options();
    opt.mode = QStringLiteral("seq");
    opt.folder_dedupe = QStringLiteral("none");
    return opt;
}

}  // namespace cwtest
