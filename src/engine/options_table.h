#pragma once

// The run options as one table: a row per setting of Options with its names
// in every front end and file, its kind, range or choices, default and help.
// The command line and its --help, settings files, the manifest's and plan
// files' settings and the window's remembered settings are all made from it,
// so an option is added with one row and one Options field (and, for the
// window, one control bound to the row's key in ui/).

#include "engine/options.h"

#include <QAnyStringView>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

namespace cw {

enum class OptionKind {
    Flag,         // on or off
    Choice,       // one word of a list
    Whole,        // a whole number
    Decimal,      // a number
    OnOffNumber,  // a number that is either off or on with its value
    Path,         // a file or folder; absent when left blank
    Text,         // free text
};

// Where a setting is kept besides settings files (which keep every one).
enum class OptionScope {
    // It shapes what an output is: kept in every manifest line's "settings"
    // and in a plan file's "options" too.
    Output,
    // How many, how fast and where: counts, threads, paths and names.
    Run,
};

// What becomes of a number outside the range. The command line refuses it
// first, so these are the window's forgiving rules (where the window's spin
// boxes stop is their own business).
enum class OutOfRange {
    AsTyped,      // kept as typed: the engine has fallbacks of its own
    RaisedToMin,  // below the minimum it becomes the minimum
    Clamped,      // held inside the range both ways
};

using OptionMember =
    std::variant<bool Options::*, int Options::*, double Options::*, QString Options::*,
                 std::optional<double> Options::*, std::optional<QString> Options::*>;
// A value as the field holds it; the alternative matches the field's type.
using OptionValue =
    std::variant<bool, int, double, QString, std::optional<double>, std::optional<QString>>;

struct OptionRow {
    OptionMember member;
    OptionKind kind;
    // The key in settings files, manifests and plan files ("split_groups_count").
    const char* key;
    // The long option ("split-groups-count"). A flag that is on by default
    // is turned off by its option ("no-mux-audio").
    const char* cli;
    // The window's remembered-settings key of its control ("split_groups");
    // for an on/off number the key of its value.
    const char* window_key;
    // An on/off number: the key of its check box ("loudness").
    const char* window_switch_key = nullptr;
    OptionScope scope = OptionScope::Output;
    OptionValue def;
    // The value's name in --help: "n", "seconds", "name", "file", ...
    const char* value_name = nullptr;
    // Numbers: the range the command line takes.
    double min = 0;
    double max = 0;
    OutOfRange out_of_range = OutOfRange::AsTyped;
    // An on/off number: what its field shows while it is off.
    double off_value = 0;
    // A choice: the words it takes, in the order --help lists them. A text:
    // the tokens it knows, for the help.
    QStringList (*values)() = nullptr;
    // Paths and texts: blanks at both ends are dropped.
    bool trim = false;
    // Paths: the command line makes the path absolute against the current
    // folder.
    bool cli_absolute = false;
    // --help's text; "%1" stands for the range, the choices or the tokens.
    const char* help = "";
    // The window's caption of the field, for "“{caption}”不是有效的数字。".
    const char* caption = "";
    // A path or text left blank: what is used instead.
    const char* default_note = nullptr;
};

// The words each choice takes, in the order the help lists them.
QStringList strategy_values();
QStringList mode_values();
QStringList preset_values();
QStringList encoder_values();
QStringList folder_dedupe_values();
QStringList pos_threshold_values();

// Every option. The rows that shape an output keep the order of the
// manifest's "settings", and the run settings the order in which a settings
// file lists them after those, so the files keep their key order.
const std::vector<OptionRow>& option_table();
// The row of a settings-file key or a long option name; null when none.
const OptionRow* find_option(QAnyStringView key);
const OptionRow* find_cli_option(QAnyStringView name);
// The row of a key the program itself names; throws std::logic_error for
// any other (a typo in the code, not in user input).
const OptionRow& option_row(QAnyStringView key);
// The row's place in option_table().
qsizetype option_index(const OptionRow& row);

OptionValue option_value(const Options& opt, const OptionRow& row);
void set_option_value(Options& opt, const OptionRow& row, const OptionValue& value);

// Whether a flag's command-line option turns it off ("--no-mux-audio").
bool cli_turns_off(const OptionRow& row);
// The choices a choice takes.
QStringList option_choices(const OptionRow& row);
// "0 to 51", "-50 to -5": a number's range as the help and the messages give it.
QString range_text(const OptionRow& row);
// The default as --help and the README give it: "30.0", "seq", "off", the
// note of a path; empty for a flag and a path without a note.
QString default_text(const OptionRow& row);
// The help of the row's option: its text, the range or choices put in, and
// " (default: ...)" where it has a default to show.
QString help_text(const OptionRow& row);

}  // namespace cw
