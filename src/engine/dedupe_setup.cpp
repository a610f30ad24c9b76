#include "base/paths.h"
#include "engine/planner.h"
#include "engine/run_error.h"
#include "engine/source_library.h"

#include <QTemporaryFile>

#include <exception>

namespace cw {

namespace {

// Why a history could not be saved into `dir`, found before the run makes
// anything: a folder that refuses a new file refuses every commit.
std::optional<QString> state_folder_write_problem(const QString& dir) {
    QTemporaryFile probe(join_path(dir.trimmed(), QStringLiteral(".write-test-XXXXXX")));
    if (probe.open())
        return std::nullopt;
    return QStringLiteral("去重状态文件夹无法写入 %1：%2").arg(dir.trimmed(), probe.errorString());
}

}  // namespace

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

        if (opt_.cross_run && history == HistoryAccess::ReadWrite && state_dir &&
            absolute_path(state_dir->trimmed()) !=
                absolute_path(join_path(out_dir_, QStringLiteral(".dedupe_state"))) &&
            absolute_path(state_dir->trimmed()) != absolute_path(out_dir_))
            state_lock_ = std::make_unique<FolderLock>(state_dir->trimmed(),
                                                       QStringLiteral("去重状态文件夹"));
        dedupe = std::make_unique<DedupeManager>(
            lib_.group_keys, uids_by_key, opt_.folder_dedupe, opt_.unique_composition,
            opt_.pos_threshold, opt_.cross_run, state_dir, log_, history, stop_evt_);
        if (opt_.cross_run && history == HistoryAccess::ReadWrite && state_dir)
            if (const auto problem = state_folder_write_problem(*state_dir))
                throw std::runtime_error(problem->toStdString());
    } catch (const std::exception& e) {
        dedupe.reset();
        // A stop during the reading of a large history: the run ends before
        // its first output, so nothing is made without repetition control.
        if (stop_evt_->is_set())
            return;
        const QString error = QString::fromUtf8(e.what());
        // A run without the repetition control its settings ask for would
        // make outputs those settings forbid and still look successful: it
        // is refused before any output. An estimate only counts, so it goes
        // on and says so.
        if (history == HistoryAccess::ReadWrite)
            throw RunRefused(
                QStringLiteral("去重初始化失败，为避免生成重复的视频，本次未开始生成：%1")
                    .arg(error)
                    .toStdString());
        log_(QStringLiteral("[警告] 去重初始化失败，将忽略去重：") + error);
    }
}

}  // namespace cw
