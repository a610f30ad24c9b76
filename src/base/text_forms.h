#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace cw {

// Shortest decimal text that reads back as the same double, always with a
// decimal point: 30.0, 29.97, 29.97002997002997.
QString shortest_double_text(double value);

// Exactly `decimals` digits after the point; the exact binary value is rounded
// correctly, an exact half going to the even digit ("2.500", "10.00").
QString fixed_text(double value, int decimals);

// The double nearest to `value` rounded to `decimals` places, with the same
// rounding rule as fixed_text (1.0625 -> 1.062, 2.0005 -> 2.001).
double round_decimals(double value, int decimals);

// Ordering by Unicode code point. QString compares UTF-16 units, which puts
// characters above U+FFFF before U+E000..U+FFFF; this does not.
bool codepoint_less(const QString& a, const QString& b);
void sort_by_codepoint(QStringList& list);

// Reads a decimal number the way a user or a tool writes it: an optional
// sign, surrounding blanks ignored, an exponent allowed ("12", " +.5 ", "-3",
// "1e3"); no comma of any kind, no "inf" or "nan". Empty optional when the
// whole text is not one finite number.
std::optional<double> parse_double(const QString& text);

// A whole number as a spin box reads its text: parse_double with any fraction
// dropped toward zero ("3.7" -> 3, "-0.5" -> 0); empty when that is outside
// the range of int.
std::optional<int> parse_whole_number(const QString& text);

}  // namespace cw
