#pragma once

#include <QAbstractSpinBox>

#include <optional>

namespace cw {

// A whole-number spin box whose arrows step by 1 inside [minimum, maximum]
// but whose typed text is kept as typed: QSpinBox would silently rewrite an
// out-of-range or fractional entry, while the window reads the text itself
// and applies its own clamps when a run starts.
class LooseSpinBox : public QAbstractSpinBox {
    Q_OBJECT
  public:
    LooseSpinBox(int minimum, int maximum, int value, QWidget* parent = nullptr);

    // The text read as a number with any fraction dropped toward zero; empty
    // when it is blank, not a number, or outside the range of int.
    std::optional<int> number() const;
    void set_value(int value);
    // Replaces the text as if the user had typed it.
    void set_text(const QString& text);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

  signals:
    // The text changed, typed or set.
    void textChanged(const QString& text);

  protected:
    StepEnabled stepEnabled() const override;

  private:
    int minimum_;
    int maximum_;
};

}  // namespace cw
