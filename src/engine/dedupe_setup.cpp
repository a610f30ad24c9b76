#include "base/paths.h"
#include "engine/planner.h"
#include "engine/source_library.h"

#include <exception>

namespace cw {

void Planner::_setup_dedupe(HistoryAccess history) {
    dedupe.reset();
    try {
        const bool needed = opt_.folder_dedupe != QLatin1String("none") ||
                            opt_.unique_composition || opt_.pos_threshold > 0 || opt_.cross_run;
        if (!needed)
            return;

        // A blank state folder counts as none chosen: history then lives beside
        // the outputs it describes.
        std::optional<QString> state_dir = opt_.state_dir;
        if (opt_.cross_run && (!state_dir || state_dir->trimmed().isEmpty()))
            state_dir = join_path(out_dir_, QStringLiteral(".dedupe_state"));

        // Positions with the same group key share one pool; the later list wins.
        QHash<QString, QStringList> uids_by_key;
        for (qsizetype i = 0; i < lib_.group_keys.size(); ++i) {
            const std::size_t pos = std::size_t(i);
            uids_by_key.insert(lib_.group_keys[i], pos < lib_.folder_uids.size()
                                                       ? lib_.folder_uids[pos]
                                                       : QStringList{});
        }

        dedupe = std::make_unique<DedupeManager>(lib_.group_keys, uids_by_key, opt_.folder_dedupe,
                                                 opt_.unique_composition, opt_.pos_threshold,
                                                 opt_.cross_run, state_dir, log_, history);
    } catch (const std::exception& e) {
        // Repetition control is optional: without it the run still makes its
        // outputs, so a broken history only costs a warning.
        dedupe.reset();
        log_(QStringLiteral("[警告] 去重初始化失败，将忽略去重：") + QString::fromUtf8(e.what()));
    }
}

}  // namespace cw
