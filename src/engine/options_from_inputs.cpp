#include "engine/options_from_inputs.h"

#include "base/text_forms.h"
#include "engine/output_dir.h"
#include "media/encoder_table.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace cw {

namespace {

// Upper ends keep one setting from asking for unbounded work or memory:
// counts beyond these have no use and multiply into hours of planning.
const std::vector<NumberField> kNumberFields = {
    {QStringLiteral("split-groups-count"), QStringLiteral("单文件夹分成"), true, 2, 100000},
    {QStringLiteral("output-count"), QStringLiteral("输出个数"), true, 1, 100000},
    {QStringLiteral("target-sec"), QStringLiteral("启用目标时长(秒)"), false, 0, 86400},
    {QStringLiteral("audio-tail-pad-sec"), QStringLiteral("按音频时额外补尾"), false, 0, 86400},
    {QStringLiteral("crf"), QStringLiteral("CRF(越低越清)"), true, 0, 51},
    {QStringLiteral("threads"), QStringLiteral("线程数"), true, 1, 16},
    {QStringLiteral("max-reroll"), QStringLiteral("重选上限"), true, 1, 10000},
    {QStringLiteral("xfade-sec"), QStringLiteral("转场时长"), false, 0, 60},
    // Quieter than -50 LUFS is near silence; louder than -5 leaves no room
    // below the peak ceiling.
    {QStringLiteral("loudness"), QStringLiteral("响度统一"), false, -50, -5},
    {QStringLiteral("max-similarity"), QStringLiteral("相似度上限"), false, 0, 1},
    {QStringLiteral("jobs"), QStringLiteral("同时生成"), true, 1, 16},
};

QString number_text(double v) {
    return v == std::trunc(v) ? QString::number(qint64(v)) : shortest_double_text(v);
}

class Reader {
  public:
    explicit Reader(InputRules rules) : rules_(rules) {}

    std::optional<OptionsError> error;

    // The number in `text`, or nullopt after recording why it is refused.
    std::optional<double> number(const QString& name, const QString& text) {
        const NumberField& f = number_field(name);
        const std::optional<double> v = parse_double(text);
        if (!v) {
            fail(OptionsError::NotANumber, f, text);
            return std::nullopt;
        }
        // A fraction where a whole number belongs is refused, never cut off:
        // "--crf 18.5" must not quietly run at 18.
        if (f.whole && *v != std::trunc(*v)) {
            fail(OptionsError::NotAWholeNumber, f, text);
            return std::nullopt;
        }
        if (rules_ == InputRules::CommandLine && (*v < f.min || *v > f.max)) {
            fail(OptionsError::OutOfRange, f, text);
            return std::nullopt;
        }
        // The window reads a spin box into an int; text beyond that is not a
        // number it can hold.
        if (f.whole && (*v < double(std::numeric_limits<int>::min()) ||
                        *v > double(std::numeric_limits<int>::max()))) {
            fail(OptionsError::NotANumber, f, text);
            return std::nullopt;
        }
        return v;
    }

    int whole(const QString& name, const QString& text, int fallback) {
        const std::optional<double> v = number(name, text);
        return v ? int(*v) : fallback;
    }

    double decimal(const QString& name, const QString& text, double fallback) {
        return number(name, text).value_or(fallback);
    }

    QString choice(const QString& name, const QStringList& allowed, const QString& value,
                   const QString& fallback) {
        if (allowed.contains(value))
            return value;
        if (rules_ == InputRules::CommandLine && !error) {
            OptionsError e;
            e.kind = OptionsError::UnknownChoice;
            e.name = name;
            e.value = value;
            e.reason =
                QStringLiteral("must be one of %1, got \"%2\"").arg(allowed.join(u'|'), value);
            e.message = QStringLiteral("--%1 %2").arg(name, e.reason);
            error = e;
        }
        return fallback;
    }

  private:
    void fail(OptionsError::Kind kind, const NumberField& f, const QString& text) {
        if (error)
            return;
        OptionsError e;
        e.kind = kind;
        e.name = f.name;
        e.caption = f.caption;
        e.value = text;
        if (kind == OptionsError::NotANumber)
            e.reason = QStringLiteral("expects a number, got \"%1\"").arg(text);
        else if (kind == OptionsError::NotAWholeNumber)
            e.reason = QStringLiteral("expects a whole number, got \"%1\"").arg(text);
        else
            e.reason = QStringLiteral("must be %1, got \"%2\"").arg(range_text(f), text);
        if (rules_ == InputRules::Window)
            e.message = QStringLiteral("“%1”不是有效的数字。").arg(f.caption);
        else
            e.message = QStringLiteral("--%1 %2").arg(f.name, e.reason);
        error = e;
    }

    InputRules rules_;
};

std::optional<QString> present(const QString& text, bool trim) {
    const QString t = trim ? text.trimmed() : text;
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

}  // namespace

const std::vector<NumberField>& number_fields() {
    return kNumberFields;
}

const NumberField& number_field(const QString& name) {
    for (const NumberField& f : kNumberFields)
        if (f.name == name)
            return f;
    throw std::logic_error("unknown number field");
}

QString range_text(const NumberField& field) {
    return QStringLiteral("%1 to %2").arg(number_text(field.min), number_text(field.max));
}

QStringList strategy_values() {
    return {QStringLiteral("fast_concat"), QStringLiteral("transcode_concat"),
            QStringLiteral("single_pass")};
}

QStringList mode_values() {
    return {QStringLiteral("seq"), QStringLiteral("rand")};
}

QStringList preset_values() {
    return {QStringLiteral("ultrafast"), QStringLiteral("superfast"), QStringLiteral("veryfast"),
            QStringLiteral("faster"),    QStringLiteral("fast"),      QStringLiteral("medium"),
            QStringLiteral("slow"),      QStringLiteral("slower"),    QStringLiteral("veryslow")};
}

QStringList encoder_values() {
    return encoder_setting_values();
}

QStringList folder_dedupe_values() {
    return {QStringLiteral("none"), QStringLiteral("cycle"), QStringLiteral("strict")};
}

QStringList pos_threshold_values() {
    return {QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("3")};
}

OptionInputs inputs_from_options(const Options& d) {
    OptionInputs in;
    in.strategy = d.strategy;
    in.mode = d.mode;
    in.preset = d.preset;
    in.encoder = d.encoder;
    in.folder_dedupe = d.folder_dedupe;
    in.pos_threshold = QString::number(d.pos_threshold);
    in.random_pick = d.random_pick;
    in.first_folder_seq = d.first_folder_seq;
    in.split_groups_enable = d.split_groups_enable;
    in.enable_duration = d.enable_duration;
    in.use_audio = d.use_audio;
    in.audio_batch = d.audio_batch;
    in.mux_audio = d.mux_audio;
    in.audio_tail_pad_enable = d.audio_tail_pad_enable;
    in.unique_composition = d.unique_composition;
    in.cross_run = d.cross_run;
    in.enable_xfade = d.enable_xfade;
    in.split_groups_count = QString::number(d.split_groups_count);
    in.output_count = QString::number(d.output_count);
    in.target_sec = shortest_double_text(d.target_sec);
    in.audio_tail_pad_sec = shortest_double_text(d.audio_tail_pad_sec);
    in.crf = QString::number(d.crf);
    in.threads = QString::number(d.threads);
    in.max_reroll = QString::number(d.max_reroll);
    in.xfade_sec = shortest_double_text(d.xfade_sec);
    in.loudness_enable = d.loudness_lufs.has_value();
    in.loudness_lufs = shortest_double_text(d.loudness_lufs.value_or(kDefaultLoudnessLufs));
    in.max_similarity_enable = d.max_similarity.has_value();
    in.max_similarity = shortest_double_text(d.max_similarity.value_or(kDefaultMaxSimilarity));
    in.jobs = QString::number(d.jobs);
    in.audio_path = d.audio_path.value_or(QString());
    in.audio_dir = d.audio_dir.value_or(QString());
    in.state_dir = d.state_dir.value_or(QString());
    in.name_template = d.name_template;
    in.batch_folder = d.batch_folder;
    in.scheme_name = d.scheme_name;
    return in;
}

OptionInputs default_option_inputs() {
    return inputs_from_options(default_options());
}

std::variant<Options, OptionsError> options_from_inputs(const OptionInputs& in, InputRules rules) {
    const Options d = default_options();
    Reader r(rules);
    // Fields in the record's order, so the first bad one is the one reported.
    Options o;
    o.strategy = r.choice(QStringLiteral("strategy"), strategy_values(), in.strategy, d.strategy);
    o.mode = r.choice(QStringLiteral("mode"), mode_values(), in.mode, d.mode);
    o.random_pick = in.random_pick;
    o.first_folder_seq = in.first_folder_seq;
    o.split_groups_enable = in.split_groups_enable;
    // The floors are the window's clamps; the command line's ranges start at
    // the same floors, so they change nothing there.
    o.split_groups_count =
        std::max(2, r.whole(QStringLiteral("split-groups-count"), in.split_groups_count, 2));
    o.output_count = std::max(1, r.whole(QStringLiteral("output-count"), in.output_count, 1));
    o.enable_duration = in.enable_duration;
    o.target_sec = r.decimal(QStringLiteral("target-sec"), in.target_sec, d.target_sec);
    o.use_audio = in.use_audio || in.audio_batch;
    o.audio_path = present(in.audio_path, false);
    o.audio_batch = in.audio_batch;
    o.audio_dir = present(in.audio_dir, true);
    o.mux_audio = in.mux_audio;
    o.audio_tail_pad_enable = in.audio_tail_pad_enable;
    o.audio_tail_pad_sec =
        std::max(0.0, r.decimal(QStringLiteral("audio-tail-pad-sec"), in.audio_tail_pad_sec, 0.0));
    o.crf = r.whole(QStringLiteral("crf"), in.crf, d.crf);
    o.preset = r.choice(QStringLiteral("preset"), preset_values(), in.preset, d.preset);
    o.encoder = r.choice(QStringLiteral("encoder"), encoder_values(), in.encoder, d.encoder);
    o.threads = r.whole(QStringLiteral("threads"), in.threads, d.threads);
    o.folder_dedupe = r.choice(QStringLiteral("folder-dedupe"), folder_dedupe_values(),
                               in.folder_dedupe, d.folder_dedupe);
    o.unique_composition = in.unique_composition;
    o.pos_threshold = r.choice(QStringLiteral("pos-threshold"), pos_threshold_values(),
                               in.pos_threshold, QStringLiteral("0"))
                          .toInt();
    o.cross_run = in.cross_run;
    o.state_dir = present(in.state_dir, true);
    o.max_reroll = std::max(1, r.whole(QStringLiteral("max-reroll"), in.max_reroll, 1));
    o.enable_xfade = in.enable_xfade;
    o.xfade_sec = r.decimal(QStringLiteral("xfade-sec"), in.xfade_sec, d.xfade_sec);
    // The window raises a number below a floor to it; a target or a limit
    // is held inside its range both ways.
    if (in.loudness_enable) {
        const NumberField& f = number_field(QStringLiteral("loudness"));
        o.loudness_lufs = std::clamp(
            r.decimal(QStringLiteral("loudness"), in.loudness_lufs, kDefaultLoudnessLufs), f.min,
            f.max);
    }
    if (in.max_similarity_enable)
        o.max_similarity = std::clamp(
            r.decimal(QStringLiteral("max-similarity"), in.max_similarity, kDefaultMaxSimilarity),
            0.0, 1.0);
    o.jobs = std::max(1, r.whole(QStringLiteral("jobs"), in.jobs, 1));
    o.name_template = in.name_template.trimmed();
    if (const auto problem = name_template_problem(o.name_template); problem && !r.error) {
        OptionsError e;
        e.kind = OptionsError::BadNameTemplate;
        e.name = QStringLiteral("name-template");
        e.caption = QStringLiteral("文件名模板");
        e.value = o.name_template;
        e.reason = problem->english;
        e.message =
            rules == InputRules::Window
                ? problem->message
                : QStringLiteral("--name-template \"%1\" %2").arg(o.name_template, e.reason);
        r.error = e;
    }
    o.batch_folder = in.batch_folder;
    o.scheme_name = in.scheme_name.trimmed();
    if (r.error)
        return *r.error;
    return o;
}

}  // namespace cw
