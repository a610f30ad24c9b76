#include "ui/app.h"

#include <QAbstractScrollArea>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <optional>

// Drag and drop onto the window: which widgets take drops, what a drag may
// carry, and how a drop's payload becomes a list of paths for the intake.
namespace cw {

namespace {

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

}  // namespace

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

bool App::_drop_event(QObject* watched, QEvent* event) {
    const bool target =
        std::find(drop_targets_.begin(), drop_targets_.end(), watched) != drop_targets_.end();
    if (!target)
        return false;
    // A row dragged within the folder list is the list's own move.
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
        event->type() == QEvent::Drop) {
        const QObject* source = static_cast<QDropEvent*>(event)->source();
        if (source && (source == listbox || source == listbox->viewport()))
            return false;
    }
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            const QMimeData* data = drag->mimeData();
            if (data && (data->hasUrls() || data->hasText())) {
                drag->acceptProposedAction();
                return true;
            }
            return false;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (const QMimeData* data = drop->mimeData())
                on_drop(*data);
            drop->acceptProposedAction();
            return true;
        }
        default:
            return false;
    }
}

}  // namespace cw
