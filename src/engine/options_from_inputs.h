#pragma once

#include "engine/options.h"
#include "engine/options_table.h"

#include <QString>

#include <variant>
#include <vector>

namespace cw {

// The settings as a front end holds them before they become Options: one
// entry per row of option_table(), each a switch and a text. A flag is its
// switch; an on/off number is its switch and the number's text; every other
// kind is its text: a choice's word (empty for a window label outside its
// table), a number as typed, a path as given. Both the window and the
// command line fill this and hand it to options_from_inputs, so a setting
// reads the same in either.
class OptionInputs {
  public:
    OptionInputs();

    bool on(const OptionRow& row) const { return entries_[std::size_t(option_index(row))].on; }
    const QString& text(const OptionRow& row) const {
        return entries_[std::size_t(option_index(row))].text;
    }
    void set_on(const OptionRow& row, bool on) { entries_[std::size_t(option_index(row))].on = on; }
    void set_text(const OptionRow& row, const QString& text) {
        entries_[std::size_t(option_index(row))].text = text;
    }
    // By the row's key ("output_count").
    bool on(QAnyStringView key) const { return on(option_row(key)); }
    const QString& text(QAnyStringView key) const { return text(option_row(key)); }
    void set_on(QAnyStringView key, bool on) { set_on(option_row(key), on); }
    void set_text(QAnyStringView key, const QString& text) { set_text(option_row(key), text); }

    // Not an option: the preset ("方案") the settings came from. Trimmed on
    // reading.
    QString scheme_name;

  private:
    struct Entry {
        bool on = false;
        QString text;
    };
    std::vector<Entry> entries_;
};

// The inputs that read back as `opt`: numbers in their shortest exact text.
OptionInputs inputs_from_options(const Options& opt);
// The inputs of untouched controls: the texts of default_options().
OptionInputs default_option_inputs();

// Who is asking. The window keeps its forgiving rules: a number outside its
// range becomes what the row's OutOfRange says, and a choice outside its
// list falls back to the default. The command line refuses every number
// outside its documented range and every unknown choice.
enum class InputRules { Window, CommandLine };

struct OptionsError {
    enum Kind { NotANumber, NotAWholeNumber, OutOfRange, UnknownChoice, BadNameTemplate };
    Kind kind = NotANumber;
    const OptionRow* row = nullptr;  // the setting
    QString name;                    // the command line's option name: "output-count"
    QString caption;                 // the window's caption of the field: "输出个数"
    QString value;                   // the text as given
    QString message;                 // the complete text for the front end that asked
    QString reason;                  // what is wrong, without the setting's name (English)
};

// The settings in the table's order, so the first bad one is the one
// reported.
std::variant<Options, OptionsError> options_from_inputs(const OptionInputs& in, InputRules rules);

}  // namespace cw
