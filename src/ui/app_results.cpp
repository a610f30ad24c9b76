/*
 * Shows outputs as rows, either one by one as a run reports them or all at once from an output
 * folder's manifest. A row carries its own data in item roles on the first column: the output's
 * path, its length and its clips' paths and midpoints. Opening, the context menu, the trash
 * action, the clip strip and the pictures read those roles back, so no second table has to be kept
 * in step. Pictures come from thumbs_, at once or later through its ready signal, and are matched
 * to rows by video path. The buttons for the output folder, the CSV export and the newest run log
 * are built here too.
 */
#include "base/extensions.h"
#include "base/paths.h"
#include "base/text_forms.h"
#include "engine/distinctness.h"
#include "engine/manifest.h"
#include "ui/app.h"
#include "ui/form_widgets.h"
#include "ui/thumbnails.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

// The results list under the log, the manifest's spreadsheet and the run
// logs: what a user needs to find an output again and see what is in it.
namespace cw {

namespace {

// The order matches the header labels in build_results, and kColumns is the column count. Item
// data sits on kName whatever column it describes.
enum Column { kName, kLength, kClips, kNearest, kState, kColumns };

// One decimal, so 12.34 becomes "12.3 秒".
QString seconds_text(double s) {
    return QStringLiteral("%1 秒").arg(s, 0, 'f', 1);
}

// File names only, in the entry's order, as in "a.mp4 + b.mp4"; the strip's tooltips give the full
// paths.
QString clips_text(const ManifestEntry& e) {
    QStringList names;
    for (const ManifestClip& c : e.clips)
        names << file_name_of(c.path);
    return names.join(QStringLiteral(" + "));
}

// Where each clip of an output is, and the middle of the part it used.
constexpr int kClipPathsRole = Qt::UserRole + 1;
// Runs parallel to kClipPathsRole: the value at index i belongs to the path at index i.
constexpr int kClipMidsRole = Qt::UserRole + 2;
// The output's length in seconds, from which _ask_picture takes the middle. Rows built without a
// manifest entry lack it, and it then reads as 0.
constexpr int kLengthRole = Qt::UserRole + 3;

// The returned item has no owner yet; the caller hands it to the list with addTopLevelItem.
QTreeWidgetItem* entry_row(const ManifestEntry& e, const QString& path, const QString& state) {
    auto* item = new QTreeWidgetItem;
    QStringList clip_paths;
    QVariantList clip_mids;
    for (const ManifestClip& c : e.clips) {
        clip_paths << c.path;
        // A clip used from 4 s to 10 s gives 7 s. Without an end point the picture is taken one
        // second after the start, so 4 s gives 5 s.
        clip_mids << (c.out_sec ? (c.in_sec + *c.out_sec) / 2.0 : c.in_sec + 1.0);
    }
    item->setData(kName, kClipPathsRole, clip_paths);
    item->setData(kName, kClipMidsRole, clip_mids);
    item->setData(kName, kLengthRole, e.length_sec);
    item->setText(kName, e.file);
    item->setText(kLength, seconds_text(e.length_sec));
    item->setText(kClips, clips_text(e));
    item->setToolTip(kClips, clips_text(e));
    item->setText(kNearest, nearest_text(e));
    item->setText(kState, state);
    // The full path identifies the row from here on: pictures are matched by it and the file
    // actions work on it.
    item->setData(kName, Qt::UserRole, path);
    return item;
}

}  // namespace

// Returns the box with the list and the clip strip. log_actions_ is created here as well but is
// not put into that box, so the caller has to place it in a layout.
QWidget* App::build_results() {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    results = new QTreeWidget;
    results->setColumnCount(kColumns);
    results->setHeaderLabels({QStringLiteral("文件"), QStringLiteral("时长"),
                              QStringLiteral("片段"), QStringLiteral("最接近"),
                              QStringLiteral("状态")});
    results->setRootIsDecorated(false);
    results->setUniformRowHeights(true);
    results->setAllColumnsShowFocus(true);
    results->header()->setSectionResizeMode(kName, QHeaderView::ResizeToContents);
    results->header()->setSectionResizeMode(kLength, QHeaderView::ResizeToContents);
    results->header()->setSectionResizeMode(kClips, QHeaderView::Stretch);
    results->header()->setSectionResizeMode(kNearest, QHeaderView::ResizeToContents);
    results->header()->setSectionResizeMode(kState, QHeaderView::ResizeToContents);
    results->header()->setStretchLastSection(false);
    results->setToolTip(QStringLiteral("双击或按 Enter 用系统的播放器打开；右键有更多操作"));
    results->setIconSize(QSize(64, 36));
    connect(results, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { open_result(item); });
    // Whether Enter activates an item depends on the platform, so both the main and the keypad key
    // get a shortcut of their own. WidgetShortcut limits them to when the list itself has the
    // focus.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* play = new QShortcut(keys, results);
        play->setContext(Qt::WidgetShortcut);
        connect(play, &QShortcut::activated, this, [this] { open_result(results->currentItem()); });
    }
    results->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position is in viewport coordinates, which is what itemAt expects and why the viewport
    // maps it to the screen. A click on empty space opens no menu.
    connect(results, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QTreeWidgetItem* item = results->itemAt(at))
            result_menu(item)->popup(results->viewport()->mapToGlobal(at));
    });
    // Clearing the list ends in a null current item, which show_clips_of takes as a request to
    // empty the strip.
    connect(results, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { show_clips_of(item); });
    v->addWidget(results, 1);

    // The clips of the selected output, as pictures, in plan order.
    // Low, so the tab asks for little more height than the list alone.
    clip_strip = make_picture_strip(QSize(80, 45));
    clip_strip->setToolTip(QStringLiteral("所选成品的片段（按片单顺序）"));
    v->addWidget(clip_strip);

    thumbs_ = new ThumbnailCache(ThumbnailCache::default_dir(), 500, this);
    // Connected before rows exist, so no picture that is finished later can miss its row.
    connect(
        thumbs_, &ThumbnailCache::ready, this,
        [this](const QString& video, const QString& picture) { _picture_ready(video, picture); });

    // The actions sit below both tabs, so they and their Alt keys work
    // whichever tab is shown.
    log_actions_ = new QWidget;
    auto* row = new QHBoxLayout(log_actions_);
    row->setContentsMargins(0, 4, 0, 0);
    btn_open_out = new QPushButton(QStringLiteral("打开输出目录(&O)"));
    btn_export_manifest = new QPushButton(QStringLiteral("导出清单(&M)"));
    btn_open_log = new QPushButton(QStringLiteral("打开日志(&L)"));
    btn_export_manifest->setToolTip(
        QStringLiteral("把输出目录的 clipweave-manifest.jsonl 写成表格（clipweave-manifest.csv）"));
    // A log left by an earlier session is enough to enable the button before the first run.
    btn_open_log->setEnabled(!latest_run_log().isEmpty());
    connect(btn_open_out, &QPushButton::clicked, this, [this] { open_out_dir(); });
    connect(btn_export_manifest, &QPushButton::clicked, this, [this] { export_manifest(); });
    connect(btn_open_log, &QPushButton::clicked, this, [this] { open_log(); });
    row->addWidget(btn_open_out);
    row->addWidget(btn_export_manifest);
    row->addWidget(btn_open_log);
    row->addStretch(1);
    return box;
}

// A made output with a manifest entry gets a full row. Other reports get a short one without
// length or clips: a failed report number 7 shows "第 7 条" and "失败", and having no path it cannot
// be opened or trashed.
void App::add_result(const OutputReport& r) {
    QTreeWidgetItem* item = nullptr;
    if (r.end == OutputReport::End::Made && r.entry) {
        item = entry_row(*r.entry, r.path, QStringLiteral("完成"));
    } else {
        item = new QTreeWidgetItem;
        item->setText(kName, QStringLiteral("第 %1 条").arg(r.number));
        switch (r.end) {
            // Made but without an entry: the file can still be opened and gets a picture from its
            // very start, as no length is known.
            case OutputReport::End::Made:
                item->setText(kName, file_name_of(r.path));
                item->setData(kName, Qt::UserRole, r.path);
                item->setText(kState, QStringLiteral("完成"));
                break;
            case OutputReport::End::Failed:
                item->setText(kState, QStringLiteral("失败"));
                break;
            case OutputReport::End::Stopped:
                item->setText(kState, QStringLiteral("已停止"));
                break;
            case OutputReport::End::Skipped:
                item->setText(kState,
                              r.path.isEmpty()
                                  ? QStringLiteral("跳过")
                                  : QStringLiteral("跳过（与 %1 相同）").arg(file_name_of(r.path)));
                // For a skipped output the path names the existing file it equals, so opening the
                // row plays that file. It may be empty, and then the file actions do nothing.
                item->setData(kName, Qt::UserRole, r.path);
                break;
        }
    }
    results->addTopLevelItem(item);
    results->scrollToItem(item);
    // Asked last, since the path and length it reads must already be on the item.
    _ask_picture(item);
}

// Replaces the whole list; a blank folder name just leaves it empty. Entries whose file has gone
// are kept and marked as deleted, so the list still shows what was made.
void App::load_results(const QString& dir) {
    results->clear();
    if (dir.trimmed().isEmpty())
        return;
    const ManifestRead read = read_manifest(dir);
    for (const ManifestEntry& e : read.entries) {
        const QString path = join_path(dir, e.file);
        auto* item = entry_row(
            e, path, QFileInfo::exists(path) ? QStringLiteral("已有") : QStringLiteral("已删除"));
        results->addTopLevelItem(item);
        _ask_picture(item);
    }
    // Shows the last entry, as add_result does when rows arrive one at a time.
    if (results->topLevelItemCount() > 0)
        results->scrollToItem(results->topLevelItem(results->topLevelItemCount() - 1));
}

// Accepts null because the Enter shortcuts pass the current item, and there may be none. The file
// is looked up again here, as it may have been removed since the row was made.
void App::open_result(QTreeWidgetItem* item) {
    if (!item)
        return;
    const QString path = item->data(kName, Qt::UserRole).toString();
    if (path.isEmpty())
        return;
    if (!QFileInfo::exists(path)) {
        dialogs_->show_error(root, QStringLiteral("错误"),
                             QStringLiteral("文件已不存在：%1").arg(path));
        return;
    }
    if (!dialogs_->open_path(root, path))
        dialogs_->show_error(root, QStringLiteral("错误"),
                             QStringLiteral("没有可以打开它的程序：%1").arg(path));
}

void App::_ask_picture(QTreeWidgetItem* item) {
    const QString path = item->data(kName, Qt::UserRole).toString();
    if (path.isEmpty() || !thumbs_)
        return;
    const double length = item->data(kName, kLengthRole).toDouble();
    // Half the length: a 30 s output is pictured at 15 s. Without a picture at hand the icon stays
    // empty until _picture_ready sets it.
    if (const std::optional<QString> picture = thumbs_->request(path, length / 2.0))
        item->setIcon(kName, QIcon(*picture));
}

// Searches by path instead of remembering items, because the lists may have been cleared or
// refilled since the request. A path with no match is ignored, and one that appears several times
// gets its icon in each place.
void App::_picture_ready(const QString& video, const QString& picture) {
    const QIcon icon(picture);
    for (int i = 0; i < results->topLevelItemCount(); ++i)
        if (results->topLevelItem(i)->data(kName, Qt::UserRole).toString() == video)
            results->topLevelItem(i)->setIcon(kName, icon);
    for (QListWidget* strip : {clip_strip, folder_strip})
        for (int i = 0; i < strip->count(); ++i)
            if (strip->item(i)->data(Qt::UserRole).toString() == video)
                strip->item(i)->setIcon(icon);
}

void App::show_folder_clips(const QString& folder) {
    folder_strip->clear();
    folder_strip->setVisible(!folder.isEmpty());
    if (folder.isEmpty())
        return;
    // The first few by name, as a scan orders them; a picture each, a second
    // into the clip (its start when it is shorter).
    constexpr int kShown = 24;
    QStringList names;
    // Looks only at files directly in the folder, hidden ones included, and not into subfolders.
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        if (has_supported_ext(f.fileName(), SUPPORTED_EXTS))
            names << f.fileName();
    // Sorted before the cut below, so the strip shows the first names in order and not just the
    // first ones listed. By code point, "B" comes before "a".
    sort_by_codepoint(names);
    // With 30 clips 24 are shown, with 5 all 5.
    for (qsizetype i = 0; i < std::min<qsizetype>(names.size(), kShown); ++i) {
        const QString path = join_path(folder, names[i]);
        auto* clip = new QListWidgetItem(names[i]);
        clip->setToolTip(path);
        clip->setData(Qt::UserRole, path);
        if (thumbs_)
            if (const std::optional<QString> picture = thumbs_->request(path, 1.0))
                clip->setIcon(QIcon(*picture));
        folder_strip->addItem(clip);
    }
}

// Clears first, so null or a row without clip data leaves an empty strip and not the clips of the
// previous row.
void App::show_clips_of(QTreeWidgetItem* item) {
    clip_strip->clear();
    if (!item)
        return;
    const QStringList paths = item->data(kName, kClipPathsRole).toStringList();
    const QVariantList mids = item->data(kName, kClipMidsRole).toList();
    for (qsizetype i = 0; i < paths.size(); ++i) {
        auto* clip = new QListWidgetItem(file_name_of(paths[i]));
        clip->setToolTip(paths[i]);
        clip->setData(Qt::UserRole, paths[i]);
        // Should a midpoint be lacking, the clip is pictured at its start.
        if (thumbs_)
            if (const std::optional<QString> picture =
                    thumbs_->request(paths[i], i < mids.size() ? mids[i].toDouble() : 0.0))
                clip->setIcon(QIcon(*picture));
        clip_strip->addItem(clip);
    }
}

// The caller only has to show the menu: it deletes itself on closing. Actions are enabled by what
// is on disk at this moment, and open_result and trash_result check again when chosen.
QMenu* App::result_menu(QTreeWidgetItem* item) {
    auto* menu = new QMenu(results);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString path = item->data(kName, Qt::UserRole).toString();
    const bool there = !path.isEmpty() && QFileInfo::exists(path);
    QAction* play =
        menu->addAction(QStringLiteral("播放"), this, [this, item] { open_result(item); });
    play->setEnabled(there);
    QAction* folder = menu->addAction(QStringLiteral("打开所在文件夹"), this, [this, path] {
        dialogs_->open_path(root, QFileInfo(path).absolutePath());
    });
    // Needs only the folder, so it still works for an output that has been deleted.
    folder->setEnabled(!path.isEmpty() && QFileInfo(QFileInfo(path).absolutePath()).isDir());
    QAction* clips = menu->addAction(QStringLiteral("显示片段"), this, [this, item] {
        results->setCurrentItem(item);
        // Called directly as well, because selecting a row that is already current emits no change
        // signal and the strip might stay as it was.
        show_clips_of(item);
        clip_strip->setFocus();
    });
    clips->setEnabled(!item->data(kName, kClipPathsRole).toStringList().isEmpty());
    menu->addSeparator();
    QAction* trash = menu->addAction(QStringLiteral("删除到回收站…"), this,
                                     [this, item] { trash_result(item); });
    trash->setEnabled(there);
    return menu;
}

// True only when the file really went to the trash; a missing file, a "no" or a failed move gives
// false. The row stays in the list in every case.
bool App::trash_result(QTreeWidgetItem* item) {
    const QString path = item->data(kName, Qt::UserRole).toString();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    if (!dialogs_->ask_yes_no(
            root, QStringLiteral("删除成品"),
            QStringLiteral("把“%1”移到回收站吗？输出清单中仍保留它的记录（标为已删除）。")
                .arg(file_name_of(path))))
        return false;
    if (!QFile::moveToTrash(path)) {
        dialogs_->show_error(root, QStringLiteral("错误"),
                             QStringLiteral("无法移到回收站：%1").arg(path));
        return false;
    }
    // The manifest keeps its line: a later run still knows the composition,
    // and the list shows the output as deleted, as it would after a restart.
    item->setText(kState, QStringLiteral("已删除"));
    _log(QStringLiteral("[清单] 已移到回收站：%1").arg(path));
    return true;
}

// Works on the text in the field as it stands now, which may differ from the folder of the last
// run. It creates nothing: a folder that does not exist yet is reported.
void App::open_out_dir() {
    const QString dir = ent_out->text().trimmed();
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        dialogs_->show_error(root, QStringLiteral("错误"),
                             dir.isEmpty() ? QStringLiteral("请先选择输出目录")
                                           : QStringLiteral("输出目录还不存在：%1").arg(dir));
        return;
    }
    dialogs_->open_path(root, dir);
}

void App::export_manifest() {
    const QString dir = ent_out->text().trimmed();
    if (dir.isEmpty()) {
        dialogs_->show_error(root, QStringLiteral("错误"), QStringLiteral("请先选择输出目录"));
        return;
    }
    const ManifestCsvExport r = export_manifest_csv(absolute_path(dir));
    // Comes before the error check, so skipped lines are logged even when the export itself fails.
    if (r.unreadable_lines > 0)
        _log(QStringLiteral("[警告] 输出清单中有 %1 行无法读取，已跳过：%2")
                 .arg(r.unreadable_lines)
                 .arg(manifest_path(absolute_path(dir))));
    if (r.error) {
        dialogs_->show_error(root, QStringLiteral("导出清单"), *r.error);
        return;
    }
    _log(QStringLiteral("[清单] 已导出 %1 条成品记录：%2").arg(r.entries).arg(r.path));
    // Brings the log up to date before the box opens, so the line can be read behind it.
    flush_log();
    dialogs_->show_info(root, QStringLiteral("导出清单"),
                        QStringLiteral("已导出 %1 条成品记录：\n%2").arg(r.entries).arg(r.path));
}

// Prefers the log of this session and gives an empty string when there is none at all;
// build_results uses that to disable the button.
QString App::latest_run_log() const {
    if (!run_log_.path().isEmpty())
        return run_log_.path();
    // After a restart: the newest log an earlier run left (their names
    // start with the run's date and time, so the last by name is newest).
    const QStringList logs =
        QDir(log_dir).entryList({QStringLiteral("run_*.log")}, QDir::Files, QDir::Name);
    return logs.isEmpty() ? QString() : QDir(log_dir).filePath(logs.last());
}

// Asks for the path on each press, so it follows the newest run and does nothing if no log exists.
void App::open_log() {
    const QString path = latest_run_log();
    if (path.isEmpty())
        return;
    dialogs_->open_path(root, path);
}

}  // namespace cw
