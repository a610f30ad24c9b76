// The window and clipweave-cli read settings through one function: the same
// typed text gives the same Options in both, or is refused by both, except
// where the command line refuses a number outside its documented range that
// the window clamps or passes on. And every option survives every front end
// and file that keeps it: command line, settings file, window, the window's
// remembered settings, plan file and manifest.

#include "cli/cli_options.h"
#include "engine/manifest.h"
#include "engine/options_file.h"
#include "engine/options_from_inputs.h"
#include "engine/plan_file.h"
#include "ui_harness.h"

#include <QComboBox>
#include <QDir>

#include <set>
#include <stdexcept>

namespace cwtest {
namespace {

using cw::App;

// Every option of the record as one line, so two records compare in full
// and a difference names the setting.
QString describe(const cw::Options& o) {
    QStringList parts;
    for (const cw::OptionRow& row : cw::option_table())
        parts << QStringLiteral("%1=%2").arg(
            QLatin1String(row.key), QString::fromStdString(cw::option_json(o, row).dump()));
    // The name is added apart from the table's rows and so takes part in every comparison. A
    // record read from a named settings file differs from an unnamed one by this part alone.
    parts << QStringLiteral("scheme_name=") + o.scheme_name;
    return parts.join(u'|');
}

// A numeric setting's value, whole or decimal.
double number_value(const cw::Options& o, const cw::OptionRow& row) {
    // For whole and decimal settings only: a flag or a text holds neither type, and std::get would
    // throw. An int fits a double exactly, so callers can compare with ==.
    const cw::OptionValue v = cw::option_value(o, row);
    if (const auto* whole = std::get_if<int>(&v))
        return *whole;
    return std::get<double>(v);
}

// `name` is the option without its dashes, such as "target-sec". Throwing turns a misspelt name in
// a test's table into a clear failure instead of a null dereference.
const cw::OptionRow& cli_row(const QString& name) {
    const cw::OptionRow* row = cw::find_cli_option(name);
    if (!row)
        throw std::logic_error("no option --" + name.toStdString());
    return *row;
}

// Types `text` into the window's control of the field the command line
// calls `name`.
void type_into(App& a, const QString& name, const QString& text) {
    // Takes all the inputs, changes one and sets them all again, so the other fields keep what the
    // window already showed.
    cw::OptionInputs in = a.form().inputs();
    in.set_text(cli_row(name), text);
    a.form().set_inputs(in);
}

// What the two front ends made of the same input. An empty optional means that side refused it,
// and the text beside it then says what it objected to.
struct FrontEnds {
    std::optional<cw::Options> window;
    QString window_caption;  // the caption of the refused field
    std::optional<cw::Options> cli;
    QString cli_error;
};

// The window must already hold its input, by type_into or set_inputs, because only the command
// line gets its input here. Both results are kept, so a caller can check a refusal on one side and
// a value on the other.
FrontEnds read_both(App& a, const QStringList& cli_args) {
    FrontEnds r;
    r.window = a._build_options(&r.window_caption);
    // The added word is a positional argument after the options under test. Only the parsed
    // options are kept, so it does not enter the comparison.
    auto parsed = cw::parse_cli_args(cli_args + QStringList{QStringLiteral("clips")});
    // Any other kind of result leaves both fields empty, which callers see as a refusal without a
    // message.
    if (const auto* args = std::get_if<cw::CliArgs>(&parsed))
        r.cli = args->opt;
    else if (const auto* e = std::get_if<cw::CliUsageError>(&parsed))
        r.cli_error = e->message;
    return r;
}

// Each row gives the text and the value expected from each side. For example, "0" for output-count
// becomes 1 in the window and is refused on the command line, while "60" for crf passes through
// the window unchanged. Whole-number settings are listed as doubles too, as number_value returns
// them.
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
        // 0 lets the encoder choose its own thread count.
        {"threads", "0", 0, 0},
        {"jobs", "16", 16, 16},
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
        {"threads", "17", 17, {}},
        {"threads", "-1", -1, {}},
        {"jobs", "0", 1, {}},
        {"target-sec", "1e308", 1e308, {}},
        {"target-sec", "-3", -3, {}},
        {"xfade-sec", "61", 61, {}},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.field);
        // The table holds full-width digits, which only survive when the text is read as UTF-8.
        const QString text = QString::fromUtf8(c.text);
        // Names the row in each failure message, since all rows share the same checks.
        SCOPED_TRACE(QStringLiteral("--%1 \"%2\"").arg(name, text).toStdString());
        const cw::OptionRow& row = cli_row(name);
        // A new window for each row, so text typed for one row cannot remain in the form and
        // change the record of the next.
        auto fresh_root = cw::_build_root();
        App a(fresh_root.get(), dialogs);
        type_into(a, name, text);
        const FrontEnds r = read_both(a, {QStringLiteral("--") + name, text});

        // Compares only whether there is a value. It has to be an ASSERT, because the lines below
        // dereference r.window whenever the row expects one; it also ends the whole test at the
        // first such mismatch.
        ASSERT_EQ(bool(r.window), bool(c.window));
        if (c.window)
            EXPECT_EQ(number_value(*r.window, row), *c.window);
        else
            EXPECT_EQ(r.window_caption, QString::fromUtf8(row.caption));

        // The same guard for the command line, with its error text shown when it refused something
        // the row expects it to take.
        ASSERT_EQ(bool(r.cli), bool(c.cli)) << r.cli_error.toStdString();
        // A refusal must name the option at fault: the message for crf has to begin with "--crf "
        // including the space, so a longer option name starting with the same letters does not
        // pass.
        if (c.cli)
            EXPECT_EQ(number_value(*r.cli, row), *c.cli);
        else
            EXPECT_TRUE(r.cli_error.startsWith(QStringLiteral("--") + name + u' '))
                << r.cli_error.toStdString();
        // Where both accept the text, the whole records must agree, which also catches a field
        // that changes some other setting on the way.
        if (r.window && r.cli) {
            EXPECT_EQ(describe(*r.window), describe(*r.cli));
        }
    }
}

TEST_F(AppTest, EveryOtherSettingReadsTheSameInWindowAndCommandLine) {
    // Untouched controls and no options.
    FrontEnds r = read_both(*app, {});
    // Must hold before the dereferences below.
    ASSERT_TRUE(r.window && r.cli);
    EXPECT_EQ(describe(*r.window), describe(*r.cli));
    // Ties the shared result to the defaults, since the two sides could agree with each other and
    // both be wrong.
    EXPECT_EQ(describe(*r.window), describe(cw::default_options()));

    // Every choice, check box and text away from its default.
    cw::OptionInputs in = app->form().inputs();
    // These are the stored words, not the labels the controls show; the form translates them when
    // the inputs are set.
    in.set_text("strategy", QStringLiteral("fast_concat"));
    in.set_text("mode", QStringLiteral("rand"));
    in.set_text("preset", QStringLiteral("ultrafast"));
    in.set_text("encoder", QStringLiteral("auto"));
    in.set_text("folder_dedupe", QStringLiteral("strict"));
    in.set_text("pos_threshold", QStringLiteral("3"));
    // Turns every flag in the table to the opposite of its default. That is why the arguments
    // below hold --no-mux-audio and --no-audio-tail-pad beside the plain switches: those two are
    // on by default. A flag added to the table is flipped here by itself, but its switch must be
    // added below by hand.
    for (const cw::OptionRow& row : cw::option_table())
        if (row.kind == cw::OptionKind::Flag)
            in.set_on(row, !std::get<bool>(row.def));
    // The blanks are there on purpose; both sides have to trim them.
    in.set_text("state_dir", QStringLiteral("  hist "));
    app->form().set_inputs(in);
    // The labels the controls show are the ones the tables give those values.
    EXPECT_EQ(app->form().cmb_strategy->currentIndex(), 0);
    // The position in the list is not the value: a threshold of 3 is the entry at index 2.
    EXPECT_EQ(app->form().cmb_pos_dedupe->currentIndex(), 2);
    // Spells out the same choices as the inputs set above. The two lists have to change together,
    // or the records differ.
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
                         "--audio-batch",
                         "--unique-composition",
                         "--cross-run",
                         "--enable-xfade",
                         "--batch-folder",
                         "--no-mux-audio",
                         "--no-audio-tail-pad",
                         "--state-dir",
                         "  hist "});
    ASSERT_TRUE(r.window && r.cli) << r.cli_error.toStdString();
    EXPECT_EQ(describe(*r.window), describe(*r.cli));
    // The comparison above would also pass if both sides kept the blanks, so the trimmed text is
    // checked by itself. Checking one side is enough, as the records are equal.
    EXPECT_EQ(r.window->state_dir, QStringLiteral("hist"));
    EXPECT_EQ(r.window->pos_threshold, 3);
}

// For every option, CLI arguments that give it a value other than its
// default (with what it needs to take effect in the window).
struct RoundTrip {
    // The key in the option table. It is stored beside the arguments because it cannot always be
    // derived from them: reuse_cache_max_gb is set by --reuse-cache-max, and mux_audio by
    // --no-mux-audio.
    const char* key;
    // The words of the command line, an option and its value as separate entries.
    std::vector<const char*> args;
};

// The value in each case must differ from the default; the test checks this, because a default
// would appear to survive even where a front end dropped it. Texts with Chinese characters also
// show that paths and names keep their encoding in each file.
const std::vector<RoundTrip>& round_trips() {
    static const std::vector<RoundTrip> cases = {
        {"strategy", {"--strategy", "fast_concat"}},
        {"mode", {"--mode", "rand"}},
        {"random_pick", {"--random-pick"}},
        // The window unticks it while random pick is off.
        {"first_folder_seq", {"--random-pick", "--first-folder-seq"}},
        {"split_groups_enable", {"--split-groups-enable"}},
        {"split_groups_count", {"--split-groups-count", "5"}},
        {"output_count", {"--output-count", "12"}},
        {"enable_duration", {"--enable-duration"}},
        {"target_sec", {"--target-sec", "12.25"}},
        {"use_audio", {"--use-audio"}},
        {"audio_batch", {"--audio-batch"}},
        {"mux_audio", {"--no-mux-audio"}},
        {"audio_tail_pad_enable", {"--no-audio-tail-pad"}},
        {"audio_tail_pad_sec", {"--audio-tail-pad-sec", "2.5"}},
        {"crf", {"--crf", "23"}},
        {"preset", {"--preset", "veryslow"}},
        {"encoder", {"--encoder", "auto"}},
        {"threads", {"--threads", "8"}},
        {"jobs", {"--jobs", "3"}},
        {"reuse_cache_max_gb", {"--reuse-cache-max", "2.5"}},
        {"folder_dedupe", {"--folder-dedupe", "cycle"}},
        {"unique_composition", {"--unique-composition"}},
        {"pos_threshold", {"--pos-threshold", "2"}},
        {"cross_run", {"--cross-run"}},
        {"max_reroll", {"--max-reroll", "99"}},
        {"enable_xfade", {"--enable-xfade"}},
        {"xfade_sec", {"--xfade-sec", "0.75"}},
        {"loudness_lufs", {"--loudness", "-16.5"}},
        {"max_similarity", {"--max-similarity", "0.45"}},
        {"audio_path", {"--audio-path", "/m/歌.mp3"}},
        {"audio_dir", {"--audio-dir", "/m/音频"}},
        {"state_dir", {"--state-dir", "/m/历史"}},
        {"name_template", {"--name-template", "抖音_{日期}_{序号}"}},
        {"batch_folder", {"--batch-folder"}},
    };
    return cases;
}

// Each stage takes the result of the one before: command line, settings file, window, next window,
// plan file, manifest. A value lost on the way is therefore missing from every later stage, and
// the first failing check shows where it went.
TEST_F(AppTest, EveryOptionSurvivesEveryFrontEndAndFile) {
    // A new option needs its case here.
    std::set<QString> covered;
    for (const RoundTrip& c : round_trips())
        covered.insert(QString::fromLatin1(c.key));
    // Compares the table with the cases, so an option without a case is reported by its key and
    // does not go untested unnoticed.
    for (const cw::OptionRow& row : cw::option_table())
        EXPECT_TRUE(covered.count(QString::fromLatin1(row.key))) << row.key;

    // One folder serves all the cases, so its manifest gains an entry with each of them.
    const QString dir = new_temp_dir(QStringLiteral("front_ends"));
    const cw::Options defaults = cw::default_options();
    for (const RoundTrip& c : round_trips()) {
        SCOPED_TRACE(c.key);
        const cw::OptionRow& row = cw::option_row(c.key);
        QStringList args;
        for (const char* a : c.args)
            args << QString::fromUtf8(a);

        // Command line.
        const auto parsed = cw::parse_cli_args(args + QStringList{QStringLiteral("/m/clips")});
        // The std::get in the message would throw on a successful parse, but gtest evaluates the
        // streamed part only when the check fails.
        ASSERT_TRUE(std::holds_alternative<cw::CliArgs>(parsed))
            << std::get<cw::CliUsageError>(parsed).message.toStdString();
        const cw::Options from_cli = std::get<cw::CliArgs>(parsed).opt;
        // Shows that the arguments really changed the setting; without it the later comparisons
        // could pass on two defaults.
        ASSERT_NE(cw::option_value(from_cli, row), cw::option_value(defaults, row));

        // Settings file.
        const QByteArray file_text =
            QByteArray::fromStdString(cw::options_file_json(from_cli).dump(2));
        // Goes through text, not straight from one JSON object to the next, so the writing and the
        // parsing are both tested.
        const auto file = cw::options_file_from_text(file_text, QStringLiteral("a.json"), dir);
        ASSERT_TRUE(std::holds_alternative<cw::OptionsFile>(file))
            << std::get<QString>(file).toStdString();
        const auto from_file =
            cw::options_from_file(std::get<cw::OptionsFile>(file), QStringLiteral("a.json"));
        ASSERT_TRUE(std::holds_alternative<cw::Options>(from_file))
            << std::get<QString>(from_file).toStdString();
        // Compares every setting, not just the one of this case, so a stage that disturbs a
        // neighbour fails as well.
        EXPECT_EQ(describe(std::get<cw::Options>(from_file)), describe(from_cli));

        // The window, its remembered settings, and the window that opens next.
        std::optional<cw::Options> from_window;
        {
            // Both windows live in this block and are gone before the next case. The result is
            // declared outside because it is needed after them.
            auto first_root = cw::_build_root();
            App first(first_root.get(), dialogs);
            first.form().set_options(std::get<cw::Options>(from_file));
            // Saves explicitly, because the first window is still open when the next one is built
            // and its closing cannot be relied on to do it.
            first.save_settings();
            auto next_root = cw::_build_root();
            App next(next_root.get(), dialogs);
            // Nothing is put into this window's form by the test, so what it returns comes from
            // the remembered settings.
            from_window = next._build_options();
        }
        ASSERT_TRUE(from_window);
        EXPECT_EQ(describe(*from_window), describe(from_cli));

        // A plan file, then the manifest line of an output rendered from it:
        // they keep the settings that shape an output, the rest is the
        // rendering machine's own.
        cw::PlanFile plan;
        // The plan has no library and no outputs; its options are all that is read back here.
        plan.id = QStringLiteral("p-1");
        plan.out_dir = dir;
        plan.options = cw::options_json(*from_window);
        const auto plan_back = cw::parse_plan_file(cw::plan_file_text(plan));
        ASSERT_TRUE(std::holds_alternative<cw::PlanFile>(plan_back))
            << std::get<QString>(plan_back).toStdString();
        const cw::Options from_plan = cw::plan_options(std::get<cw::PlanFile>(plan_back));

        cw::ManifestEntry entry;
        // Named after the case, so that the entry read back can be recognised as this one.
        entry.file = QStringLiteral("%1.mp4").arg(QLatin1String(c.key));
        entry.settings = cw::options_json(from_plan);
        // The result is false on success, hence ASSERT_FALSE.
        ASSERT_FALSE(cw::append_manifest(dir, entry));
        const cw::ManifestRead read = cw::read_manifest(dir);
        ASSERT_FALSE(read.entries.empty());
        // The manifest also holds the entries of earlier cases, so the last one is used, and its
        // name shows that it is the one just appended.
        ASSERT_EQ(read.entries.back().file, entry.file);
        const cw::Options from_manifest = cw::options_from_json(read.entries.back().settings);

        // Settings of Run scope go back to their defaults in the expected record. A case for such
        // a setting, --jobs 3 for example, therefore expects the default after the manifest, not
        // 3.
        cw::Options expected = from_cli;
        for (const cw::OptionRow& r : cw::option_table())
            if (r.scope == cw::OptionScope::Run)
                cw::set_option_value(expected, r, r.def);
        EXPECT_EQ(describe(from_manifest), describe(expected));
    }
}

// Files as Clipweave 0.1.0 wrote them, every setting away from its default.
// Their keys, kinds and order are what users' files and spreadsheets hold.
cw::Options settings_of_0_1_0() {
    // The settings that the four texts below hold, so a value changed here must be changed there
    // as well. Starting from the defaults covers what those files do not mention:
    // reuse_cache_max_gb keeps the value it gets when a file lacks it.
    cw::Options o = cw::default_options();
    o.strategy = QStringLiteral("single_pass");
    o.mode = QStringLiteral("rand");
    o.random_pick = o.first_folder_seq = o.split_groups_enable = true;
    o.split_groups_count = 3;
    o.output_count = 12;
    o.enable_duration = true;
    o.target_sec = 27.5;
    o.use_audio = true;
    o.audio_path = QStringLiteral("/素材/音乐/歌.mp3");
    o.audio_dir = QStringLiteral("/素材/音乐");
    o.mux_audio = o.audio_tail_pad_enable = false;
    o.audio_tail_pad_sec = 0.25;
    o.crf = 23;
    o.preset = QStringLiteral("veryfast");
    o.encoder = QStringLiteral("auto");
    o.threads = 8;
    o.folder_dedupe = QStringLiteral("cycle");
    o.unique_composition = o.cross_run = o.enable_xfade = o.batch_folder = true;
    o.pos_threshold = 2;
    o.state_dir = QStringLiteral("/素材/历史");
    o.max_reroll = 7;
    o.xfade_sec = 0.5;
    o.loudness_lufs = -16.5;
    o.max_similarity = 0.45;
    o.jobs = 2;
    o.name_template = QStringLiteral("抖音_{日期}_{序号}");
    return o;
}

// Compared byte for byte with what the program writes, so the order of the keys, the indent of two
// spaces, forms such as 27.5 and the newline at the end are all part of the test. Do not reformat
// it.
const char kSettingsFile_0_1_0[] = R"({
  "clipweave_options": 1,
  "name": "抖音30秒",
  "settings": {
    "strategy": "single_pass",
    "mode": "rand",
    "random_pick": true,
    "first_folder_seq": true,
    "split_groups_enable": true,
    "split_groups_count": 3,
    "enable_duration": true,
    "target_sec": 27.5,
    "use_audio": true,
    "audio_batch": false,
    "mux_audio": false,
    "audio_tail_pad_enable": false,
    "audio_tail_pad_sec": 0.25,
    "crf": 23,
    "preset": "veryfast",
    "encoder": "auto",
    "folder_dedupe": "cycle",
    "unique_composition": true,
    "pos_threshold": 2,
    "cross_run": true,
    "max_reroll": 7,
    "enable_xfade": true,
    "xfade_sec": 0.5,
    "loudness_lufs": -16.5,
    "max_similarity": 0.45,
    "output_count": 12,
    "threads": 8,
    "jobs": 2,
    "audio_path": "/素材/音乐/歌.mp3",
    "audio_dir": "/素材/音乐",
    "state_dir": "/素材/历史",
    "name_template": "抖音_{日期}_{序号}",
    "batch_folder": true
  },
  "folders": [
    "/素材/开头",
    "/clips/end"
  ],
  "out_dir": "/成品"
}
)";

// The window's remembered settings; {dir} stands for a folder that exists.
const char kWindowSettings_0_1_0[] = R"([General]
audio_dir=/素材/音乐
audio_path=/素材/音乐/歌.mp3
folders={dir}/开头, {dir}/end
out_dir=/成品
out_set=true

[options]
audio_batch=false
audio_tail_pad=false
audio_tail_pad_sec=0.25
batch_folder=true
crf=23
cross_run=true
enable_duration=true
enable_xfade=true
encoder=auto
first_folder_seq=true
folder_dedupe=cycle
jobs=2
loudness=true
loudness_lufs=-16.5
max_reroll=7
max_similarity=true
max_similarity_value=0.45
mode=rand
mux_audio=false
name_template=抖音_{日期}_{序号}
output_count=12
pos_dedupe=2
preset=veryfast
random_pick=true
split_groups=true
split_groups_count=3
state_dir=/素材/历史
strategy=single_pass
target_sec=27.5
threads=8
unique_composition=true
use_audio=true
xfade_sec=0.5
)";

// Holds only the settings that shape an output. Others, such as output_count, threads, jobs, the
// paths and name_template, are absent, so the reader has to supply their defaults. The test only
// reads this text and compares its options; the library and outputs are there to make a complete
// plan.
const char kPlanFile_0_1_0[] = R"({
  "format": "clipweave-plan",
  "version": 1,
  "id": "p-1",
  "created": "2026-12-16T09:00:00+08:00",
  "out_dir": "/srv/out",
  "options": {
    "strategy": "single_pass",
    "mode": "rand",
    "random_pick": true,
    "first_folder_seq": true,
    "split_groups_enable": true,
    "split_groups_count": 3,
    "enable_duration": true,
    "target_sec": 27.5,
    "use_audio": true,
    "audio_batch": false,
    "mux_audio": false,
    "audio_tail_pad_enable": false,
    "audio_tail_pad_sec": 0.25,
    "crf": 23,
    "preset": "veryfast",
    "encoder": "auto",
    "folder_dedupe": "cycle",
    "unique_composition": true,
    "pos_threshold": 2,
    "cross_run": true,
    "max_reroll": 7,
    "enable_xfade": true,
    "xfade_sec": 0.5,
    "loudness_lufs": -16.5,
    "max_similarity": 0.45
  },
  "library": [
    {
      "key": "/clips",
      "clips": [
        {
          "path": "/clips/a.mp4",
          "uid": "0123456789abcdef",
          "duration_sec": 1.5
        }
      ]
    }
  ],
  "outputs": [
    {
      "position": 0,
      "number": 1,
      "rotation_index": 0,
      "name": "output_001.mp4",
      "strategy": "single_pass",
      "audio": null,
      "target_sec": null,
      "length_sec": 1.5,
      "signature": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "clips": [
        {
          "path": "/clips/a.mp4",
          "uid": "0123456789abcdef",
          "cut_sec": null
        }
      ]
    }
  ]
}
)";

// One line of JSON, cut into pieces that the compiler joins without adding anything between them.
// It is also compared byte for byte, so 0.0 must not become 0, and the newline at the end belongs
// to the line.
const char kManifestLine_0_1_0[] =
    R"({"file":"output_001.mp4","made":"2026-12-16T08:00:00+08:00","length_sec":2.5,)"
    R"("strategy":"single_pass","audio":null,"clips":[{"path":"/clips/a.mp4",)"
    R"("uid":"0123456789abcdef","in_sec":0.0,"out_sec":1.5},{"path":"/clips/b.mp4",)"
    R"("uid":"fedcba9876543210","in_sec":0.0,"out_sec":null}],)"
    R"("signature":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","folders":["/clips"],"index":0,)"
    R"("settings":{"strategy":"single_pass","mode":"rand","random_pick":true,)"
    R"("first_folder_seq":true,"split_groups_enable":true,"split_groups_count":3,)"
    R"("enable_duration":true,"target_sec":27.5,"use_audio":true,"audio_batch":false,)"
    R"("mux_audio":false,"audio_tail_pad_enable":false,"audio_tail_pad_sec":0.25,"crf":23,)"
    R"("preset":"veryfast","encoder":"auto","folder_dedupe":"cycle",)"
    R"("unique_composition":true,"pos_threshold":2,"cross_run":true,"max_reroll":7,)"
    R"("enable_xfade":true,"xfade_sec":0.5,"loudness_lufs":-16.5,"max_similarity":0.45}})"
    "\n";

// Two expected records are used: `expected` with every setting for the settings file and the
// window, and `shaping` for the plan file and the manifest. After the reading checks, the same
// settings are written again and compared with the old texts, so a change of format fails in
// either direction.
TEST_F(AppTest, FilesWrittenByVersion0_1_0LoadTheSame) {
    const cw::Options expected = settings_of_0_1_0();
    // A plan file and a manifest line keep the settings that shape an
    // output; the rest are the defaults of the machine that reads them.
    cw::Options shaping = expected;
    // Applies the same rule as the round trip above: Run settings take their defaults, the rest
    // keep the old file's values.
    for (const cw::OptionRow& row : cw::option_table())
        if (row.scope == cw::OptionScope::Run)
            cw::set_option_value(shaping, row, row.def);
    const QString dir = new_temp_dir(QStringLiteral("0.1.0"));

    // Settings file.
    const QString settings_file = dir + QStringLiteral("/抖音30秒.json");
    write_file(settings_file, kSettingsFile_0_1_0);
    // No folder is given on the command line, so the folders and the output folder checked below
    // can only come from the file.
    const auto parsed = cw::parse_cli_args({QStringLiteral("--options"), settings_file});
    ASSERT_TRUE(std::holds_alternative<cw::CliArgs>(parsed))
        << std::get<cw::CliUsageError>(parsed).message.toStdString();
    const cw::CliArgs& args = std::get<cw::CliArgs>(parsed);
    cw::Options named = expected;
    // Of the files read here, only the settings file has a name, and it ends up in scheme_name. A
    // separate copy keeps the name out of the comparisons that follow.
    named.scheme_name = QStringLiteral("抖音30秒");
    EXPECT_EQ(describe(args.opt), describe(named));
    EXPECT_EQ(args.folders,
              (QStringList{QStringLiteral("/素材/开头"), QStringLiteral("/clips/end")}));
    EXPECT_EQ(args.out_dir, QStringLiteral("/成品"));

    // The window's remembered settings.
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/开头")) &&
                QDir().mkpath(dir + QStringLiteral("/end")));
    // Has to be written before the window is built, since the window takes its remembered settings
    // from the file this variable names. The placeholder becomes this test's own folder, so the
    // two folders listed are the ones just made.
    write_file(
        qEnvironmentVariable("CLIPWEAVE_SETTINGS"),
        QString::fromUtf8(kWindowSettings_0_1_0).replace(QStringLiteral("{dir}"), dir).toUtf8());
    {
        auto next_root = cw::_build_root();
        App next(next_root.get(), dialogs);
        // Read straight from the new window, with nothing typed into it.
        const std::optional<cw::Options> from_window = next._build_options();
        ASSERT_TRUE(from_window);
        EXPECT_EQ(describe(*from_window), describe(expected));
        // The folders are stored on one line with a comma between them and must come back as two
        // entries in the same order.
        EXPECT_EQ(next.folders,
                  (QStringList{dir + QStringLiteral("/开头"), dir + QStringLiteral("/end")}));
    }

    // Plan file.
    const auto plan = cw::parse_plan_file(kPlanFile_0_1_0);
    ASSERT_TRUE(std::holds_alternative<cw::PlanFile>(plan))
        << std::get<QString>(plan).toStdString();
    // The old file has no thread count, for example, so a match here also shows that a missing Run
    // setting falls back to its default and not to zero.
    EXPECT_EQ(describe(cw::plan_options(std::get<cw::PlanFile>(plan))), describe(shaping));

    // Manifest.
    write_file(cw::manifest_path(dir), kManifestLine_0_1_0);
    const cw::ManifestRead read = cw::read_manifest(dir);
    // The file was written whole just above, so exactly one entry is expected, and the lines below
    // may use index 0.
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(describe(cw::options_from_json(read.entries[0].settings)), describe(shaping));
    // Read back and written again, the line is the same to the byte.
    EXPECT_EQ(cw::manifest_json(read.entries[0]).dump() + "\n", std::string(kManifestLine_0_1_0));
    // And what this version writes for those settings is what 0.1.0 wrote.
    EXPECT_EQ(cw::options_json(expected), read.entries[0].settings);
    // A settings file also holds the settings added since, at their defaults.
    nlohmann::ordered_json written = cw::options_file_json(
        expected, QStringLiteral("抖音30秒"),
        {QStringLiteral("/素材/开头"), QStringLiteral("/clips/end")}, QStringLiteral("/成品"));
    // Checked before it is removed, so the default that users get in new files is tested too.
    EXPECT_EQ(written["settings"]["reuse_cache_max_gb"], 20.0);
    // Takes out the one setting the old file does not know, so that the rest can be compared to
    // the byte. Another new setting in this file would need the same two lines. The ordered JSON
    // type keeps the remaining keys in the order they were written.
    written["settings"].erase("reuse_cache_max_gb");
    EXPECT_EQ(written.dump(2) + "\n", std::string(kSettingsFile_0_1_0));
}

// Goes both ways: stored words have to select the right labels, and reading the form has to give
// the words back, not the labels.
TEST_F(AppTest, ChoicesShowTheLabelsOfTheirWords) {
    cw::Options o = cw::default_options();
    o.preset = QStringLiteral("veryslow");
    o.encoder = QStringLiteral("auto");
    // 2 is a value that the control offers under a label of its own, unlike 1, which the test
    // below uses as an unknown choice.
    o.pos_threshold = 2;
    app->form().set_options(o);
    // The label means "very slow".
    EXPECT_EQ(app->form().cmb_preset->currentText(), QStringLiteral("很慢"));
    // The label means "automatic (hardware encoding preferred)".
    EXPECT_EQ(app->form().cmb_encoder->currentText(), QStringLiteral("自动（优先硬件编码）"));
    // The label means "skip when two segments match in position".
    EXPECT_EQ(app->form().cmb_pos_dedupe->currentText(), QStringLiteral("两段位置一致跳过"));
    const std::optional<cw::Options> back = app->_build_options();
    ASSERT_TRUE(back);
    // A label that selected the wrong entry, or an entry that gave back its label, would show as a
    // difference here, as would any other setting changed by filling in the form.
    EXPECT_EQ(describe(*back), describe(o));
}

// Needs no window: it calls the shared function directly with the same inputs under each of the
// two sets of rules, which is where the front ends differ.
TEST(OptionsFromInputs, UnknownChoicesFallBackInTheWindowAndAreRefusedOnTheCommandLine) {
    cw::OptionInputs in = cw::default_option_inputs();
    // Three kinds of bad choice: an empty text, a word not in the list, and a number that reads
    // well but is not one of the thresholds offered.
    in.set_text("strategy", QString());
    in.set_text("preset", QStringLiteral("warp"));
    in.set_text("pos_threshold", QStringLiteral("1"));
    const auto window = cw::options_from_inputs(in, cw::InputRules::Window);
    // Under the window's rules the bad choices are no error; each falls back on its own, to
    // transcode_concat, medium and 0.
    ASSERT_TRUE(std::holds_alternative<cw::Options>(window));
    EXPECT_EQ(std::get<cw::Options>(window).strategy, QStringLiteral("transcode_concat"));
    EXPECT_EQ(std::get<cw::Options>(window).preset, QStringLiteral("medium"));
    EXPECT_EQ(std::get<cw::Options>(window).pos_threshold, 0);
    const auto cli = cw::options_from_inputs(in, cw::InputRules::CommandLine);
    // All three fields are still bad, but one error comes back. Its text is compared in full,
    // including the list of accepted words, so adding a strategy changes this line too.
    ASSERT_TRUE(std::holds_alternative<cw::OptionsError>(cli));
    // The first bad field in the table's order is the one named.
    EXPECT_EQ(
        std::get<cw::OptionsError>(cli).message,
        QStringLiteral(
            "--strategy must be one of fast_concat|transcode_concat|single_pass|reuse, got \"\""));
}

}  // namespace
}  // namespace cwtest
