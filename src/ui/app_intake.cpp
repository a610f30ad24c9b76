/*
 * Keeps the window's source folders, output folder and audio choice up to date as the user picks,
 * drops, removes or reorders. The `folders` list is the shared state: adding and removing change
 * it first and then rebuild the list widget from it, while a dragged row goes the other way and is
 * read back from the widget. Adding, removing and reordering end by working out the default output
 * folder again, which gives way to one the user picked. A cancelled picker changes nothing.
 */
#include "base/extensions.h"
#include "base/paths.h"
#include "engine/output_dir.h"
#include "engine/source_library.h"
#include "ui/app.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>

namespace cw {

namespace {

const QString kPlaceholder = QStringLiteral("（此处支持拖拽文件夹；或点击上方按钮添加）");
const QString kDropNothing =
    QStringLiteral("[拖拽] 未识别到有效文件夹：请拖入文件夹，或拖入视频文件（会自动取父目录）。");

// Removes every leading and trailing `c` but leaves those inside: stripping "{" from "{{a{b" gives
// "a{b". A string of nothing but `c` becomes empty, because the first loop stops at `e`.
QString strip_chars(QString s, QChar c) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s[b] == c)
        ++b;
    while (e > b && s[e - 1] == c)
        --e;
    return s.mid(b, e - b);
}

// Where a picker was when the user chose `path`: the folder that holds it, so
// the next pick of the same kind shows its siblings.
QString parent_folder(const QString& path) {
    // D:/clips/a gives D:/clips. A trailing slash would make Qt return D:/clips/a itself, so pass
    // paths without one.
    return QFileInfo(path).absolutePath();
}

}  // namespace

void App::add_folder() {
    const std::optional<QStringList> picked =
        dialogs_->pick_folders(root, QStringLiteral("选择素材文件夹"), picker_dirs.folders);
    if (!picked || picked->isEmpty())
        return;
    picker_dirs.folders = parent_folder(absolute_path(picked->first()));
    add_folders(*picked);
}

void App::add_folders(const QStringList& picked) {
    for (const QString& p : picked) {
        const QString folder = absolute_path(p);
        // A path that is not an existing folder is skipped before it can reach either `folders` or
        // the recent list.
        if (!QFileInfo(folder).isDir())
            continue;
        if (!folders.contains(folder))
            folders << folder;
        // Runs for folders already listed too, so picking one again moves it to the front of the
        // recent list.
        remember_recent(recent_folders, folder);
    }
    refresh_list();
    auto_set_outdir();
}

void App::remember_recent(QStringList& list, const QString& path) {
    constexpr int kKept = 10;
    // Removing the path before putting it in front keeps it unique. A new path on a full list
    // makes eleven entries, and the loop then drops the oldest.
    list.removeAll(path);
    list.prepend(path);
    while (list.size() > kKept)
        list.removeLast();
}

void App::clear_folders() {
    // An empty list has nothing to lose, so it is refreshed without a question.
    if (!folders.isEmpty() &&
        !dialogs_->ask_yes_no(
            root, QStringLiteral("清空列表"),
            QStringLiteral("从列表移除全部 %1 个素材文件夹吗？（文件夹本身不会被删除）")
                .arg(folders.size())))
        return;
    folders.clear();
    refresh_list();
}

void App::remove_selected_folders() {
    if (folders.isEmpty())
        return;
    // The paths are copied out first, because refresh_list deletes the items that hold them.
    QStringList gone;
    for (const QListWidgetItem* item : listbox->selectedItems())
        gone << item->data(Qt::UserRole).toString();
    if (gone.isEmpty())
        return;
    for (const QString& f : gone)
        folders.removeAll(f);
    refresh_list();
    auto_set_outdir();
}

void App::_sync_folders_from_list() {
    QStringList order;
    for (int i = 0; i < listbox->count(); ++i) {
        const QString path = listbox->item(i)->data(Qt::UserRole).toString();
        // The placeholder row carries no path, so it drops out here.
        if (!path.isEmpty())
            order << path;
    }
    // Only a move of the same folders counts.
    if (order.size() != folders.size() || order == folders)
        return;
    // Sorted copies tell a move from any other difference: B, A against A, B is accepted, while A,
    // A against A, B is refused and `folders` stays as it was.
    QStringList sorted_new = order;
    QStringList sorted_old = folders;
    sorted_new.sort();
    sorted_old.sort();
    if (sorted_new != sorted_old)
        return;
    folders = order;
    auto_set_outdir();
}

void App::refresh_list() {
    // Holds back the model's signals until the function returns, so code connected to them is not
    // called for a half-built list.
    const QSignalBlocker quiet(listbox->model());
    listbox->clear();
    if (folders.isEmpty()) {
        auto* placeholder = new QListWidgetItem(kPlaceholder);
        // Enabled only: the hint can be neither selected for removal nor dragged.
        placeholder->setFlags(Qt::ItemIsEnabled);
        listbox->addItem(placeholder);
        btn_remove_folder->setEnabled(false);
        return;
    }
    for (const QString& f : folders) {
        // Counted by name, as a scan does: a folder listing, no probing.
        const QFileInfoList files = QDir(f).entryInfoList(QDir::Files | QDir::Hidden);
        int clips = 0;
        for (const QFileInfo& file : files)
            if (has_supported_ext(file.fileName(), SUPPORTED_EXTS))
                ++clips;
        auto* item =
            new QListWidgetItem(QStringLiteral("%1（%2 个视频）").arg(file_name_of(f)).arg(clips));
        item->setToolTip(QDir::toNativeSeparators(f));
        // The row text shows just the name and count, so the full path stored here is what removal
        // and reordering read back. It also keeps folders of the same name apart.
        item->setData(Qt::UserRole, f);
        // Without the drop flag a row cannot be dropped onto another one, only between rows.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
        listbox->addItem(item);
    }
    // The rebuilt rows start unselected, so there is nothing to remove yet.
    btn_remove_folder->setEnabled(false);
}

void App::on_drop_items(const QStringList& items) {
    int added = 0;
    for (const QString& raw_item : items) {
        QString item = raw_item.trimmed();
        // Quotes go before braces, so an item wrapped in both is fully unwrapped. Braces can still
        // be there because the fallback splitter leaves them on its items.
        item = strip_chars(item, u'"');
        item = strip_chars(item, u'{');
        item = strip_chars(item, u'}');
        if (item.isEmpty())
            continue;
        // Text drags from a file manager may carry file URLs instead of paths.
        if (item.startsWith(QStringLiteral("file:"))) {
            const QUrl url(item);
            if (url.isLocalFile())
                item = url.toLocalFile();
        }
        const QFileInfo info(item);
        // A supported video stands for its folder, so two videos from D:/clips add D:/clips once.
        if (info.isFile() && has_supported_ext(info.fileName(), SUPPORTED_EXTS))
            item = info.absolutePath();
        if (QFileInfo(item).isDir()) {
            const QString folder = absolute_path(item);
            if (!folders.contains(folder)) {
                folders << folder;
                ++added;
            }
            remember_recent(recent_folders, folder);
        }
    }
    if (added == 0)
        _log(kDropNothing);
    refresh_list();
    auto_set_outdir();
}

void App::auto_set_outdir() {
    if (folders.isEmpty())
        return;
    // A picked folder holds only while the field has text; emptying the field lets the default
    // return.
    if (out_set && !ent_out->text().trimmed().isEmpty())
        return;
    // A folder the default gave earlier stays, even once a run created it.
    out_dir = kept_or_default_out_dir(folders, ent_out->text());
    ent_out->setText(out_dir);
}

void App::pick_out() {
    const std::optional<QString> picked =
        dialogs_->pick_folder(root, QStringLiteral("选择输出目录"), picker_dirs.out_dir);
    if (!picked)
        return;
    out_dir = *picked;
    picker_dirs.out_dir = parent_folder(absolute_path(*picked));
    // From here on auto_set_outdir leaves this choice alone.
    out_set = true;
    remember_recent(recent_out_dirs, absolute_path(*picked));
    ent_out->setText(out_dir);
}

void App::pick_audio() {
    const std::optional<QString> picked =
        dialogs_->pick_open_file(root, QStringLiteral("选择音频文件"), picker_dirs.audio_file,
                                 {{QStringLiteral("音频文件"), ext_patterns(SUPPORTED_AUDIO_EXTS)},
                                  {QStringLiteral("所有文件"), QStringLiteral("*.*")}});
    if (!picked)
        return;
    form_->set_audio_file(absolute_path(*picked));
    picker_dirs.audio_file = parent_folder(form_->audio_path());
}

void App::pick_audio_dir() {
    const std::optional<QString> picked = dialogs_->pick_folder(
        root, QStringLiteral("选择音频文件夹（批量）"), picker_dirs.audio_dir);
    if (!picked)
        return;
    form_->set_audio_folder(absolute_path(*picked));
    picker_dirs.audio_dir = parent_folder(form_->audio_dir());
}

}  // namespace cw
