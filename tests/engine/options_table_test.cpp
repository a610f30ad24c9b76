// The option table's rows agree with themselves and with Options, and the
// settings a plan file or manifest line keeps read back leniently.
#include "engine/options_table.h"
#include "engine/options_json.h"
#include "engine/plan_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

using cw::OptionKind;
using cw::OptionRow;

// The kind a field of this type can have.
bool kind_fits(const OptionRow& row) {
    // The visit instantiates the lambda once for each member-pointer type a row can hold. T is the
    // bare field type, with reference and const stripped; Options{} stands inside decltype, so it
    // is never built.
    return std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(cw::Options{}.*member)>;
            switch (row.kind) {
                case OptionKind::Flag:
                    return std::is_same_v<T, bool>;
                case OptionKind::Choice:
                    return std::is_same_v<T, QString> || std::is_same_v<T, int>;
                case OptionKind::Whole:
                    return std::is_same_v<T, int>;
                case OptionKind::Decimal:
                    return std::is_same_v<T, double>;
                case OptionKind::OnOffNumber:
                    return std::is_same_v<T, std::optional<double>>;
                case OptionKind::Path:
                    return std::is_same_v<T, std::optional<QString>>;
                case OptionKind::Text:
                    return std::is_same_v<T, QString>;
            }
            // Reached only if kind holds none of the enumerators above, so such a row counts as a
            // misfit.
            return false;
        },
        row.member);
}

// insert() gives false for a name already in its set, so the second row to use a name is the one
// reported, under its key in the trace.
TEST(OptionTable, RowsAreWhollyAndOnceNamed) {
    const std::vector<OptionRow>& table = cw::option_table();
    // Two rows on one field would fight over it.
    for (std::size_t i = 0; i < table.size(); ++i)
        for (std::size_t j = i + 1; j < table.size(); ++j)
            EXPECT_FALSE(table[i].member == table[j].member) << table[i].key << " " << table[j].key;
    // window takes both window_key and window_switch_key, so a switch may not share a name with
    // any row's value either.
    std::set<std::string> keys, cli, window;
    for (const OptionRow& row : table) {
        SCOPED_TRACE(row.key);
        EXPECT_TRUE(keys.insert(row.key).second);
        EXPECT_TRUE(cli.insert(row.cli).second);
        EXPECT_TRUE(window.insert(row.window_key).second);
        if (row.window_switch_key) {
            EXPECT_TRUE(window.insert(row.window_switch_key).second);
        }
        // Holds both ways: an on/off number without a switch key fails, and so does a row of
        // another kind that has one.
        EXPECT_EQ(row.kind == OptionKind::OnOffNumber, row.window_switch_key != nullptr);
        EXPECT_TRUE(kind_fits(row));
        // The default is of the field's own type (default_options() would
        // throw otherwise) and a value the option takes.
        const cw::Options d = cw::default_options();
        // Variant comparison looks at the type held before the value, so an int 0 does not equal a
        // double 0.0.
        EXPECT_EQ(cw::option_value(d, row), row.def);
        EXPECT_TRUE(std::string(row.help).size() > 0);
        switch (row.kind) {
            case OptionKind::Flag:
                // A flag on by default is turned off by its option, and says so.
                EXPECT_EQ(cw::cli_turns_off(row), std::string(row.cli).starts_with("no-"));
                break;
            case OptionKind::Choice:
                EXPECT_TRUE(cw::option_choices(row).contains(cw::default_text(row)));
                break;
            case OptionKind::Whole:
            case OptionKind::Decimal: {
                // std::get throws if the default is held as another type than the kind calls for.
                // The int is widened to double so that one range check serves both kinds.
                const double v = row.kind == OptionKind::Whole ? std::get<int>(row.def)
                                                               : std::get<double>(row.def);
                EXPECT_LT(row.min, row.max);
                // Both ends belong to the range: threads runs from 0 to 16, and its default of 0
                // passes.
                EXPECT_TRUE(v >= row.min && v <= row.max) << v;
                EXPECT_STRNE(row.caption, "");
                break;
            }
            // The default of such a row may be off, which is no number to hold against the range,
            // so off_value is checked instead.
            case OptionKind::OnOffNumber:
                EXPECT_TRUE(row.off_value >= row.min && row.off_value <= row.max);
                EXPECT_STRNE(row.caption, "");
                break;
            case OptionKind::Path:
            case OptionKind::Text:
                break;
        }
    }
}

// The strings pin the whole wording: a range reads "0 to 16", choices are joined by a bar, and the
// default comes last in brackets. An unset number shows as off and 30 seconds as 30.0, while
// mux_audio shows no default at all.
TEST(OptionTable, HelpShowsRangeChoicesAndDefault) {
    const struct {
        const char* key;
        const char* help;
    } cases[] = {
        {"threads",
         "Encoder threads per output, 0 to 16; 0 lets the encoder choose (with --jobs above 1 the "
         "cores are then shared out among the outputs side by side) (default: 0)"},
        {"mode", "seq|rand (default: seq)"},
        {"target_sec", "Target duration in seconds, 0 to 86400 (default: 30.0)"},
        {"loudness_lufs",
         "Bring every clip and audio file to this integrated loudness in LUFS, -50 to -5 (-14 "
         "suits most platforms), by one fixed gain each (a boost of at most 20 dB; silence stays "
         "silent), with a -1 dBTP true-peak limiter on every output (default: off)"},
        {"state_dir", "Folder of the history files (default: .dedupe_state in the output folder)"},
        {"mux_audio", "Keep the clips' own sound instead of the audio file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cw::help_text(cw::option_row(c.key)).toStdString(), c.help);
}

TEST(OptionTable, SettingsOfAHandEditedPlanKeepTheirDefaultsWhereUnreadable) {
    const cw::Options d = cw::default_options();
    const struct {
        const char* json;
        // std::function gives the checks that capture d and those that capture nothing one common
        // type. d is captured by reference and outlives the table.
        std::function<void(const cw::Options&)> check;
    } cases[] = {
        {R"({"crf": 20, "preset": "slow", "enable_xfade": true, "max_similarity": 0.5})",
         [](const cw::Options& o) {
             EXPECT_EQ(o.crf, 20);
             EXPECT_EQ(o.preset, QStringLiteral("slow"));
             EXPECT_TRUE(o.enable_xfade);
             EXPECT_EQ(o.max_similarity, 0.5);
         }},
        // Of the wrong kind, a fraction for a whole number, beyond an int,
        // blank text: the default.
        {R"({"crf": "20", "split_groups_count": 2.5, "max_reroll": 1e12, "preset": "",
             "enable_xfade": 1, "target_sec": "30"})",
         [&](const cw::Options& o) {
             EXPECT_EQ(o.crf, d.crf);
             EXPECT_EQ(o.split_groups_count, d.split_groups_count);
             // 1e12 is far above 2147483647, the largest 32-bit int, so it must be dropped and not
             // cut down to fit.
             EXPECT_EQ(o.max_reroll, d.max_reroll);
             EXPECT_EQ(o.preset, d.preset);
             EXPECT_EQ(o.enable_xfade, d.enable_xfade);
             EXPECT_EQ(o.target_sec, d.target_sec);
         }},
        // null: off.
        {R"({"loudness_lufs": null, "max_similarity": null})",
         [](const cw::Options& o) { EXPECT_FALSE(o.loudness_lufs || o.max_similarity); }},
        // Only the settings that shape an output are taken from a plan: the
        // machine that renders it has its own threads and paths.
        {R"({"threads": 9, "jobs": 4, "audio_dir": "/x", "output_count": 3})",
         [&](const cw::Options& o) {
             EXPECT_EQ(o.threads, d.threads);
             EXPECT_EQ(o.jobs, d.jobs);
             EXPECT_FALSE(o.audio_dir);
             EXPECT_EQ(o.output_count, d.output_count);
         }},
        {"[1, 2]", [&](const cw::Options& o) { EXPECT_EQ(o, d); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        cw::PlanFile plan;
        // parse() throws on malformed text, so each case must be valid JSON; the leniency under
        // test begins in plan_options(). The last case is a valid array without named settings,
        // and its check compares the whole Options.
        plan.options = nlohmann::ordered_json::parse(c.json);
        c.check(cw::plan_options(plan));
    }
}

}  // namespace
