/*
 * Converts settings between the typed Options and the switch-and-text entries a front end holds.
 * Both directions walk option_table() and branch on the row's kind, so entries and fields are
 * matched by row and not by name. On the way in, one Reader parses numbers and checks choices for
 * the whole pass and keeps the first refusal it meets. The pass still runs to the end, and only
 * then does the error take the place of the half-filled Options.
 */
#include "engine/options_from_inputs.h"

#include "base/text_forms.h"
#include "engine/output_dir.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cw {

namespace {

// Serves a single pass: a recorded error is never cleared, so a second pass with the same Reader
// would report the first one's refusal.
class Reader {
  public:
    explicit Reader(InputRules rules) : rules_(rules) {}

    // Set once; later refusals leave it alone, so the order of the calls decides which one is
    // reported.
    std::optional<OptionsError> error;

    // The number in `text`, or nullopt after recording why it is refused.
    std::optional<double> number(const OptionRow& row, const QString& text) {
        const bool whole = row.kind == OptionKind::Whole;
        const std::optional<double> v = parse_double(text);
        if (!v) {
            fail(OptionsError::NotANumber, row, text);
            return std::nullopt;
        }
        // A fraction where a whole number belongs is refused, never cut off:
        // "--crf 18.5" must not quietly run at 18.
        if (whole && *v != std::trunc(*v)) {
            fail(OptionsError::NotAWholeNumber, row, text);
            return std::nullopt;
        }
        // Comes after the whole-number test, so "60.5" for crf is reported as not a whole number
        // and "60" as out of range.
        if (rules_ == InputRules::CommandLine && (*v < row.min || *v > row.max)) {
            fail(OptionsError::OutOfRange, row, text);
            return std::nullopt;
        }
        // The window reads a spin box into an int; text beyond that is not a
        // number it can hold.
        if (whole && (*v < double(std::numeric_limits<int>::min()) ||
                      *v > double(std::numeric_limits<int>::max()))) {
            // Also keeps the later int(*v) in options_from_inputs defined, as converting a double
            // beyond int's range is undefined behaviour.
            fail(OptionsError::NotANumber, row, text);
            return std::nullopt;
        }
        // The window's rules for a number outside the range; the command
        // line has refused it by now, so they change nothing there.
        switch (row.out_of_range) {
            case OutOfRange::AsTyped:
                return v;
            // Has no upper end: for output_count (1 to 100000) the window's 0 becomes 1, while
            // 200000 stays 200000.
            case OutOfRange::RaisedToMin:
                return std::max(row.min, *v);
            // For loudness_lufs (-50 to -5), -60 becomes -50 and 0 becomes -5.
            case OutOfRange::Clamped:
                return std::clamp(*v, row.min, row.max);
        }
        return v;
    }

    // The word of a choice; the default for one outside the list.
    QString choice(const OptionRow& row, const QString& value, const QString& fallback) {
        // The comparison is exact and case-sensitive: "Medium" is not "medium".
        const QStringList allowed = option_choices(row);
        if (allowed.contains(value))
            return value;
        // Under the window's rules nothing is recorded and the fallback is used silently.
        if (rules_ == InputRules::CommandLine && !error) {
            OptionsError e;
            e.kind = OptionsError::UnknownChoice;
            e.row = &row;
            e.name = QString::fromLatin1(row.cli);
            e.value = value;
            e.reason =
                QStringLiteral("must be one of %1, got \"%2\"").arg(allowed.join(u'|'), value);
            e.message = QStringLiteral("--%1 %2").arg(e.name, e.reason);
            error = e;
        }
        // Returned after a refusal too, so the caller can finish its pass; the recorded error then
        // keeps the result from being used.
        return fallback;
    }

  private:
    void fail(OptionsError::Kind kind, const OptionRow& row, const QString& text) {
        if (error)
            return;
        OptionsError e;
        e.kind = kind;
        // Points into the static option table, so it stays valid after this Reader is gone.
        e.row = &row;
        e.name = QString::fromLatin1(row.cli);
        e.caption = QString::fromUtf8(row.caption);
        e.value = text;
        if (kind == OptionsError::NotANumber)
            e.reason = QStringLiteral("expects a number, got \"%1\"").arg(text);
        else if (kind == OptionsError::NotAWholeNumber)
            e.reason = QStringLiteral("expects a whole number, got \"%1\"").arg(text);
        else
            e.reason = QStringLiteral("must be %1, got \"%2\"").arg(range_text(row), text);
        // One wording is enough here: under the window's rules number() refuses only text that is
        // no number, a fraction for a whole number, or a whole number too big for an int.
        if (rules_ == InputRules::Window)
            e.message = QStringLiteral("“%1”不是有效的数字。").arg(e.caption);
        else
            e.message = QStringLiteral("--%1 %2").arg(e.name, e.reason);
        error = e;
    }

    InputRules rules_;
};

// Empty text stands for "not set". With trim, text of blanks alone counts as empty too; without
// it, blanks are kept as part of the path.
std::optional<QString> present(const QString& text, bool trim) {
    const QString t = trim ? text.trimmed() : text;
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

// A choice's word for the value a field holds (pos_threshold is a number).
QString choice_word(const OptionValue& v) {
    // Gives 2 as "2", the form in which pos_threshold_values() lists it.
    if (const auto* n = std::get_if<int>(&v))
        return QString::number(*n);
    return std::get<QString>(v);
}

}  // namespace

// One entry per row from the start, because the accessors index entries_ by option_index(row)
// without growing it.
OptionInputs::OptionInputs() : entries_(option_table().size()) {}

OptionInputs inputs_from_options(const Options& opt) {
    OptionInputs in;
    for (const OptionRow& row : option_table()) {
        const OptionValue v = option_value(opt, row);
        switch (row.kind) {
            case OptionKind::Flag:
                in.set_on(row, std::get<bool>(v));
                break;
            case OptionKind::Choice:
                in.set_text(row, choice_word(v));
                break;
            case OptionKind::Whole:
                in.set_text(row, QString::number(std::get<int>(v)));
                break;
            case OptionKind::Decimal:
                in.set_text(row, shortest_double_text(std::get<double>(v)));
                break;
            case OptionKind::OnOffNumber: {
                const auto& n = std::get<std::optional<double>>(v);
                in.set_on(row, n.has_value());
                // A number that is off still gets a text, so switching it on finds a usable value:
                // loudness_lufs then starts from -14.
                in.set_text(row, shortest_double_text(n.value_or(row.off_value)));
                break;
            }
            case OptionKind::Path:
                // An absent path becomes empty text, which present() turns back into an absent
                // one.
                in.set_text(row, std::get<std::optional<QString>>(v).value_or(QString()));
                break;
            case OptionKind::Text:
                in.set_text(row, std::get<QString>(v));
                break;
        }
    }
    // Has no row in the table, so the loop does not carry it.
    in.scheme_name = opt.scheme_name;
    return in;
}

OptionInputs default_option_inputs() {
    return inputs_from_options(default_options());
}

std::variant<Options, OptionsError> options_from_inputs(const OptionInputs& in, InputRules rules) {
    Reader r(rules);
    Options o = default_options();
    for (const OptionRow& row : option_table()) {
        const QString& text = in.text(row);
        switch (row.kind) {
            case OptionKind::Flag:
                set_option_value(o, row, in.on(row));
                break;
            case OptionKind::Choice: {
                const QString word = r.choice(row, text, choice_word(row.def));
                // pos_threshold is a choice kept as an int. The word is by now a listed one or the
                // default, so toInt() gets "0", "2" or "3".
                if (std::holds_alternative<int>(row.def))
                    set_option_value(o, row, word.toInt());
                else
                    set_option_value(o, row, word);
                break;
            }
            case OptionKind::Whole:
                // The cast loses nothing: number() has already refused fractions and values beyond
                // int.
                if (const auto v = r.number(row, text))
                    set_option_value(o, row, int(*v));
                break;
            case OptionKind::Decimal:
                if (const auto v = r.number(row, text))
                    set_option_value(o, row, *v);
                break;
            // A refused number is stored as nullopt, which looks like off; r.error keeps such
            // Options from being returned.
            case OptionKind::OnOffNumber:
                // Off: its field's text is not read at all.
                if (in.on(row))
                    set_option_value(o, row, std::optional<double>(r.number(row, text)));
                break;
            case OptionKind::Path:
                set_option_value(o, row, present(text, row.trim));
                break;
            case OptionKind::Text:
                set_option_value(o, row, row.trim ? text.trimmed() : text);
                break;
        }
    }
    // The window ticks "按音频时长（优先）" whenever batch mode is on; a record
    // from elsewhere reads the same.
    o.use_audio = o.use_audio || o.audio_batch;
    // Checked after the loop and only when nothing was refused there, so a bad number or choice is
    // reported ahead of a bad template.
    if (const auto problem = name_template_problem(o.name_template); problem && !r.error) {
        OptionsError e;
        e.kind = OptionsError::BadNameTemplate;
        e.row = &option_row("name_template");
        e.name = QString::fromLatin1(e.row->cli);
        e.caption = QString::fromUtf8(e.row->caption);
        e.value = o.name_template;
        e.reason = problem->english;
        e.message = rules == InputRules::Window
                        ? problem->message
                        : QStringLiteral("--%1 \"%2\" %3").arg(e.name, o.name_template, e.reason);
        r.error = e;
    }
    o.scheme_name = in.scheme_name.trimmed();
    if (r.error)
        return *r.error;
    return o;
}

}  // namespace cw
