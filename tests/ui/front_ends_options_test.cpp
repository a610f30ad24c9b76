// The window and clipweave-cli read settings through one function: the same
// typed text gives the same Options in both, or is refused by both, except
// where the command line refuses a number outside its documented range that
// the window clamps or passes on.

#include "cli/cli_options.h"
#include "engine/options_from_inputs.h"
#include "ui_harness.h"

#include <QComboBox>

#include <map>

namespace cwtest {
namespace {

using cw::App;

// Every field of the record as one line, so two records compare in full.
QString describe(const cw::Options& o) {
    auto opt = [](const std::optional<QString>& t) { return t ? *t : QStringLiteral("-"); };
    return QStringList{o.strategy,
                       o.mode,
                       QString::number(o.random_pick),
                       QString::number(o.first_folder_seq),
                       QString::number(o.split_groups_enable),
                       QString::number(o.split_groups_count),
                       QString::number(o.output_count),
                       QString::number(o.enable_duration),
                       QString::number(o.target_sec, 'g', 17),
                       QString::number(o.use_audio),
                       opt(o.audio_path),
                       QString::number(o.audio_batch),
                       opt(o.audio_dir),
                       QString::number(o.mux_audio),
                       QString::number(o.audio_tail_pad_enable),
                       QString::number(o.audio_tail_pad_sec, 'g', 17),
                       QString::number(o.crf),
                       o.preset,
                       o.encoder,
                       QString::number(o.threads),
                       o.folder_dedupe,
                       QString::number(o.unique_composition),
                       QString::number(o.pos_threshold),
                       QString::number(o.cross_run),
                       opt(o.state_dir),
                       QString::number(o.max_reroll),
                       QString::number(o.enable_xfade),
                       QString::number(o.xfade_sec, 'g', 17)}
        .join(u'|');
}

double field_value(const cw::Options& o, const QString& name) {
    const std::map<QString, double> values = {
        {QStringLiteral("split-groups-count"), o.split_groups_count},
        {QStringLiteral("output-count"), o.output_count},
        {QStringLiteral("target-sec"), o.target_sec},
        {QStringLiteral("audio-tail-pad-sec"), o.audio_tail_pad_sec},
        {QStringLiteral("crf"), o.crf},
        {QStringLiteral("threads"), o.threads},
        {QStringLiteral("max-reroll"), o.max_reroll},
        {QStringLiteral("xfade-sec"), o.xfade_sec},
    };
    return values.at(name);
}

// Types `text` into the window's control of the field the command line
// calls `name`.
void type_into(App& a, const QString& name, const QString& text) {
    const std::map<QString, QString cw::OptionInputs::*> fields = {
        {QStringLiteral("split-groups-count"), &cw::OptionInputs::split_groups_count},
        {QStringLiteral("output-count"), &cw::OptionInputs::output_count},
        {QStringLiteral("crf"), &cw::OptionInputs::crf},
        {QStringLiteral("threads"), &cw::OptionInputs::threads},
        {QStringLiteral("max-reroll"), &cw::OptionInputs::max_reroll},
        {QStringLiteral("target-sec"), &cw::OptionInputs::target_sec},
        {QStringLiteral("audio-tail-pad-sec"), &cw::OptionInputs::audio_tail_pad_sec},
        {QStringLiteral("xfade-sec"), &cw::OptionInputs::xfade_sec},
    };
    cw::OptionInputs in = a.form().inputs();
    in.*(fields.at(name)) = text;
    a.form().set_inputs(in);
}

struct FrontEnds {
    std::optional<cw::Options> window;
    QString window_caption;  // the caption of the refused field
    std::optional<cw::Options> cli;
    QString cli_error;
};

FrontEnds read_both(App& a, const QStringList& cli_args) {
    FrontEnds r;
    r.window = a._build_options(&r.window_caption);
    auto parsed = cw::parse_cli_args(cli_args + QStringList{QStringLiteral("clips")});
    if (const auto* args = std::get_if<cw::CliArgs>(&parsed))
        r.cli = args->opt;
    else if (const auto* e = std::get_if<cw::CliUsageError>(&parsed))
        r.cli_error = e->message;
    return r;
}

TEST_F(AppTest, TypedNumbersReadTheSameInWindowAndCommandLine) {
    const struct {
        const char* field;
        const char* text;
        std::optional<double> window;  // absent: "not a number"
        std::optional<double> cli;     // absent: a usage error
    } cases[] = {
        // One reading: sign, point, exponent and blanks; no comma, inf or nan.
        {"target-sec", "+.5", 0.5, 0.5},
        {"target-sec", " 1e3 ", 1000, 1000},
        {"target-sec", "12.", 12, 12},
        {"target-sec", "1,5", {}, {}},
        {"output-count", "1,000", {}, {}},
        {"output-count", "１２", {}, {}},
        {"target-sec", "", {}, {}},
        {"xfade-sec", "inf", {}, {}},
        {"xfade-sec", "-Infinity", {}, {}},
        {"xfade-sec", "nan", {}, {}},
        {"xfade-sec", "+-1", {}, {}},
        {"crf", "0x10", {}, {}},
        // A fraction where a whole number belongs is refused by both.
        {"output-count", "3.7", {}, {}},
        {"crf", "18.5", {}, {}},
        {"max-reroll", "2e1", 20, 20},
        // Inside every range both agree, ends included.
        {"crf", "51", 51, 51},
        {"crf", "0", 0, 0},
        {"output-count", "100000", 100000, 100000},
        {"split-groups-count", "100000", 100000, 100000},
        {"max-reroll", "10000", 10000, 10000},
        {"target-sec", "86400", 86400, 86400},
        {"target-sec", "0", 0, 0},
        {"threads", "16", 16, 16},
        // The window clamps or passes on what the command line refuses.
        {"output-count", "0", 1, {}},
        {"output-count", "-0.5", {}, {}},
        {"output-count", "100001", 100001, {}},
        {"output-count", "1e30", {}, {}},
        {"split-groups-count", "1", 2, {}},
        {"split-groups-count", "1e8", 100000000, {}},
        {"max-reroll", "0", 1, {}},
        {"max-reroll", "1e9", 1000000000, {}},
        {"audio-tail-pad-sec", "-3", 0, {}},
        {"crf", "60", 60, {}},
        {"crf", "-5", -5, {}},
        {"threads", "0", 0, {}},
        {"target-sec", "1e308", 1e308, {}},
        {"target-sec", "-3", -3, {}},
        {"xfade-sec", "61", 61, {}},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.field);
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(QStringLiteral("--%1 \"%2\"").arg(name, text).toStdString());
        auto fresh_root = cw::_build_root();
        App a(fresh_root.get(), dialogs);
        type_into(a, name, text);
        const FrontEnds r = read_both(a, {QStringLiteral("--") + name, text});

        ASSERT_EQ(bool(r.window), bool(c.window));
        if (c.window)
            EXPECT_EQ(field_value(*r.window, name), *c.window);
        else
            EXPECT_EQ(r.window_caption, cw::number_field(name).caption);

        ASSERT_EQ(bool(r.cli), bool(c.cli)) << r.cli_error.toStdString();
        if (c.cli)
            EXPECT_EQ(field_value(*r.cli, name), *c.cli);
        else
            EXPECT_TRUE(r.cli_error.startsWith(QStringLiteral("--") + name + u' '))
                << r.cli_error.toStdString();
        if (r.window && r.cli) {
            EXPECT_EQ(describe(*r.window), describe(*r.cli));
        }
    }
}

TEST_F(AppTest, EveryOtherSettingReadsTheSameInWindowAndCommandLine) {
    // Untouched controls and no options.
    FrontEnds r = read_both(*app, {});
    ASSERT_TRUE(r.window && r.cli);
    EXPECT_EQ(describe(*r.window), describe(*r.cli));
    EXPECT_EQ(describe(*r.window), describe(cw::default_options()));

    // Every choice, check box and text away from its default.
    cw::OptionInputs in = app->form().inputs();
    in.strategy = QStringLiteral("fast_concat");
    in.mode = QStringLiteral("rand");
    in.preset = QStringLiteral("ultrafast");
    in.encoder = QStringLiteral("auto");
    in.folder_dedupe = QStringLiteral("strict");
    in.pos_threshold = QStringLiteral("3");
    for (bool cw::OptionInputs::*box :
         {&cw::OptionInputs::random_pick, &cw::OptionInputs::first_folder_seq,
          &cw::OptionInputs::split_groups_enable, &cw::OptionInputs::enable_duration,
          &cw::OptionInputs::use_audio, &cw::OptionInputs::unique_composition,
          &cw::OptionInputs::cross_run, &cw::OptionInputs::enable_xfade})
        in.*box = true;
    in.mux_audio = false;
    in.audio_tail_pad_enable = false;
    in.state_dir = QStringLiteral("  hist ");
    app->form().set_inputs(in);
    // The labels the controls show are the ones the tables give those values.
    EXPECT_EQ(app->form().cmb_strategy->currentIndex(), 0);
    EXPECT_EQ(app->form().cmb_pos_dedupe->currentIndex(), 2);
    r = read_both(*app, {"--strategy",
                         "fast_concat",
                         "--mode",
                         "rand",
                         "--preset",
                         "ultrafast",
                         "--encoder",
                         "auto",
                         "--folder-dedupe",
                         "strict",
                         "--pos-threshold",
                         "3",
                         "--random-pick",
                         "--first-folder-seq",
                         "--split-groups-enable",
                         "--enable-duration",
                         "--use-audio",
                         "--unique-composition",
                         "--cross-run",
                         "--enable-xfade",
                         "--no-mux-audio",
                         "--no-audio-tail-pad",
                         "--state-dir",
                         "  hist "});
    ASSERT_TRUE(r.window && r.cli) << r.cli_error.toStdString();
    EXPECT_EQ(describe(*r.window), describe(*r.cli));
    EXPECT_EQ(r.window->state_dir, QStringLiteral("hist"));
    EXPECT_EQ(r.window->pos_threshold, 3);
}

TEST_F(AppTest, OptionsGoBackIntoTheControlsUnchanged) {
    // Every field away from its default; the form shows the record and reads
    // the same record back.
    cw::Options o = cw::default_options();
    o.strategy = QStringLiteral("single_pass");
    o.mode = QStringLiteral("rand");
    o.random_pick = o.first_folder_seq = o.split_groups_enable = o.enable_duration = true;
    o.split_groups_count = 5;
    o.output_count = 12;
    o.target_sec = 12.25;
    o.audio_batch = o.use_audio = true;
    o.audio_path = QStringLiteral("/m/song.mp3");
    o.audio_dir = QStringLiteral("/m/audio");
    o.mux_audio = o.audio_tail_pad_enable = false;
    o.audio_tail_pad_sec = 2.5;
    o.crf = 23;
    o.preset = QStringLiteral("veryslow");
    o.encoder = QStringLiteral("nvenc");
    o.threads = 8;
    o.folder_dedupe = QStringLiteral("cycle");
    o.unique_composition = o.cross_run = o.enable_xfade = true;
    o.pos_threshold = 2;
    o.state_dir = QStringLiteral("/m/state");
    o.max_reroll = 99;
    o.xfade_sec = 0.75;
    app->form().set_options(o);
    const std::optional<cw::Options> back = app->_build_options();
    ASSERT_TRUE(back);
    EXPECT_EQ(describe(*back), describe(o));
    EXPECT_EQ(app->form().cmb_preset->currentText(), QStringLiteral("很慢"));
    EXPECT_EQ(app->form().cmb_encoder->currentText(), QStringLiteral("NVIDIA NVENC"));
}

TEST(OptionsFromInputs, UnknownChoicesFallBackInTheWindowAndAreRefusedOnTheCommandLine) {
    cw::OptionInputs in = cw::default_option_inputs();
    in.strategy.clear();
    in.preset = QStringLiteral("warp");
    in.pos_threshold = QStringLiteral("1");
    const auto window = cw::options_from_inputs(in, cw::InputRules::Window);
    ASSERT_TRUE(std::holds_alternative<cw::Options>(window));
    EXPECT_EQ(std::get<cw::Options>(window).strategy, QStringLiteral("transcode_concat"));
    EXPECT_EQ(std::get<cw::Options>(window).preset, QStringLiteral("medium"));
    EXPECT_EQ(std::get<cw::Options>(window).pos_threshold, 0);
    const auto cli = cw::options_from_inputs(in, cw::InputRules::CommandLine);
    ASSERT_TRUE(std::holds_alternative<cw::OptionsError>(cli));
    // The first bad field in the record's order is the one named.
    EXPECT_EQ(std::get<cw::OptionsError>(cli).message,
              QStringLiteral(
                  "--strategy must be one of fast_concat|transcode_concat|single_pass, got \"\""));
}

}  // namespace
}  // namespace cwtest
