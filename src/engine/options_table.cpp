/*
 * Holds the table that describes each setting once, and the functions that look up its rows, reach
 * the field behind a row and word its help. The table is built on the first call of option_table()
 * and does not change afterwards, so references to rows and their positions can be kept.
 * option_value and set_option_value go through the row's member pointer, which lets callers loop
 * over rows without naming fields. The ranges and word lists that input is checked against also
 * fill help_text, so the two cannot drift apart.
 */
#include "engine/options_table.h"

#include "base/text_forms.h"
#include "engine/output_dir.h"
#include "media/encoder_table.h"

#include <cmath>
#include <stdexcept>
#include <type_traits>

namespace cw {

namespace {

using K = OptionKind;
// Rows with this scope are left out by options_json and options_from_json, which keep Output rows
// only. A new setting that changes what an output looks like must not carry it.
constexpr OptionScope kRun = OptionScope::Run;

// Upper ends keep one setting from asking for unbounded work or memory:
// counts beyond these have no use and multiply into hours of planning.
std::vector<OptionRow> make_table() {
    // The order of rows matters: options_from_inputs reads them in turn and reports the first
    // refusal, and options_json writes its keys in this order. `def` has to hold exactly the type
    // its readers take out of it, so a Decimal needs 30.0 and not 30, and an on/off number needs
    // std::optional<double>(). Designated initialisers must follow the order in which OptionRow
    // declares its fields. `key` and `cli` may differ: loudness_lufs is "loudness" on the command
    // line, and a flag that is on by default has a "no-" name there.
    return {
        {.member = &Options::strategy,
         .kind = K::Choice,
         .key = "strategy",
         .cli = "strategy",
         .window_key = "strategy",
         .def = QStringLiteral("transcode_concat"),
         .value_name = "name",
         .values = strategy_values,
         .help = "%1"},
        {.member = &Options::mode,
         .kind = K::Choice,
         .key = "mode",
         .cli = "mode",
         .window_key = "mode",
         .def = QStringLiteral("seq"),
         .value_name = "name",
         .values = mode_values,
         .help = "%1"},
        {.member = &Options::random_pick,
         .kind = K::Flag,
         .key = "random_pick",
         .cli = "random-pick",
         .window_key = "random_pick",
         .def = false,
         .help = "Pick clips at random inside each group, groups in list order"},
        {.member = &Options::first_folder_seq,
         .kind = K::Flag,
         .key = "first_folder_seq",
         .cli = "first-folder-seq",
         .window_key = "first_folder_seq",
         .def = false,
         .help = "With --random-pick: the first group in sequence"},
        {.member = &Options::split_groups_enable,
         .kind = K::Flag,
         .key = "split_groups_enable",
         .cli = "split-groups-enable",
         .window_key = "split_groups",
         .def = false,
         .help = "Cut every folder into virtual groups"},
        {.member = &Options::split_groups_count,
         .kind = K::Whole,
         .key = "split_groups_count",
         .cli = "split-groups-count",
         .window_key = "split_groups_count",
         .def = 2,
         .value_name = "n",
         .min = 2,
         .max = 100000,
         .out_of_range = OutOfRange::RaisedToMin,
         .help = "Virtual groups per folder, %1; more groups than the folder has clips are reduced "
                 "to its clip count",
         .caption = "单文件夹分成"},
        {.member = &Options::output_count,
         .kind = K::Whole,
         .key = "output_count",
         .cli = "output-count",
         .window_key = "output_count",
         .scope = kRun,
         .def = 1,
         .value_name = "n",
         .min = 1,
         .max = 100000,
         .out_of_range = OutOfRange::RaisedToMin,
         .help = "Outputs (per audio file in batch mode), %1",
         .caption = "输出个数"},
        {.member = &Options::enable_duration,
         .kind = K::Flag,
         .key = "enable_duration",
         .cli = "enable-duration",
         .window_key = "enable_duration",
         .def = false,
         .help = "Use --target-sec as the duration target"},
        {.member = &Options::target_sec,
         .kind = K::Decimal,
         .key = "target_sec",
         .cli = "target-sec",
         .window_key = "target_sec",
         .def = 30.0,
         .value_name = "seconds",
         .min = 0,
         .max = 86400,
         .help = "Target duration in seconds, %1",
         .caption = "启用目标时长(秒)"},
        {.member = &Options::use_audio,
         .kind = K::Flag,
         .key = "use_audio",
         .cli = "use-audio",
         .window_key = "use_audio",
         .def = false,
         .help = "Take the duration from the audio file"},
        {.member = &Options::audio_batch,
         .kind = K::Flag,
         .key = "audio_batch",
         .cli = "audio-batch",
         .window_key = "audio_batch",
         .def = false,
         .help = "One task per audio file of --audio-dir (implies --use-audio)"},
        {.member = &Options::mux_audio,
         .kind = K::Flag,
         .key = "mux_audio",
         .cli = "no-mux-audio",
         .window_key = "mux_audio",
         .def = true,
         .help = "Keep the clips' own sound instead of the audio file"},
        {.member = &Options::audio_tail_pad_enable,
         .kind = K::Flag,
         .key = "audio_tail_pad_enable",
         .cli = "no-audio-tail-pad",
         .window_key = "audio_tail_pad",
         .def = true,
         .help = "Do not add the tail pad to audio durations"},
        {.member = &Options::audio_tail_pad_sec,
         .kind = K::Decimal,
         .key = "audio_tail_pad_sec",
         .cli = "audio-tail-pad-sec",
         .window_key = "audio_tail_pad_sec",
         .def = 1.0,
         .value_name = "seconds",
         .min = 0,
         .max = 86400,
         .out_of_range = OutOfRange::RaisedToMin,
         .help = "Tail pad in seconds, %1",
         .caption = "按音频时额外补尾"},
        {.member = &Options::crf,
         .kind = K::Whole,
         .key = "crf",
         .cli = "crf",
         .window_key = "crf",
         .def = 18,
         .value_name = "n",
         .min = 0,
         .max = 51,
         .help = "H.264 quality, lower is better, %1; a graphics encoder gets its own quality "
                 "setting from it",
         .caption = "CRF(越低越清)"},
        {.member = &Options::preset,
         .kind = K::Choice,
         .key = "preset",
         .cli = "preset",
         .window_key = "preset",
         .def = QStringLiteral("medium"),
         .value_name = "name",
         .values = preset_values,
         .help = "x264 preset: %1; a graphics encoder gets its nearest own preset"},
        {.member = &Options::encoder,
         .kind = K::Choice,
         .key = "encoder",
         .cli = "encoder",
         .window_key = "encoder",
         .def = QStringLiteral("x264"),
         .value_name = "name",
         .values = encoder_values,
         .help =
             "H.264 encoder, %1; auto takes the first graphics encoder that passed its one-frame "
             "test on this machine, else x264; a named one must pass it"},
        {.member = &Options::threads,
         .kind = K::Whole,
         .key = "threads",
         .cli = "threads",
         .window_key = "threads",
         .scope = kRun,
         .def = 0,
         .value_name = "n",
         .min = 0,
         .max = 16,
         .help = "Encoder threads per output, %1; 0 lets the encoder choose (with --jobs above 1 "
                 "the cores are then shared out among the outputs side by side)",
         .caption = "线程数"},
        {.member = &Options::jobs,
         .kind = K::Whole,
         .key = "jobs",
         .cli = "jobs",
         .window_key = "jobs",
         .scope = kRun,
         .def = 1,
         .value_name = "n",
         .min = 1,
         .max = 16,
         .out_of_range = OutOfRange::RaisedToMin,
         .help = "Outputs made side by side, %1; the cores are shared out among their encoders",
         .caption = "同时生成"},
        {.member = &Options::reuse_cache_max_gb,
         .kind = K::Decimal,
         .key = "reuse_cache_max_gb",
         .cli = "reuse-cache-max",
         .window_key = "reuse_cache_max_gb",
         .scope = kRun,
         .def = 20.0,
         .value_name = "GB",
         .min = 0,
         .max = 100000,
         .help = "With --strategy reuse: the cache of normalised clips (beside the probe cache) "
                 "holds at most this many GB, %1; the least recently used clips are removed "
                 "beyond it",
         .caption = "复用缓存上限"},
        {.member = &Options::folder_dedupe,
         .kind = K::Choice,
         .key = "folder_dedupe",
         .cli = "folder-dedupe",
         .window_key = "folder_dedupe",
         .def = QStringLiteral("none"),
         .value_name = "name",
         .values = folder_dedupe_values,
         .help = "%1"},
        {.member = &Options::unique_composition,
         .kind = K::Flag,
         .key = "unique_composition",
         .cli = "unique-composition",
         .window_key = "unique_composition",
         .def = false,
         .help = "Never repeat a composition"},
        {.member = &Options::pos_threshold,
         .kind = K::Choice,
         .key = "pos_threshold",
         .cli = "pos-threshold",
         .window_key = "pos_dedupe",
         .def = 0,
         .value_name = "n",
         .values = pos_threshold_values,
         .help = "%1"},
        {.member = &Options::cross_run,
         .kind = K::Flag,
         .key = "cross_run",
         .cli = "cross-run",
         .window_key = "cross_run",
         .def = false,
         .help = "Keep the repetition history across runs"},
        {.member = &Options::max_reroll,
         .kind = K::Whole,
         .key = "max_reroll",
         .cli = "max-reroll",
         .window_key = "max_reroll",
         .def = 30,
         .value_name = "n",
         .min = 1,
         .max = 10000,
         .out_of_range = OutOfRange::RaisedToMin,
         .help = "Planning attempts per output, each at the next place of the rotation (a "
                 "sequential rotation stops once every place of its cycle was tried), %1",
         .caption = "重选上限"},
        {.member = &Options::enable_xfade,
         .kind = K::Flag,
         .key = "enable_xfade",
         .cli = "enable-xfade",
         .window_key = "enable_xfade",
         .def = false,
         .help = "Crossfade between clips"},
        {.member = &Options::xfade_sec,
         .kind = K::Decimal,
         .key = "xfade_sec",
         .cli = "xfade-sec",
         .window_key = "xfade_sec",
         .def = 0.3,
         .value_name = "seconds",
         .min = 0,
         .max = 60,
         .help = "Crossfade length in seconds, %1",
         .caption = "转场时长"},
        // Quieter than -50 LUFS is near silence; louder than -5 leaves no room
        // below the peak ceiling.
        {.member = &Options::loudness_lufs,
         .kind = K::OnOffNumber,
         .key = "loudness_lufs",
         .cli = "loudness",
         .window_key = "loudness_lufs",
         .window_switch_key = "loudness",
         .def = std::optional<double>(),
         .value_name = "lufs",
         .min = -50,
         .max = -5,
         .out_of_range = OutOfRange::Clamped,
         .off_value = -14.0,
         .help = "Bring every clip and audio file to this integrated loudness in LUFS, %1 (-14 "
                 "suits most platforms), by one fixed gain each (a boost of at most 20 dB; silence "
                 "stays silent), with a -1 dBTP true-peak limiter on every output",
         .caption = "响度统一"},
        {.member = &Options::max_similarity,
         .kind = K::OnOffNumber,
         .key = "max_similarity",
         .cli = "max-similarity",
         .window_key = "max_similarity_value",
         .window_switch_key = "max_similarity",
         .def = std::optional<double>(),
         .value_name = "x",
         .min = 0,
         .max = 1,
         .out_of_range = OutOfRange::Clamped,
         .off_value = 0.6,
         .help = "Make an output again with another plan, up to --max-reroll times, while more "
                 "than this share of it, %1, is already shown by an earlier output in the folder "
                 "(the clips they share, or their pictures where those look more alike; the "
                 "similarity is always logged). With --jobs above 1 or --render-plan the plans "
                 "are fixed before rendering, so such an output is kept and marked",
         .caption = "相似度上限"},
        {.member = &Options::audio_path,
         .kind = K::Path,
         .key = "audio_path",
         .cli = "audio-path",
         .window_key = "audio_path",
         .scope = kRun,
         .def = std::optional<QString>(),
         .value_name = "file",
         .cli_absolute = true,
         .help = "The audio file"},
        {.member = &Options::audio_dir,
         .kind = K::Path,
         .key = "audio_dir",
         .cli = "audio-dir",
         .window_key = "audio_dir",
         .scope = kRun,
         .def = std::optional<QString>(),
         .value_name = "dir",
         .trim = true,
         .cli_absolute = true,
         .help = "Folder of audio files for batch mode"},
        {.member = &Options::state_dir,
         .kind = K::Path,
         .key = "state_dir",
         .cli = "state-dir",
         .window_key = "state_dir",
         .scope = kRun,
         .def = std::optional<QString>(),
         .value_name = "dir",
         .trim = true,
         .help = "Folder of the history files",
         .default_note = ".dedupe_state in the output folder"},
        {.member = &Options::name_template,
         .kind = K::Text,
         .key = "name_template",
         .cli = "name-template",
         .window_key = "name_template",
         .scope = kRun,
         .def = QString(),
         .value_name = "text",
         .values = name_template_tokens,
         .trim = true,
         .help = "Output names from a template of the tokens %1 (number, date, time, audio name, "
                 "settings file name), e.g. \"抖音30秒_{日期}_{序号}\"; characters a Windows file "
                 "name cannot hold are refused",
         .caption = "文件名模板",
         .default_note = "output_001.mp4, or the audio's name in batch mode"},
        {.member = &Options::batch_folder,
         .kind = K::Flag,
         .key = "batch_folder",
         .cli = "batch-folder",
         .window_key = "batch_folder",
         .scope = kRun,
         .def = false,
         .help = "Put this run's outputs into a new folder named after its start "
                 "(20261216_153012) inside the output folder"},
    };
}

// Whole values go through qint64 and print as plain digits, 86400 as "86400"; a fraction takes its
// shortest text. The cast needs values within qint64, which the table's bounds, from -50 to
// 100000, are.
QString number_text(double v) {
    return v == std::trunc(v) ? QString::number(qint64(v)) : shortest_double_text(v);
}

}  // namespace

// These words are also what settings files hold, and they are compared exactly. Renaming one makes
// stored settings unknown: the command line's rules refuse them and the window's rules fall back
// to the default. The row's own default, "transcode_concat", has to stay in the list, or untouched
// settings would be refused as well.
QStringList strategy_values() {
    return {QStringLiteral("fast_concat"), QStringLiteral("transcode_concat"),
            QStringLiteral("single_pass"), QStringLiteral("reuse")};
}

// The order here is the order in the help, where this list reads "seq|rand".
QStringList mode_values() {
    return {QStringLiteral("seq"), QStringLiteral("rand")};
}

// Listed from fastest to slowest, x264's own order. The row's default, "medium", must remain among
// them.
QStringList preset_values() {
    return {QStringLiteral("ultrafast"), QStringLiteral("superfast"), QStringLiteral("veryfast"),
            QStringLiteral("faster"),    QStringLiteral("fast"),      QStringLiteral("medium"),
            QStringLiteral("slow"),      QStringLiteral("slower"),    QStringLiteral("veryslow")};
}

// Taken from the encoder table, so the words accepted here and shown in the help follow that list
// without a second copy. It has to contain "x264", the default of the encoder row.
QStringList encoder_values() {
    return encoder_setting_values();
}

// "none" is the row's default and so has to stay in the list.
QStringList folder_dedupe_values() {
    return {QStringLiteral("none"), QStringLiteral("cycle"), QStringLiteral("strict")};
}

// Numbers written as words, because a choice is checked as text before options_from_inputs turns
// it into an int. Each entry must therefore be a plain integer, and one of them must be the
// default 0. The list has a gap: "1" is not accepted.
QStringList pos_threshold_values() {
    return {QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("3")};
}

// The vector is const and built once, so its rows never move. OptionsError::row, option_index()
// and the references handed out by option_row() depend on that. C++ makes the initialisation of a
// local static happen once even when several threads arrive together.
const std::vector<OptionRow>& option_table() {
    // Made on first use: other files' static objects may ask for it.
    static const std::vector<OptionRow> table = make_table();
    return table;
}

// The match is exact and case-sensitive. Gives nullptr for an unknown key, so it suits keys that
// come from outside the program; for a key fixed in the code, option_row() spares the check.
const OptionRow* find_option(QAnyStringView key) {
    for (const OptionRow& row : option_table())
        if (QAnyStringView::equal(key, QLatin1String(row.key)))
            return &row;
    return nullptr;
}

// Expects the name without its leading dashes. "loudness" finds the row whose key is
// loudness_lufs, and "no-mux-audio" finds mux_audio; whether the option then means on or off is
// told by cli_turns_off().
const OptionRow* find_cli_option(QAnyStringView name) {
    for (const OptionRow& row : option_table())
        if (QAnyStringView::equal(name, QLatin1String(row.cli)))
            return &row;
    return nullptr;
}

// For keys that are known to exist. An unknown one is treated as a programming error and throws,
// so text typed by a user or read from a file should go through find_option() first.
const OptionRow& option_row(QAnyStringView key) {
    if (const OptionRow* row = find_option(key))
        return *row;
    throw std::logic_error("not an option: " + key.toString().toStdString());
}

// Works by pointer distance, so `row` must be a reference into option_table() itself. A copy of a
// row, as from `for (OptionRow row : option_table())`, lies outside the vector and makes the
// subtraction undefined. OptionInputs uses the result as an index without a further check.
qsizetype option_index(const OptionRow& row) {
    return qsizetype(&row - option_table().data());
}

// Returns a copy in the field's own type, so a caller can std::get exactly that type, such as
// std::optional<double> for an on/off number.
OptionValue option_value(const Options& opt, const OptionRow& row) {
    return std::visit([&](auto member) { return OptionValue(opt.*member); }, row.member);
}

void set_option_value(Options& opt, const OptionRow& row, const OptionValue& value) {
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(opt.*member)>;
            // No conversion takes place: std::get throws std::bad_variant_access unless `value`
            // holds exactly the field's type. An int 30 for target_sec, a double, would throw.
            // This is why options_from_inputs casts whole numbers to int and wraps on/off numbers
            // in std::optional<double>.
            opt.*member = std::get<T>(value);
        },
        row.member);
}

// A flag that is on by default can only be changed by turning it off, so its command-line option
// does that: "no-mux-audio" for mux_audio, "no-audio-tail-pad" for audio_tail_pad_enable. The kind
// is tested first because std::get<bool> would throw on the default of another kind.
bool cli_turns_off(const OptionRow& row) {
    return row.kind == OptionKind::Flag && std::get<bool>(row.def);
}

// Testing `values` alone would not do: name_template has a list too, but it holds the tokens for
// its help and not the permitted texts. A row that is no choice gives an empty list.
QStringList option_choices(const OptionRow& row) {
    return row.kind == OptionKind::Choice && row.values ? row.values() : QStringList();
}

// Both ends are included: crf gives "0 to 51" and loudness_lufs "-50 to -5". The refusal of a
// number outside the range uses the same words as the help.
QString range_text(const OptionRow& row) {
    return QStringLiteral("%1 to %2").arg(number_text(row.min), number_text(row.max));
}

// Empty means that help_text adds no note about a default.
QString default_text(const OptionRow& row) {
    switch (row.kind) {
        case OptionKind::Flag:
            return {};
        // Answered here because the default is an empty optional, which none of the type tests
        // below would match.
        case OptionKind::OnOffNumber:
            return QStringLiteral("off");
        case OptionKind::Path:
        case OptionKind::Text:
            // The stored default is empty, so the note says what happens instead: for state_dir,
            // ".dedupe_state in the output folder". Without a note, as for audio_path, nothing is
            // shown.
            return row.default_note ? QString::fromUtf8(row.default_note) : QString();
        case OptionKind::Choice:
        case OptionKind::Whole:
        case OptionKind::Decimal:
            break;
    }
    // Tested by type and not by kind, since a choice may hold an int: pos_threshold gives "0"
    // here, just as crf gives "18".
    if (const auto* whole = std::get_if<int>(&row.def))
        return QString::number(*whole);
    if (const auto* decimal = std::get_if<double>(&row.def))
        return shortest_double_text(*decimal);
    // Only a choice kept as a word gets this far, such as preset with "medium".
    return std::get<QString>(row.def);
}

// Fills the row's %1 and then adds the default. For crf the text begins "H.264 quality, lower is
// better, 0 to 51" and ends with "(default: 18)".
QString help_text(const OptionRow& row) {
    QString help = QString::fromUtf8(row.help);
    // Many rows have no marker, and QString::arg() prints a warning when there is nothing to
    // replace.
    if (help.contains(QStringLiteral("%1"))) {
        switch (row.kind) {
            case OptionKind::Whole:
            case OptionKind::Decimal:
            case OptionKind::OnOffNumber:
                help = help.arg(range_text(row));
                break;
            case OptionKind::Choice: {
                // --help wraps its column at blanks only, so a list too long
                // for one line is written with blanks to wrap at.
                const QString list = option_choices(row).join(u'|');
                // The four strategies joined by "|" take 46 characters and stay as they are; the
                // nine presets take 68 and are joined by ", " instead.
                help = help.arg(list.size() > 50 ? option_choices(row).join(QStringLiteral(", "))
                                                 : list);
                break;
            }
            default:
                // Reached by name_template, whose tokens are listed with blanks between them. The
                // null test covers a row that has a marker but no list.
                help = help.arg(row.values ? row.values().join(u' ') : QString());
                break;
        }
    }
    // Added after the marker is filled, so the text of a default is never searched for %1.
    if (const QString def = default_text(row); !def.isEmpty())
        help += QStringLiteral(" (default: %1)").arg(def);
    return help;
}

}  // namespace cw
