#include "base/paths.h"
#include "engine/folder_assembler.h"

#include <exception>

namespace cw {

void FolderAssembler::_setup_dedupe() {
    dedupe.reset();
    try {
        const bool needed = opt.folder_dedupe != QLatin1String("none") || opt.unique_composition ||
                            opt.pos_threshold > 0 || opt.cross_run;
        if (!needed)
            return;

        // A blank state folder counts as none chosen: history then lives beside
        // the outputs it describes.
        std::optional<QString> state_dir = opt.state_dir;
        if (opt.cross_run && (!state_dir || state_dir->trimmed().isEmpty()))
            state_dir = join_path(out_dir, QStringLiteral(".dedupe_state"));

        // Positions with the same group key share one pool; the later list wins.
        QHash<QString, QStringList> uids_by_key;
        for (qsizetype i = 0; i < group_keys.size(); ++i) {
            const std::size_t pos = std::size_t(i);
            uids_by_key.insert(group_keys[i],
                               pos < folder_uids.size() ? folder_uids[pos] : QStringList{});
        }

        dedupe = std::make_unique<DedupeManager>(group_keys, uids_by_key, opt.folder_dedupe,
                                                 opt.unique_composition, opt.pos_threshold,
                                                 opt.cross_run, state_dir, log, history_access);
    } catch (const std::exception& e) {
        // Repetition control is optional: without it the run still makes its
        // outputs, so a broken history only costs a warning.
        dedupe.reset();
        log(QStringLiteral("[警告] 去重初始化失败，将忽略去重：") + QString::fromUtf8(e.what()));
    }
}

}  // namespace cw
