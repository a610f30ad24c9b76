#include "base/paths.h"
#include "engine/source_library.h"
#include "ui/app.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QUrl>

namespace cw {

namespace {

const QString kPlaceholder = QStringLiteral("（此处支持拖拽文件夹；或点击上方按钮添加）");
const QString kDropNothing =
    QStringLiteral("[拖拽] 未识别到有效文件夹：请拖入文件夹，或拖入视频文件（会自动取父目录）。");

bool is_blank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// The list syntax that file drops have traditionally used for their payload
// (a Tcl list): blank-separated elements, "{...}" taken literally with nested
// braces, "..." up to the next quote, and backslash escapes elsewhere.
// Empty optional when the payload breaks the syntax.
std::optional<QStringList> split_list_syntax(const QString& raw) {
    QStringList out;
    const qsizetype n = raw.size();
    qsizetype i = 0;
    while (true) {
        while (i < n && is_blank(raw[i]))
            ++i;
        if (i >= n)
            break;
        QString item;
        if (raw[i] == u'{') {
            int depth = 1;
            qsizetype j = i + 1;
            for (; j < n; ++j) {
                if (raw[j] == u'\\' && j + 1 < n) {
                    ++j;  // an escaped brace does not count toward nesting
                } else if (raw[j] == u'{') {
                    ++depth;
                } else if (raw[j] == u'}' && --depth == 0) {
                    break;
                }
            }
            if (depth != 0)
                return std::nullopt;
            item = raw.mid(i + 1, j - i - 1);
            i = j + 1;
        } else if (raw[i] == u'"') {
            qsizetype j = i + 1;
            for (; j < n && raw[j] != u'"'; ++j) {
                if (raw[j] == u'\\' && j + 1 < n)
                    ++j;
                item += raw[j];
            }
            if (j >= n)
                return std::nullopt;
            i = j + 1;
        } else {
            for (; i < n && !is_blank(raw[i]); ++i) {
                if (raw[i] == u'\\' && i + 1 < n)
                    ++i;
                item += raw[i];
            }
        }
        // A closing brace or quote must end the element.
        if (i < n && !is_blank(raw[i]))
            return std::nullopt;
        out << item;
    }
    return out;
}

// Brace-aware fallback for payloads that are not a well-formed list: blanks
// outside braces separate items, and the braces stay in the items.
QStringList split_brace_aware(QString raw) {
    raw.replace(u'\r', u' ').replace(u'\n', u' ');
    QStringList out;
    QString item;
    int depth = 0;
    for (QChar c : raw) {
        if (c == u'{') {
            ++depth;
            item += c;
        } else if (c == u'}') {
            depth = std::max(0, depth - 1);
            item += c;
        } else if (c == u' ' && depth == 0) {
            if (!item.isEmpty())
                out << item;
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.isEmpty())
        out << item;
    return out;
}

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

void App::set_dnd_status(const QString& text) {
    if (lbl_dnd_status)
        lbl_dnd_status->setText(text);
}

bool App::_setup_dnd_targets(const std::vector<QWidget*>& widgets) {
    set_dnd_status(QStringLiteral("拖拽：检测中…"));
    if (!DND_AVAILABLE) {
        set_dnd_status(QStringLiteral("拖拽：不可用（缺少 Qt 拖放支持）"));
        return false;
    }
    int ok = 0;
    for (QWidget* w : widgets) {
        if (!w)
            continue;
        w->setAcceptDrops(true);
        w->installEventFilter(this);
        drop_targets_.push_back(w);
        // Item views receive drag events on their viewport, not on themselves.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            area->viewport()->setAcceptDrops(true);
            area->viewport()->installEventFilter(this);
            drop_targets_.push_back(area->viewport());
        }
        ++ok;
    }
    set_dnd_status(ok > 0 ? QStringLiteral("拖拽：已启用（可拖入文件夹/视频文件）")
                          : QStringLiteral("拖拽：初始化失败（已降级，可用“添加文件夹”按钮）"));
    return ok > 0;
}

QStringList App::_split_dnd_paths(const QString& raw) {
    if (raw.isEmpty())
        return {};
    if (std::optional<QStringList> items = split_list_syntax(raw))
        return *items;
    return split_brace_aware(raw);
}

void App::on_drop(const QMimeData& data) {
    QStringList items;
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls()) {
            if (url.isLocalFile())
                items << url.toLocalFile();
        }
    }
    if (items.isEmpty() && data.hasText())
        items = _split_dnd_paths(data.text());
    on_drop_items(items);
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
    out_dir = default_out_dir_for_folders(folders);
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
    audio_path = absolute_path(*picked);
    picker_dirs.audio_file = parent_folder(audio_path);
    audio_dir_var.clear();
    chk_audio_batch->setChecked(false);
    _sync_audio_display();
}

void App::pick_audio_dir() {
    const std::optional<QString> picked = dialogs_->pick_folder(
        root, QStringLiteral("选择音频文件夹（批量）"), picker_dirs.audio_dir);
    if (!picked)
        return;
    audio_dir_var = absolute_path(*picked);
    picker_dirs.audio_dir = parent_folder(audio_dir_var);
    audio_path.clear();
    chk_audio_batch->setChecked(true);
    chk_use_audio->setChecked(true);
    _sync_audio_display();
}

void App::_sync_audio_display() {
    ent_audio->setText(chk_audio_batch->isChecked() ? audio_dir_var.trimmed()
                                                    : audio_path.trimmed());
}

void App::_update_audio_mode_state() {
    if (chk_audio_batch->isChecked())
        chk_use_audio->setChecked(true);
    _sync_audio_display();
}

}  // namespace cw
