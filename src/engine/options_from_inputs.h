#pragma once

#include "engine/options.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

namespace cw {

// The settings as a front end holds them before they become Options: choices
// as option values, numbers as the text the user typed, paths as given. Both
// the window and the command line fill this and hand it to
// options_from_inputs, so a setting reads the same in either.
struct OptionInputs {
    // Choices. The window gives an empty text for a label outside its tables.
    QString strategy;
    QString mode;
    QString preset;
    QString encoder;
    QString folder_dedupe;
    QString pos_threshold;  // "0" | "2" | "3"

    bool random_pick = false;
    bool first_folder_seq = false;
    bool split_groups_enable = false;
    bool enable_duration = false;
    bool use_audio = false;
    bool audio_batch = false;
    bool mux_audio = true;
    bool audio_tail_pad_enable = true;
    bool unique_composition = false;
    bool cross_run = false;
    bool enable_xfade = false;
    bool loudness_enable = false;
    bool max_similarity_enable = false;

    // Number texts, read with parse_double; whole-number fields refuse a
    // fraction.
    QString split_groups_count;
    QString output_count;
    QString target_sec;
    QString audio_tail_pad_sec;
    QString crf;
    QString threads;
    QString jobs;
    QString max_reroll;
    QString xfade_sec;
    QString loudness_lufs;   // read when loudness_enable
    QString max_similarity;  // read when max_similarity_enable

    // Empty means absent; audio_dir and state_dir are trimmed first.
    QString audio_path;
    QString audio_dir;
    QString state_dir;

    // Output names; the template is trimmed, and refused under both rules
    // when it cannot name files.
    QString name_template;
    bool batch_folder = false;
    QString scheme_name;
};

// The inputs that read back as `opt`: numbers in their shortest exact text.
OptionInputs inputs_from_options(const Options& opt);
// The inputs of untouched controls: the texts of default_options().
OptionInputs default_option_inputs();

// Who is asking. The window keeps its forgiving rules: a number below a
// setting's floor is raised to it, CRF and thread count pass as typed, and a
// choice outside its list falls back to the default. The command line refuses
// every number outside its documented range and every unknown choice.
enum class InputRules { Window, CommandLine };

struct OptionsError {
    enum Kind { NotANumber, NotAWholeNumber, OutOfRange, UnknownChoice, BadNameTemplate };
    Kind kind = NotANumber;
    QString name;     // the command line's option name: "output-count"
    QString caption;  // the window's caption of the field: "输出个数"
    QString value;    // the text as given
    QString message;  // the complete text for the front end that asked
    QString reason;   // what is wrong, without the setting's name (English)
};

std::variant<Options, OptionsError> options_from_inputs(const OptionInputs& in, InputRules rules);

// A numeric setting: its names and the range the command line accepts.
struct NumberField {
    QString name;
    QString caption;
    bool whole = false;
    double min = 0;
    double max = 0;
};
const std::vector<NumberField>& number_fields();
const NumberField& number_field(const QString& name);

// "0 to 51", "0 to 86400": the range as the help shows it.
QString range_text(const NumberField& field);

// The values each choice accepts, in the order the help lists them.
QStringList strategy_values();
QStringList mode_values();
QStringList preset_values();
QStringList encoder_values();
QStringList folder_dedupe_values();
QStringList pos_threshold_values();

}  // namespace cw
