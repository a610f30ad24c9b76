#pragma once

#include <QComboBox>
#include <QSize>
#include <QString>

#include <algorithm>

class QBoxLayout;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace cw {

class LooseSpinBox;

// The window's controls as its layout describes them: widths in average
// characters of the widget's font, frames with tight margins.

// Pixel width of `n` average characters of the widget's font.
int chars(const QWidget* w, int n);

template <typename Table>
QComboBox* make_combo(const Table& table, const QString& initial, int width_chars) {
    auto* combo = new QComboBox;
    for (const auto& row : table)
        combo->addItem(row.first);
    combo->setCurrentText(initial);
    // At least the given width, wider when a label needs it so no label is cut.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // An explicit minimum replaces the widget's own in the layout, so it must
    // not be less than the longest label needs.
    combo->setMinimumWidth(std::max(chars(combo, width_chars), combo->minimumSizeHint().width()));
    return combo;
}

QLineEdit* make_entry(const QString& text, int width_chars);
LooseSpinBox* make_spin(int minimum, int maximum, int value, int width_chars);
QCheckBox* make_check(const QString& text, bool checked);

// The style's default frame padding is generous; with it the window would not
// fit its 940-pixel opening height.
template <typename L>
L* tight(L* layout) {
    layout->setContentsMargins(8, 4, 8, 6);
    layout->setSpacing(4);
    return layout;
}

// Labelled frames sit 10 pixels in from the sides of the content area.
void add_frame(QVBoxLayout* layout, QWidget* frame, int stretch = 0);

// A row of pictures with their names below (clips of an output or a
// folder), one line high, scrolled sideways.
QListWidget* make_picture_strip(QSize icon);

// A "最近使用" button whose menu is `menu`, filled when it opens.
QToolButton* make_recent_button(QMenu** menu);

}  // namespace cw
