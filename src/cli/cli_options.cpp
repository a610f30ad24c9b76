#include "cli/cli_options.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "base/version.h"

#include <QCommandLineParser>

#include <cmath>

namespace cw {

namespace {

struct Parsed {
    QCommandLineParser parser;
    QString error;

    std::optional<QString> text(const QString& name) {
        if (!parser.isSet(name))
            return std::nullopt;
        return parser.value(name);
    }

    // Whole numbers as a spin box reads them: a fraction is dropped toward zero.
    int integer(const QString& name, int fallback) {
        const auto t = text(name);
        if (!t)
            return fallback;
        const auto d = parse_double(*t);
        if (!d || !std::isfinite(*d) || std::fabs(*d) > 1e9) {
            fail(QStringLiteral("--%1 expects a number, got \"%2\"").arg(name, *t));
            return fallback;
        }
        return int(std::trunc(*d));
    }

    double number(const QString& name, double fallback) {
        const auto t = text(name);
        if (!t)
            return fallback;
        const auto d = parse_double(*t);
        if (!d || !std::isfinite(*d)) {
            fail(QStringLiteral("--%1 expects a number, got \"%2\"").arg(name, *t));
            return fallback;
        }
        return *d;
    }

    QString choice(const QString& name, const QStringList& allowed, const QString& fallback) {
        const auto t = text(name);
        if (!t)
            return fallback;
        if (!allowed.contains(*t)) {
            fail(QStringLiteral("--%1 must be one of %2, got \"%3\"")
                     .arg(name, allowed.join(u'|'), *t));
            return fallback;
        }
        return *t;
    }

    void fail(const QString& message) {
        if (error.isEmpty())
            error = message;
    }
};

QString exit_codes_help() {
    return QStringLiteral(
        "\nExit codes:\n"
        "  0    every requested output was made (or the scan or estimate succeeded)\n"
        "  1    fatal error: the run, scan or estimate could not go on\n"
        "  2    bad arguments or refused settings\n"
        "  3    some outputs were made, others failed or were skipped\n"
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
    auto flag = [&](const char* name, const QString& help) {
        cl.addOption(QCommandLineOption(QString::fromLatin1(name), help));
    };
    cl.addHelpOption();
    flag("version", "Show the version and exit");
    value("out", "dir",
          "Output folder, created with its parents (default: a new folder beside the first "
          "material folder)");
    flag("scan", "Only scan the folders and print the source library");
    flag("estimate", "Estimate how many distinct outputs the settings allow");
    flag("no-probe-cache", "Probe every clip afresh, without the probe cache");
    value("strategy", "name", "fast_concat|transcode_concat", d.strategy);
    value("mode", "name", "seq|rand", d.mode);
    flag("random-pick", "Pick clips at random inside each group, groups in list order");
    flag("first-folder-seq", "With --random-pick: the first group in sequence");
    flag("split-groups-enable", "Cut every folder into virtual groups");
    value("split-groups-count", "n", "Virtual groups per folder",
          QString::number(d.split_groups_count));
    value("output-count", "n", "Outputs (per audio file in batch mode)",
          QString::number(d.output_count));
    flag("enable-duration", "Use --target-sec as the duration target");
    value("target-sec", "seconds", "Target duration in seconds",
          shortest_double_text(d.target_sec));
    flag("use-audio", "Take the duration from the audio file");
    value("audio-path", "file", "The audio file");
    flag("audio-batch", "One task per audio file of --audio-dir (implies --use-audio)");
    value("audio-dir", "dir", "Folder of audio files for batch mode");
    flag("no-mux-audio", "Keep the clips' own sound instead of the audio file");
    flag("no-audio-tail-pad", "Do not add the tail pad to audio durations");
    value("audio-tail-pad-sec", "seconds", "Tail pad in seconds",
          shortest_double_text(d.audio_tail_pad_sec));
    value("crf", "n", "H.264 quality, lower is better", QString::number(d.crf));
    value("preset", "name", "x264 preset", d.preset);
    value("threads", "n", "Encoder threads", QString::number(d.threads));
    value("folder-dedupe", "name", "none|cycle|strict", d.folder_dedupe);
    flag("unique-composition", "Never repeat a composition");
    value("pos-threshold", "n", "0|2|3", QString::number(d.pos_threshold));
    flag("cross-run", "Keep the repetition history across runs");
    value("state-dir", "dir",
          "Folder of the history files (default: .dedupe_state in the output folder)");
    value("max-reroll", "n", "Planning attempts per output", QString::number(d.max_reroll));
    flag("enable-xfade", "Crossfade between clips");
    value("xfade-sec", "seconds", "Crossfade length in seconds", shortest_double_text(d.xfade_sec));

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
    if (cl.isSet("scan") && cl.isSet("estimate"))
        return CliUsageError{QStringLiteral("--scan and --estimate cannot be combined")};
    out.mode = cl.isSet("scan")       ? CliMode::Scan
               : cl.isSet("estimate") ? CliMode::Estimate
                                      : CliMode::Run;
    for (const QString& f : cl.positionalArguments()) {
        if (f.trimmed().isEmpty())
            continue;
        const QString abs = absolute_path(f);
        if (!out.folders.contains(abs))
            out.folders << abs;
    }
    // Made absolute here: the renderers' concat lists name their segments by
    // paths under the output folder, and the concat demuxer reads a relative
    // name against the list's own folder, not the current one.
    if (auto o = non_blank(p.text("out"), true))
        out.out_dir = absolute_path(*o);

    out.probe_cache = !cl.isSet("no-probe-cache");

    Options& o = out.opt;
    o = d;
    o.strategy = p.choice("strategy", {"fast_concat", "transcode_concat"}, d.strategy);
    o.mode = p.choice("mode", {"seq", "rand"}, d.mode);
    o.random_pick = cl.isSet("random-pick");
    o.first_folder_seq = cl.isSet("first-folder-seq");
    o.split_groups_enable = cl.isSet("split-groups-enable");
    o.split_groups_count = std::max(2, p.integer("split-groups-count", d.split_groups_count));
    o.output_count = std::max(1, p.integer("output-count", d.output_count));
    o.enable_duration = cl.isSet("enable-duration");
    o.target_sec = p.number("target-sec", d.target_sec);
    o.audio_batch = cl.isSet("audio-batch");
    o.use_audio = cl.isSet("use-audio") || o.audio_batch;
    if (auto a = non_blank(p.text("audio-path"), false))
        o.audio_path = absolute_path(*a);
    if (auto a = non_blank(p.text("audio-dir"), true))
        o.audio_dir = absolute_path(*a);
    o.mux_audio = !cl.isSet("no-mux-audio");
    o.audio_tail_pad_enable = !cl.isSet("no-audio-tail-pad");
    o.audio_tail_pad_sec = std::max(0.0, p.number("audio-tail-pad-sec", d.audio_tail_pad_sec));
    o.crf = p.integer("crf", d.crf);
    o.preset = p.choice("preset",
                        {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow",
                         "slower", "veryslow"},
                        d.preset);
    o.threads = p.integer("threads", d.threads);
    o.folder_dedupe = p.choice("folder-dedupe", {"none", "cycle", "strict"}, d.folder_dedupe);
    o.unique_composition = cl.isSet("unique-composition");
    o.pos_threshold = p.choice("pos-threshold", {"0", "2", "3"}, "0").toInt();
    o.cross_run = cl.isSet("cross-run");
    if (auto s = non_blank(p.text("state-dir"), true))
        o.state_dir = *s;
    o.max_reroll = std::max(1, p.integer("max-reroll", d.max_reroll));
    o.enable_xfade = cl.isSet("enable-xfade");
    o.xfade_sec = p.number("xfade-sec", d.xfade_sec);

    if (!p.error.isEmpty())
        return CliUsageError{p.error};
    return out;
}

}  // namespace cw
