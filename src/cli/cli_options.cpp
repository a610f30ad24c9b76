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

struct Parsed {
    QCommandLineParser parser;

    std::optional<QString> text(const QString& name) {
        if (!parser.isSet(name))
            return std::nullopt;
        return parser.value(name);
    }
};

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

std::optional<QString> non_blank(const std::optional<QString>& text, bool trim) {
    if (!text)
        return std::nullopt;
    const QString t = trim ? text->trimmed() : *text;
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

}  // namespace

std::variant<CliArgs, CliUsageError, CliHelp> parse_cli_args(const QStringList& args) {
    Parsed p;
    QCommandLineParser& cl = p.parser;
    cl.setApplicationDescription(
        QStringLiteral("Clipweave: turns folders of video clips into many output videos."));
    cl.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    cl.addPositionalArgument(QStringLiteral("dir"), QStringLiteral("Material folders, in order."),
                             QStringLiteral("<dir>..."));
    const Options d = default_options();
    // `kind` is the value's name in the help: dir, file, n, seconds or name.
    auto value = [&](const char* name, const char* kind, const QString& help,
                     const QString& def = {}) {
        QString h = help;
        if (!def.isEmpty())
            h += QStringLiteral(" (default: %1)").arg(def);
        cl.addOption(QCommandLineOption(QString::fromLatin1(name), h, QString::fromLatin1(kind)));
    };
    auto ranged = [](const char* name, const char* help) {
        return QString::fromLatin1(help).arg(range_text(number_field(QString::fromLatin1(name))));
    };
    auto flag = [&](const char* name, const QString& help) {
        cl.addOption(QCommandLineOption(QString::fromLatin1(name), help));
    };
    cl.addHelpOption();
    flag("version", "Show the version and exit");
    value("out", "dir",
          "Output folder, created with its parents (default: a new folder beside the first "
          "material folder)");
    value("options", "file",
          "Read the settings from a JSON settings file ({\"clipweave_options\": 1, \"name\": ..., "
          "\"settings\": {...}, \"folders\": [...], \"out_dir\": ...}); options given as well "
          "override it, and its folders and output folder are used when none are given; its "
          "name (or the file's) is the {方案} of --name-template");
    value("manifest-csv", "dir",
          "Write the manifest of the output folder dir as dir/clipweave-manifest.csv "
          "(UTF-8 with a byte-order mark, for spreadsheets) and exit");
    flag("scan", "Only scan the folders and print the source library");
    flag("estimate", "Estimate how many distinct outputs the settings allow");
    flag("no-probe-cache", "Probe every clip afresh, without the probe cache");
    value("strategy", "name", strategy_values().join(u'|'), d.strategy);
    value("mode", "name", mode_values().join(u'|'), d.mode);
    flag("random-pick", "Pick clips at random inside each group, groups in list order");
    flag("first-folder-seq", "With --random-pick: the first group in sequence");
    flag("split-groups-enable", "Cut every folder into virtual groups");
    value("split-groups-count", "n",
          ranged("split-groups-count",
                 "Virtual groups per folder, %1; more groups than the folder has clips are "
                 "reduced to its clip count"),
          QString::number(d.split_groups_count));
    value("output-count", "n", ranged("output-count", "Outputs (per audio file in batch mode), %1"),
          QString::number(d.output_count));
    flag("enable-duration", "Use --target-sec as the duration target");
    value("target-sec", "seconds", ranged("target-sec", "Target duration in seconds, %1"),
          shortest_double_text(d.target_sec));
    flag("use-audio", "Take the duration from the audio file");
    value("audio-path", "file", "The audio file");
    flag("audio-batch", "One task per audio file of --audio-dir (implies --use-audio)");
    value("audio-dir", "dir", "Folder of audio files for batch mode");
    flag("no-mux-audio", "Keep the clips' own sound instead of the audio file");
    flag("no-audio-tail-pad", "Do not add the tail pad to audio durations");
    value("audio-tail-pad-sec", "seconds", ranged("audio-tail-pad-sec", "Tail pad in seconds, %1"),
          shortest_double_text(d.audio_tail_pad_sec));
    value("crf", "n",
          ranged("crf",
                 "H.264 quality, lower is better, %1; a graphics encoder gets its own quality "
                 "setting from it"),
          QString::number(d.crf));
    value("preset", "name",
          "x264 preset: " + preset_values().join(QStringLiteral(", ")) +
              "; a graphics encoder gets its nearest own preset",
          d.preset);
    value("encoder", "name",
          "H.264 encoder, " + encoder_values().join(u'|') +
              "; auto takes the first graphics encoder that passed its one-frame test on this "
              "machine, else x264; a named one must pass it",
          d.encoder);
    flag("list-encoders",
         "Test the graphics encoders of this machine through the located ffmpeg again, print "
         "which work and why the others do not, and exit");
    value("threads", "n", ranged("threads", "Encoder threads, %1"), QString::number(d.threads));
    value("jobs", "n",
          ranged("jobs",
                 "Outputs made side by side, %1; the cores are shared out among their encoders"),
          QString::number(d.jobs));
    value("plan-out", "file",
          "Plan every output as a run would, reserve them in the history and write the plan "
          "to this JSON file; nothing is rendered");
    value("render-plan", "file",
          "Render the outputs of a plan file (skipping those already complete); takes no "
          "folders");
    value("shard", "I/N",
          "With --render-plan: render only the outputs whose position is I modulo N (default: "
          "from SLURM_ARRAY_TASK_ID, AWS_BATCH_JOB_ARRAY_INDEX or JOB_COMPLETION_INDEX, else "
          "all)");
    value("path-map", "OLD=NEW",
          "With --render-plan or --plan-status: read the plan's paths under OLD at NEW on this "
          "machine; may be given more than once");
    value("plan-status", "file", "Print which outputs of a plan file are made, missing or failed");
    value("shards", "n", "With --plan-status: the shard count to report by (default: 1)");
    value("folder-dedupe", "name", folder_dedupe_values().join(u'|'), d.folder_dedupe);
    flag("unique-composition", "Never repeat a composition");
    value("pos-threshold", "n", pos_threshold_values().join(u'|'),
          QString::number(d.pos_threshold));
    flag("cross-run", "Keep the repetition history across runs");
    value("state-dir", "dir",
          "Folder of the history files (default: .dedupe_state in the output folder)");
    value("max-reroll", "n", ranged("max-reroll", "Planning attempts per output, %1"),
          QString::number(d.max_reroll));
    flag("enable-xfade", "Crossfade between clips");
    value("xfade-sec", "seconds", ranged("xfade-sec", "Crossfade length in seconds, %1"),
          shortest_double_text(d.xfade_sec));
    value("loudness", "lufs",
          ranged("loudness",
                 "Bring every clip and audio file to this integrated loudness in LUFS, %1 "
                 "(-14 suits most platforms), by one fixed gain each (a boost of at most 20 dB; "
                 "silence stays silent), with a -1 dBTP true-peak limiter on every output"));
    value("max-similarity", "x",
          ranged("max-similarity",
                 "Make an output again with another plan, up to --max-reroll times, while its "
                 "nearest earlier output in the folder looks more alike than this, %1 "
                 "(default: no limit; the similarity is always logged). With --jobs above 1 "
                 "or --render-plan the plans are fixed before rendering, so such an output is "
                 "kept and marked"));
    value("audit", "dir",
          "Only audit DIR: how alike every two of its outputs look, the most alike first, a "
          "histogram, and every pair in DIR/" +
              QString::fromLatin1(kAuditCsvFileName));
    value("name-template", "text",
          "Output names from a template of the tokens " + name_template_tokens().join(u' ') +
              " (number, date, time, audio name, settings file name), e.g. "
              "\"抖音30秒_{日期}_{序号}\"; "
              "characters a Windows file name cannot hold are refused (default: output_001.mp4, "
              "or the audio's name in batch mode)");
    flag("batch-folder",
         "Put this run's outputs into a new folder named after its start "
         "(20261216_153012) inside the output folder");

    if (!cl.parse(QStringList{QStringLiteral("clipweave-cli")} + args))
        return CliUsageError{cl.errorText()};
    if (cl.isSet(QStringLiteral("help"))) {
        // Qt names the program by the path it was started with; the help (and
        // the manual page made from it) names it plainly.
        QString help = cl.helpText();
        const qsizetype usage_end = help.indexOf(QStringLiteral(" [options]"));
        if (help.startsWith(QStringLiteral("Usage: ")) && usage_end > 0)
            help.replace(7, usage_end - 7, QStringLiteral("clipweave-cli"));
        return CliHelp{help + exit_codes_help()};
    }
    if (cl.isSet(QStringLiteral("version")))
        return CliHelp{QStringLiteral("clipweave-cli " CLIPWEAVE_VERSION "\n")};

    CliArgs out;
    if (cl.isSet("manifest-csv")) {
        if (cl.isSet("scan") || cl.isSet("estimate") || cl.isSet("list-encoders"))
            return CliUsageError{QStringLiteral(
                "--manifest-csv cannot be combined with --scan, --estimate or --list-encoders")};
        if (!cl.positionalArguments().isEmpty())
            return CliUsageError{QStringLiteral("--manifest-csv takes no other folders")};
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
    QStringList given;
    for (const QString& m : plan_modes)
        if (cl.isSet(m))
            given << m;
    if (given.size() > 1 || (!given.isEmpty() && (cl.isSet("scan") || cl.isSet("estimate"))))
        return CliUsageError{
            QStringLiteral("--plan-out, --render-plan, --plan-status, --scan and "
                           "--estimate cannot be combined")};
    const bool plan_file_given = cl.isSet("render-plan") || cl.isSet("plan-status");
    if (plan_file_given && !cl.positionalArguments().isEmpty())
        return CliUsageError{
            QStringLiteral("--%1 takes no folders: they are in the plan").arg(given.value(0))};
    if (cl.isSet("shard") && !cl.isSet("render-plan"))
        return CliUsageError{QStringLiteral("--shard goes with --render-plan")};
    if (cl.isSet("shards") && !cl.isSet("plan-status"))
        return CliUsageError{QStringLiteral("--shards goes with --plan-status")};
    if (cl.isSet("path-map") && !plan_file_given)
        return CliUsageError{QStringLiteral("--path-map goes with --render-plan or --plan-status")};
    if (!given.isEmpty()) {
        out.plan_path = absolute_path(p.text(given[0]).value_or(QString()).trimmed());
        if (p.text(given[0]).value_or(QString()).trimmed().isEmpty())
            return CliUsageError{QStringLiteral("--%1 needs a file").arg(given[0])};
    }
    if (auto t = p.text("shard")) {
        out.shard = parse_shard(*t);
        if (!out.shard)
            return CliUsageError{
                QStringLiteral("--shard must be I/N with 0 <= I < N, not \"%1\"").arg(*t)};
    }
    if (auto t = p.text("shards")) {
        bool ok = false;
        out.status_shards = t->trimmed().toInt(&ok);
        if (!ok || out.status_shards < 1 || out.status_shards > 100000)
            return CliUsageError{
                QStringLiteral("--shards must be a whole number from 1 to 100000, not \"%1\"")
                    .arg(*t)};
    }
    for (const QString& m : cl.values(QStringLiteral("path-map"))) {
        const auto map = parse_path_map(m);
        if (!map)
            return CliUsageError{
                QStringLiteral("--path-map must be OLD=NEW with both sides given, not \"%1\"")
                    .arg(m)};
        out.path_maps.push_back(*map);
    }
    out.mode = cl.isSet("plan-out")      ? CliMode::PlanOut
               : cl.isSet("render-plan") ? CliMode::RenderPlan
               : cl.isSet("plan-status") ? CliMode::PlanStatus
               : cl.isSet("scan")        ? CliMode::Scan
               : cl.isSet("estimate")    ? CliMode::Estimate
                                         : CliMode::Run;

    // A settings file gives the starting values, checked on their own first
    // so a bad value is named as the file's.
    OptionInputs in = default_option_inputs();
    QStringList file_folders;
    std::optional<QString> file_out;
    if (auto path = non_blank(p.text("options"), true)) {
        const auto read = read_options_file(*path);
        if (const auto* why = std::get_if<QString>(&read))
            return CliUsageError{*why};
        const OptionsFile& file = std::get<OptionsFile>(read);
        const auto checked = options_from_file(file, *path);
        if (const auto* why = std::get_if<QString>(&checked))
            return CliUsageError{*why};
        in = file.inputs;
        if (in.scheme_name.isEmpty())
            in.scheme_name = QFileInfo(*path).completeBaseName();
        file_folders = file.folders;
        file_out = file.out_dir;
    }

    for (const QString& f : cl.positionalArguments()) {
        if (f.trimmed().isEmpty())
            continue;
        const QString abs = absolute_path(f);
        if (!out.folders.contains(abs))
            out.folders << abs;
    }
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

    // Every setting goes through the same reading as the window's controls;
    // an option not given keeps the file's value or the control's default.
    auto take = [&](const char* name, QString& field) {
        if (auto t = p.text(QString::fromLatin1(name)))
            field = *t;
    };
    auto set_if = [&](const char* name, bool& field, bool value) {
        if (cl.isSet(QString::fromLatin1(name)))
            field = value;
    };
    take("strategy", in.strategy);
    take("mode", in.mode);
    set_if("random-pick", in.random_pick, true);
    set_if("first-folder-seq", in.first_folder_seq, true);
    set_if("split-groups-enable", in.split_groups_enable, true);
    take("split-groups-count", in.split_groups_count);
    take("output-count", in.output_count);
    set_if("enable-duration", in.enable_duration, true);
    take("target-sec", in.target_sec);
    set_if("use-audio", in.use_audio, true);
    set_if("audio-batch", in.audio_batch, true);
    if (auto a = non_blank(p.text("audio-path"), false))
        in.audio_path = absolute_path(*a);
    if (auto a = non_blank(p.text("audio-dir"), true))
        in.audio_dir = absolute_path(*a);
    set_if("no-mux-audio", in.mux_audio, false);
    set_if("no-audio-tail-pad", in.audio_tail_pad_enable, false);
    take("audio-tail-pad-sec", in.audio_tail_pad_sec);
    take("crf", in.crf);
    take("preset", in.preset);
    take("encoder", in.encoder);
    take("threads", in.threads);
    take("jobs", in.jobs);
    take("folder-dedupe", in.folder_dedupe);
    set_if("unique-composition", in.unique_composition, true);
    take("pos-threshold", in.pos_threshold);
    set_if("cross-run", in.cross_run, true);
    take("state-dir", in.state_dir);
    take("max-reroll", in.max_reroll);
    set_if("enable-xfade", in.enable_xfade, true);
    take("xfade-sec", in.xfade_sec);
    // Given here, they turn the setting on; a settings file may have done so.
    set_if("loudness", in.loudness_enable, true);
    take("loudness", in.loudness_lufs);
    set_if("max-similarity", in.max_similarity_enable, true);
    take("max-similarity", in.max_similarity);
    take("name-template", in.name_template);
    set_if("batch-folder", in.batch_folder, true);

    auto options = options_from_inputs(in, InputRules::CommandLine);
    if (const auto* e = std::get_if<OptionsError>(&options))
        return CliUsageError{e->message};
    out.opt = std::get<Options>(options);
    return out;
}

}  // namespace cw
