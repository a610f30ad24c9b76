/*
 * Builds form controls with their size and starting state already set. The make_ functions return
 * widgets without a parent, so the caller must put them in a layout or otherwise own them. Text
 * widths are measured once, in the font the widget has when it is made.
 */
#include "ui/form_widgets.h"

#include "ui/loose_spin_box.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

namespace cw {

int chars(const QWidget* w, int n) {
    return w->fontMetrics().averageCharWidth() * n;
}

QLineEdit* make_entry(const QString& text, int width_chars) {
    auto* entry = new QLineEdit(text);
    // Room for the frame and the text margins around the characters.
    entry->setFixedWidth(chars(entry, width_chars) + 12);
    return entry;
}

// A `value` outside the range is shown as given; the bounds act on the arrows only.
LooseSpinBox* make_spin(int minimum, int maximum, int value, int width_chars) {
    auto* spin = new LooseSpinBox(minimum, maximum, value);
    // Room for the arrow buttons beside the digits.
    spin->setFixedWidth(chars(spin, width_chars) + 28);
    return spin;
}

QCheckBox* make_check(const QString& text, bool checked) {
    auto* check = new QCheckBox(text);
    check->setChecked(checked);
    return check;
}

void add_frame(QVBoxLayout* layout, QWidget* frame, int stretch) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 0, 10, 0);
    row->addWidget(frame);
    layout->addLayout(row, stretch);
}

QListWidget* make_picture_strip(QSize icon) {
    auto* strip = new QListWidget;
    // Icon mode by itself wraps and lets pictures be dragged; the calls below turn both off.
    strip->setViewMode(QListView::IconMode);
    strip->setFlow(QListView::LeftToRight);
    strip->setWrapping(false);
    strip->setMovement(QListView::Static);
    strip->setIconSize(icon);
    strip->setFixedHeight(icon.height() + strip->fontMetrics().lineSpacing() + 16);
    return strip;
}

QToolButton* make_recent_button(QMenu** menu) {
    auto* button = new QToolButton;
    button->setText(QStringLiteral("最近使用"));
    button->setPopupMode(QToolButton::InstantPopup);
    *menu = new QMenu(button);
    // setMenu takes no ownership: the menu lives as long as the button because it is its child.
    button->setMenu(*menu);
    return button;
}

}  // namespace cw
