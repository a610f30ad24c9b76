/*
 * Writes the settings that shape an output to JSON and reads them back, with the option table
 * deciding which keys take part. Writing picks the JSON form from the type of the stored value.
 * Reading starts from default_options() and overwrites a field only when its key holds a usable
 * value, so it has no error to return.
 */
#include "engine/options_json.h"

#include "engine/json_text.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace cw {

using nlohmann::ordered_json;

ordered_json option_json(const Options& opt, const OptionRow& row) {
    return std::visit(
        [](const auto& v) -> ordered_json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>)
                return utf8(v);
            else if constexpr (std::is_same_v<T, std::optional<QString>>)
                return optional_text(v);
            else if constexpr (std::is_same_v<T, std::optional<double>>)
                return optional_number(v);
            else
                return v;
        },
        option_value(opt, row));
}

ordered_json options_json(const Options& opt) {
    ordered_json j = ordered_json::object();
    // ordered_json keeps insertion order, so the keys come out in the table's order.
    for (const OptionRow& row : option_table())
        if (row.scope == OptionScope::Output)
            j[row.key] = option_json(opt, row);
    return j;
}

Options options_from_json(const ordered_json& settings) {
    Options o = default_options();
    for (const OptionRow& row : option_table()) {
        if (row.scope != OptionScope::Output)
            continue;
        // find() on something that is not an object gives end(), so such a document reads as plain
        // defaults.
        const auto it = settings.find(row.key);
        if (it == settings.end())
            continue;
        const ordered_json& v = *it;
        const std::optional<double> n = number_of(v);
        // A number is needed by three of the branches below. For an int field it must also be
        // whole: crf 20.0 is taken as 20, while 20.5 leaves the default.
        const bool finite = n && std::isfinite(*n);
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(o.*member)>;
                if constexpr (std::is_same_v<T, bool>) {
                    if (v.is_boolean())
                        o.*member = v.get<bool>();
                } else if constexpr (std::is_same_v<T, int>) {
                    // pos_threshold, a choice, is kept as a number too.
                    if (finite && *n == std::trunc(*n) &&
                        std::fabs(*n) <= std::numeric_limits<int>::max())
                        o.*member = int(*n);
                } else if constexpr (std::is_same_v<T, double>) {
                    if (finite)
                        o.*member = *n;
                } else if constexpr (std::is_same_v<T, std::optional<double>>) {
                    // null: off, as the default is.
                    if (finite)
                        o.*member = *n;
                } else if constexpr (std::is_same_v<T, QString>) {
                    // Empty text counts as missing, so a choice keeps its default word.
                    if (const QString t = text_of(v); !t.isEmpty())
                        o.*member = t;
                } else {
                    // The optional path fields. Their rows have Run scope and are skipped above,
                    // but std::visit needs this branch to compile for each member type.
                    if (const QString t = text_of(v); !t.isEmpty())
                        o.*member = t;
                }
            },
            row.member);
    }
    return o;
}

}  // namespace cw
