#include "base/paths.h"
#include "engine/output_dir.h"
#include "engine/source_library.h"
#include "ui/app.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QUrl>

namespace cw {

namespace {

const QString kPlaceholder = QStringLiteral("（此处支持拖拽文件夹；或点击上方按钮添加）");
const QString kDropNothing =
    QStringLiteral("[拖拽] 未识别到有效文件夹：请拖入文件夹，或拖入视频文件（会自动取父目录）。");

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
    return QFileInfo(path).absolutePath();
}

}  // namespace

void App::add_folder() {
    const std::optional<QString> picked =
        dialogs_->pick_folder(root, QStringLiteral("选择素材文件夹"), picker_dirs.folders);
    if (!picked)
        return;
    const QString folder = absolute_path(*picked);
    picker_dirs.folders = parent_folder(folder);
    if (!folders.contains(folder))
        folders << folder;
    refresh_list();
    auto_set_outdir();
}

void App::clear_folders() {
    folders.clear();
    refresh_list();
}

void App::refresh_list() {
    listbox->clear();
    if (folders.isEmpty()) {
        listbox->addItem(kPlaceholder);
        return;
    }
    for (const QString& f : folders)
        listbox->addItem(file_name_of(f));
}

void App::on_drop_items(const QStringList& items) {
    int added = 0;
    for (const QString& raw_item : items) {
        QString item = raw_item.trimmed();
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
        if (info.isFile() && has_supported_ext(info.fileName(), SUPPORTED_EXTS))
            item = info.absolutePath();
        if (QFileInfo(item).isDir()) {
            const QString folder = absolute_path(item);
            if (!folders.contains(folder)) {
                folders << folder;
                ++added;
            }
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
    out_set = true;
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
