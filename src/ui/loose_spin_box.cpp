#include "ui/loose_spin_box.h"

#include "base/text_forms.h"

#include <QLineEdit>

#include <algorithm>

namespace cw {

LooseSpinBox::LooseSpinBox(int minimum, int maximum, int value, QWidget* parent)
    : QAbstractSpinBox(parent), minimum_(minimum), maximum_(maximum) {
    connect(lineEdit(), &QLineEdit::textChanged, this, &LooseSpinBox::textChanged);
    set_value(value);
}

std::optional<int> LooseSpinBox::number() const {
    return parse_whole_number(text());
}

void LooseSpinBox::set_value(int value) {
    set_text(QString::number(value));
}

void LooseSpinBox::set_text(const QString& text) {
    lineEdit()->setText(text);
}

void LooseSpinBox::stepBy(int steps) {
    // An unreadable entry steps from the lower bound, like an empty field.
    const long long current = number().value_or(minimum_);
    const long long next = std::clamp(current + steps, (long long)minimum_, (long long)maximum_);
    set_value(int(next));
    selectAll();
}

QValidator::State LooseSpinBox::validate(QString& input, int&) const {
    // Whole numbers only: a fraction could not be kept, and dropping it
    // silently would run with another value than the one typed. Digits, a
    // sign and blanks may be typed; whether they make a number is said when
    // the run starts.
    for (const QChar c : input)
        if (!c.isDigit() && c != u'+' && c != u'-' && !c.isSpace())
            return QValidator::Invalid;
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled LooseSpinBox::stepEnabled() const {
    if (isReadOnly())
        return StepNone;
    const std::optional<int> value = number();
    if (!value)
        return StepUpEnabled | StepDownEnabled;
    StepEnabled flags = StepNone;
    if (*value < maximum_)
        flags |= StepUpEnabled;
    if (*value > minimum_)
        flags |= StepDownEnabled;
    return flags;
}

}  // namespace cw
