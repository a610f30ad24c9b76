#include "base/text_forms.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace cw {

QString shortest_double_text(double value) {
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Shortest round-trip digits, laid out the way Python's repr does: plain
    // decimal for exponents from -4 to 15, scientific outside that range.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    const int exp = std::stoi(sci.substr(epos + 1));
    std::string sign;
    if (!mantissa.empty() && mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    if (exp < -4 || exp >= 16) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        return QString::fromStdString(out + ebuf);
    }
    std::string out;
    if (exp < 0) {
        out = "0." + std::string(std::size_t(-exp - 1), '0') + digits;
    } else if (std::size_t(exp) + 1 >= digits.size()) {
        out = digits + std::string(std::size_t(exp) + 1 - digits.size(), '0') + ".0";
    } else {
        out = digits.substr(0, std::size_t(exp) + 1) + "." + digits.substr(std::size_t(exp) + 1);
    }
    return QString::fromStdString(sign + out);
}

QString fixed_text(double value, int decimals) {
    if (!std::isfinite(value))
        return shortest_double_text(value);
    // to_chars with a precision rounds the exact binary value, like printf.
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

double round_decimals(double value, int decimals) {
    if (!std::isfinite(value))
        return value;
    const QByteArray text = fixed_text(value, decimals).toLatin1();
    double out = value;
    std::from_chars(text.constData(), text.constData() + text.size(), out);
    return out;
}

bool codepoint_less(const QString& a, const QString& b) {
    const int na = a.size();
    const int nb = b.size();
    int i = 0;
    int j = 0;
    while (i < na && j < nb) {
        char32_t ca = a.at(i).unicode();
        if (QChar::isHighSurrogate(ca) && i + 1 < na && a.at(i + 1).isLowSurrogate()) {
            ca = QChar::surrogateToUcs4(a.at(i), a.at(i + 1));
            ++i;
        }
        char32_t cb = b.at(j).unicode();
        if (QChar::isHighSurrogate(cb) && j + 1 < nb && b.at(j + 1).isLowSurrogate()) {
            cb = QChar::surrogateToUcs4(b.at(j), b.at(j + 1));
            ++j;
        }
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    return (i >= na) && (j < nb);
}

void sort_by_codepoint(QStringList& list) {
    std::stable_sort(list.begin(), list.end(), codepoint_less);
}

std::optional<double> parse_double(const QString& text) {
    // One reading for every number a user types or a tool prints: an optional
    // sign, digits with at most one point, an optional exponent. from_chars
    // ignores the C locale, so "1.5" reads the same whatever decimal separator
    // the user's locale has, and a comma is never a separator of any kind.
    QByteArray bytes = text.trimmed().toUtf8();
    bool negative = false;
    if (!bytes.isEmpty() && (bytes.front() == '+' || bytes.front() == '-')) {
        negative = bytes.front() == '-';
        bytes.remove(0, 1);
    }
    // from_chars would also take "inf", "nan" and their spellings; a number
    // here starts with a digit or a point.
    if (bytes.isEmpty() || !(std::isdigit((unsigned char)bytes.front()) || bytes.front() == '.'))
        return std::nullopt;
    double value = 0.0;
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    const auto res = std::from_chars(begin, end, value);
    if (res.ec != std::errc() || res.ptr != end || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

std::optional<int> parse_whole_number(const QString& text) {
    const std::optional<double> value = parse_double(text);
    if (!value)
        return std::nullopt;
    const double whole = std::trunc(*value);
    if (whole < double(std::numeric_limits<int>::min()) ||
        whole > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(whole);
}

}  // namespace cw
