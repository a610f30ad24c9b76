/*
 * Turns the command line into a CliArgs, or into a usage error or a text to print. The mode
 * options listed here and the settings in option_table() are registered in one QCommandLineParser,
 * so parsing and help come from the same two tables. Help and version are answered first, then the
 * modes that take no settings return early, then the combinations of the other modes are checked.
 * Settings are layered last: defaults, then the settings file, then the options given, and
 * options_from_inputs judges the result as a whole.
 */
#include "cli/cli_options.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "base/version.h"
#include "engine/options_file.h"
#include "engine/options_from_inputs.h"
#include "engine/output_dir.h"
#include "engine/similarity_audit.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace cw {

namespace {

// Wraps the parser so that an option left out (nullopt) can be told from one given with an empty
// value; QCommandLineParser::value alone returns an empty string for both.
struct Parsed {
    QCommandLineParser parser;

    std::optional<QString> text(const QString& name) {
        if (!parser.isSet(name))
            return std::nullopt;
        return parser.value(name);
    }
};

// Appended to Qt's own help text, which knows nothing of exit codes. The numbers are typed out by
// hand, so a change to CliExit has to be repeated here.
QString exit_codes_help() {
    return QStringLiteral(
        "\nExit codes:\n"
        "  0    every requested output was made (or the scan or estimate succeeded;\n"
        "       --render-plan: every output of the shard is complete; --plan-status:\n"
        "       every output of the plan is made)\n"
        "  1    fatal error: the run, scan or estimate could not go on (also when\n"
        "       another run is using the output folder)\n"
        "  2    bad arguments or refused settings, or a repetition option whose\n"
        "       state folder cannot be created, read or written (nothing is made)\n"
        "  3    some outputs were made, others failed or were skipped, the\n"
        "       repetition history could not be saved, or an output's manifest\n"
        "       line could not be written (--plan-status: some outputs are not\n"
        "       made yet)\n"
        "  4    no output was made\n"
        "  130  stopped with Ctrl-C\n"
        "  143  stopped with SIGTERM\n");
}

// Each row is name, value name and help. A null value name makes the option a bare switch;
// otherwise it takes a value. The names must differ from those in option_table(), because both
// lists go into one parser and it refuses a name it already has.
std::vector<CliModeOption> make_mode_options() {
    return {
        {"version", nullptr, "Show the version and exit"},
        {"out", "dir",
         "Output folder, created with its parents (default: a new folder beside the first material "
         "folder)"},
        {"options", "file",
         "Read the settings from a JSON settings file ({\"clipweave_options\": 1, \"name\": ..., "
         "\"settings\": {...}, \"folders\": [...], \"out_dir\": ...}); options given as well "
         "override it, and its folders and output folder are used when none are given; its name "
         "(or the file's) is the {方案} of --name-template"},
        {"manifest-csv", "dir",
         "Write the manifest of the output folder dir as dir/clipweave-manifest.csv (UTF-8 with a "
         "byte-order mark, for spreadsheets) and exit"},
        {"scan", nullptr, "Only scan the folders and print the source library"},
        {"estimate", nullptr, "Estimate how many distinct outputs the settings allow"},
        {"no-probe-cache", nullptr, "Probe every clip afresh, without the probe cache"},
        {"reuse-cache-clear", nullptr,
         "Empty the reuse strategy's cache of normalised clips first; without folders, only that"},
        {"list-encoders", nullptr,
         "Test the graphics encoders of this machine through the located ffmpeg again, print which "
         "work and why the others do not, and exit"},
        {"plan-out", "file",
         "Plan every output as a run would, reserve them in the history and write the plan to this "
         "JSON file; nothing is rendered"},
        {"render-plan", "file",
         "Render the outputs of a plan file (skipping those already complete); takes no folders"},
        {"shard", "I/N",
         "With --render-plan: render only the outputs whose position is I modulo N (default: from "
         "SLURM_ARRAY_TASK_ID, AWS_BATCH_JOB_ARRAY_INDEX or JOB_COMPLETION_INDEX, else all)"},
        {"path-map", "OLD=NEW",
         "With --render-plan or --plan-status: read the plan's paths under OLD at NEW on this "
         "machine; may be given more than once"},
        {"plan-status", "file", "Print which outputs of a plan file are made, missing or failed"},
        {"shards", "n", "With --plan-status: the shard count to report by (default: 1)"},
        {"audit", "dir",
         "Only audit DIR: how alike every two of its outputs look, the most alike first, a "
         "histogram, and every pair in DIR/" +
             QString::fromLatin1(kAuditCsvFileName)},
    };
}

// Treats a blank value like an option that was not given. With `trim`, "  a " gives "a" and "   "
// gives nothing; without it, spaces count as text and only an empty string gives nothing.
std::optional<QString> non_blank(const std::optional<QString>& text, bool trim) {
    if (!text)
        return std::nullopt;
    const QString t = trim ? text->trimmed() : *text;
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

}  // namespace

// Built on the first call and kept for the life of the program, so callers may hold on to the
// reference and to the rows in it.
const std::vector<CliModeOption>& cli_mode_options() {
    static const std::vector<CliModeOption> options = make_mode_options();
    return options;
}

// The checks run in a fixed order and the first one that fails gives the message, so an argument
// list with several mistakes reports one at a time. Nothing is printed here; the caller gets the
// text to show.
std::variant<CliArgs, CliUsageError, CliHelp> parse_cli_args(const QStringList& args) {
    Parsed p;
    QCommandLineParser& cl = p.parser;
    cl.setApplicationDescription(
        QStringLiteral("Clipweave: turns folders of video clips into many output videos."));
    // Makes -scan mean --scan. By default Qt would read it as the four short options -s, -c, -a
    // and -n.
    cl.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    cl.addPositionalArgument(QStringLiteral("dir"), QStringLiteral("Material folders, in order."),
                             QStringLiteral("<dir>..."));
    cl.addHelpOption();
    for (const CliModeOption& o : cli_mode_options()) {
        // The value name is what makes Qt expect a value after the option. Without one, the option
        // is a switch and --scan=x is a parse error.
        if (o.value_name)
            cl.addOption(QCommandLineOption(QString::fromLatin1(o.name), o.help,
                                            QString::fromLatin1(o.value_name)));
        else
            cl.addOption(QCommandLineOption(QString::fromLatin1(o.name), o.help));
    }
    for (const OptionRow& row : option_table()) {
        if (row.kind == OptionKind::Flag)
            cl.addOption(QCommandLineOption(QString::fromLatin1(row.cli), help_text(row)));
        else
            cl.addOption(QCommandLineOption(QString::fromLatin1(row.cli), help_text(row),
                                            QString::fromLatin1(row.value_name)));
    }

    // parse() takes the first entry as the program name and skips it, so a name is put in front or
    // the first real argument would be lost. Unlike process(), it returns on an error instead of
    // ending the program. An unknown option is therefore reported even when --help is given too.
    if (!cl.parse(QStringList{QStringLiteral("clipweave-cli")} + args))
        return CliUsageError{cl.errorText()};
    if (cl.isSet(QStringLiteral("help"))) {
        // Qt names the program by the path it was started with; the help (and
        // the manual page made from it) names it plainly.
        QString help = cl.helpText();
        // "Usage: " is 7 characters long. In "Usage: /opt/bin/clipweave-cli [options]" the search
        // gives 29, so the 22 characters from position 7 are the path to replace. If Qt words the
        // line differently, the help is left unchanged.
        const qsizetype usage_end = help.indexOf(QStringLiteral(" [options]"));
        if (help.startsWith(QStringLiteral("Usage: ")) && usage_end > 0)
            help.replace(7, usage_end - 7, QStringLiteral("clipweave-cli"));
        return CliHelp{help + exit_codes_help()};
    }
    if (cl.isSet(QStringLiteral("version")))
        return CliHelp{QStringLiteral("clipweave-cli " CLIPWEAVE_VERSION "\n")};

    CliArgs out;
    // This mode, --audit and --list-encoders return from their own block, before any settings file
    // or setting is read, so out.opt keeps its defaults for them.
    if (cl.isSet("manifest-csv")) {
        if (cl.isSet("scan") || cl.isSet("estimate") || cl.isSet("list-encoders"))
            return CliUsageError{QStringLiteral(
                "--manifest-csv cannot be combined with --scan, --estimate or --list-encoders")};
        if (!cl.positionalArguments().isEmpty())
            return CliUsageError{QStringLiteral("--manifest-csv takes no other folders")};
        // Blank is tested on the trimmed text before absolute_path is applied, so a value of
        // spaces is refused and is not turned into a folder.
        const QString dir = cl.value(QStringLiteral("manifest-csv")).trimmed();
        if (dir.isEmpty())
            return CliUsageError{QStringLiteral("--manifest-csv needs the output folder")};
        out.mode = CliMode::ManifestCsv;
        out.manifest_dir = absolute_path(dir);
        return out;
    }
    if (cl.isSet("scan") && cl.isSet("estimate"))
        return CliUsageError{QStringLiteral("--scan and --estimate cannot be combined")};
    if (cl.isSet("audit")) {
        // Stops at the first clash in the order of this list: --audit with both --estimate and
        // --scan names --scan.
        for (const char* other :
             {"scan", "estimate", "list-encoders", "plan-out", "render-plan", "plan-status"})
            if (cl.isSet(other))
                return CliUsageError{QStringLiteral("--audit cannot be combined with --%1")
                                         .arg(QLatin1String(other))};
        if (!cl.positionalArguments().isEmpty())
            return CliUsageError{QStringLiteral("--audit takes no material folders")};
        const QString dir = cl.value(QStringLiteral("audit")).trimmed();
        if (dir.isEmpty())
            return CliUsageError{QStringLiteral("--audit expects a folder")};
        out.mode = CliMode::Audit;
        out.audit_dir = absolute_path(dir);
        return out;
    }
    if (cl.isSet("list-encoders")) {
        if (cl.isSet("scan") || cl.isSet("estimate"))
            return CliUsageError{
                QStringLiteral("--list-encoders cannot be combined with --scan or --estimate")};
        if (!cl.positionalArguments().isEmpty())
            return CliUsageError{QStringLiteral("--list-encoders takes no folders")};
        out.mode = CliMode::ListEncoders;
        return out;
    }
    const QStringList plan_modes = {QStringLiteral("plan-out"), QStringLiteral("render-plan"),
                                    QStringLiteral("plan-status")};
    // Holds the plan modes that were given. After the check below it has at most one entry, which
    // the later messages and the plan path rely on.
    QStringList given;
    for (const QString& m : plan_modes)
        if (cl.isSet(m))
            given << m;
    if (given.size() > 1 || (!given.isEmpty() && (cl.isSet("scan") || cl.isSet("estimate"))))
        return CliUsageError{
            QStringLiteral("--plan-out, --render-plan, --plan-status, --scan and "
                           "--estimate cannot be combined")};
    // --plan-out is left out because it makes its plan from material folders, while the other two
    // read a plan that already names them.
    const bool plan_file_given = cl.isSet("render-plan") || cl.isSet("plan-status");
    if (plan_file_given && !cl.positionalArguments().isEmpty())
        return CliUsageError{
            QStringLiteral("--%1 takes no folders: they are in the plan").arg(given.value(0))};
    // This and the next two checks turn an option that would have no effect in the chosen mode
    // into an error, so the user learns that it was not used.
    if (cl.isSet("shard") && !cl.isSet("render-plan"))
        return CliUsageError{QStringLiteral("--shard goes with --render-plan")};
    if (cl.isSet("shards") && !cl.isSet("plan-status"))
        return CliUsageError{QStringLiteral("--shards goes with --plan-status")};
    if (cl.isSet("path-map") && !plan_file_given)
        return CliUsageError{QStringLiteral("--path-map goes with --render-plan or --plan-status")};
    if (!given.isEmpty()) {
        // One field serves all three plan modes: the file to write for --plan-out, the file to
        // read for the others. A blank value is refused just below, before this path can be used.
        out.plan_path = absolute_path(p.text(given[0]).value_or(QString()).trimmed());
        if (p.text(given[0]).value_or(QString()).trimmed().isEmpty())
            return CliUsageError{QStringLiteral("--%1 needs a file").arg(given[0])};
    }
    // Without --shard the field stays empty, and that is what makes the plan rendering look for a
    // shard in the environment. A malformed value must end here, or it would look like one not
    // given.
    if (auto t = p.text("shard")) {
        out.shard = parse_shard(*t);
        if (!out.shard)
            return CliUsageError{
                QStringLiteral("--shard must be I/N with 0 <= I < N, not \"%1\"").arg(*t)};
    }
    if (auto t = p.text("shards")) {
        bool ok = false;
        // toInt clears `ok` for text that is no number or does not fit an int. So "abc" fails on
        // `ok`, "0" and "100001" fail on the range, and " 4 " gives 4.
        out.status_shards = t->trimmed().toInt(&ok);
        if (!ok || out.status_shards < 1 || out.status_shards > 100000)
            return CliUsageError{
                QStringLiteral("--shards must be a whole number from 1 to 100000, not \"%1\"")
                    .arg(*t)};
    }
    // values() gives every occurrence in command line order, and path_maps keeps that order. One
    // bad mapping refuses the whole command line.
    for (const QString& m : cl.values(QStringLiteral("path-map"))) {
        const auto map = parse_path_map(m);
        if (!map)
            return CliUsageError{
                QStringLiteral("--path-map must be OLD=NEW with both sides given, not \"%1\"")
                    .arg(m)};
        out.path_maps.push_back(*map);
    }
    // The checks above let at most one of these five through, so the order of the tests does not
    // decide anything. With none of them set it is a normal run.
    out.mode = cl.isSet("plan-out")      ? CliMode::PlanOut
               : cl.isSet("render-plan") ? CliMode::RenderPlan
               : cl.isSet("plan-status") ? CliMode::PlanStatus
               : cl.isSet("scan")        ? CliMode::Scan
               : cl.isSet("estimate")    ? CliMode::Estimate
                                         : CliMode::Run;

    // A settings file gives the starting values, checked on their own first
    // so a bad value is named as the file's.
    OptionInputs in = default_option_inputs();
    // The file's folders and output folder are held aside here, since they count only if the
    // command line gives none.
    QStringList file_folders;
    std::optional<QString> file_out;
    // A blank --options value is treated as no settings file, not as an error.
    if (auto path = non_blank(p.text("options"), true)) {
        const auto read = read_options_file(*path);
        if (const auto* why = std::get_if<QString>(&read))
            return CliUsageError{*why};
        const OptionsFile& file = std::get<OptionsFile>(read);
        // Only the error is used; the settings that count are built at the end, after the command
        // line has been applied. A bad value in the file is thus refused even if an option given
        // as well would have replaced it.
        const auto checked = options_from_file(file, *path);
        if (const auto* why = std::get_if<QString>(&checked))
            return CliUsageError{*why};
        in = file.inputs;
        // completeBaseName drops just the last suffix: "summer.v2.json" gives "summer.v2".
        if (in.scheme_name.isEmpty())
            in.scheme_name = QFileInfo(*path).completeBaseName();
        file_folders = file.folders;
        file_out = file.out_dir;
    }

    // Blank arguments are dropped and a folder given twice is kept once, at its first place, since
    // the order of the folders matters. "b a b" leaves b, a.
    for (const QString& f : cl.positionalArguments()) {
        if (f.trimmed().isEmpty())
            continue;
        const QString abs = absolute_path(f);
        if (!out.folders.contains(abs))
            out.folders << abs;
    }
    // The two lists are not merged: one folder on the command line sets aside all of the file's.
    // Blank arguments are already gone, so a command line with nothing else still falls back to
    // the file.
    if (out.folders.isEmpty())
        out.folders = file_folders;
    // Made absolute here: the renderers' concat lists name their segments by
    // paths under the output folder, and the concat demuxer reads a relative
    // name against the list's own folder, not the current one.
    if (auto o = non_blank(p.text("out"), true))
        out.out_dir = absolute_path(*o);
    else
        out.out_dir = file_out;

    out.probe_cache = !cl.isSet("no-probe-cache");
    out.reuse_cache_clear = cl.isSet("reuse-cache-clear");

    // Every setting goes through the same reading as the window's controls;
    // an option not given keeps the file's value or the control's default.
    for (const OptionRow& row : option_table()) {
        const QString name = QString::fromLatin1(row.cli);
        // Skipping matters because value() would return an empty string here and wipe what the
        // file or the default gave.
        if (!cl.isSet(name))
            continue;
        // If an option is repeated, value() gives the last one. For a switch it is empty and goes
        // unused.
        const QString value = cl.value(name);
        // There is no default case: a new OptionKind needs its own case here, or its option would
        // be accepted and change nothing.
        switch (row.kind) {
            case OptionKind::Flag:
                // A switch can only push its setting one way: off for a row where cli_turns_off is
                // true, on for the others.
                in.set_on(row, !cli_turns_off(row));
                break;
            case OptionKind::OnOffNumber:
                // Given here, it turns the setting on; a settings file may
                // have done so.
                in.set_on(row, true);
                in.set_text(row, value);
                break;
            // A path has three outcomes: blank clears it, a row with cli_absolute stores the
            // absolute path (trimmed first if the row says so), and any other row keeps the text
            // exactly as typed.
            case OptionKind::Path:
                // Blank: no path, whatever a settings file gave.
                if (value.trimmed().isEmpty())
                    in.set_text(row, QString());
                else if (row.cli_absolute)
                    in.set_text(row, absolute_path(row.trim ? value.trimmed() : value));
                else
                    in.set_text(row, value);
                break;
            // Numbers and choices are stored as raw text too, so a wrong one is not noticed here
            // but in options_from_inputs below.
            case OptionKind::Choice:
            case OptionKind::Whole:
            case OptionKind::Decimal:
            case OptionKind::Text:
                in.set_text(row, value);
                break;
        }
    }

    // Runs after all layers are in place, so rules that involve several settings see the final mix
    // of file and command line. The first argument error found here ends the parse like those
    // above.
    auto options = options_from_inputs(in, InputRules::CommandLine);
    if (const auto* e = std::get_if<OptionsError>(&options))
        return CliUsageError{e->message};
    out.opt = std::get<Options>(options);
    return out;
}

}  // namespace cw
