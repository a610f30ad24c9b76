#include "engine/options_file.h"

#include "base/json_limits.h"
#include "base/paths.h"
#include "base/text_forms.h"
#include "engine/manifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <functional>
#include <string>
#include <vector>

namespace cw {

using nlohmann::ordered_json;

namespace {

std::string utf8(const QString& s) {
    return s.toStdString();
}

QString qtext(const std::string& s) {
    return QString::fromStdString(s);
}

ordered_json optional_text(const std::optional<QString>& s) {
    return s ? ordered_json(utf8(*s)) : ordered_json(nullptr);
}

// How each setting of the file is read into the inputs.
// OptionalNumber: a number turns the setting on with that value, null
// turns it off.
enum class Kind { Flag, Number, OptionalNumber, Choice, Path, Text };

struct Field {
    const char* key;
    Kind kind;
    std::function<void(OptionInputs&, const QString&)> set_text;
    std::function<void(OptionInputs&, bool)> set_flag;
};

template <typename M>
Field text_field(const char* key, Kind kind, M member) {
    return {key, kind, [member](OptionInputs& in, const QString& v) { in.*member = v; }, {}};
}

Field optional_number_field(const char* key, bool OptionInputs::*on, QString OptionInputs::*value) {
    return {key,
            Kind::OptionalNumber,
            [on, value](OptionInputs& in, const QString& v) {
                in.*on = !v.isEmpty();
                if (!v.isEmpty())
                    in.*value = v;
            },
            {}};
}

Field flag_field(const char* key, bool OptionInputs::*member) {
    return {key, Kind::Flag, {}, [member](OptionInputs& in, bool v) { in.*member = v; }};
}

const std::vector<Field>& fields() {
    static const std::vector<Field> table = {
        text_field("strategy", Kind::Choice, &OptionInputs::strategy),
        text_field("mode", Kind::Choice, &OptionInputs::mode),
        flag_field("random_pick", &OptionInputs::random_pick),
        flag_field("first_folder_seq", &OptionInputs::first_folder_seq),
        flag_field("split_groups_enable", &OptionInputs::split_groups_enable),
        text_field("split_groups_count", Kind::Number, &OptionInputs::split_groups_count),
        flag_field("enable_duration", &OptionInputs::enable_duration),
        text_field("target_sec", Kind::Number, &OptionInputs::target_sec),
        flag_field("use_audio", &OptionInputs::use_audio),
        flag_field("audio_batch", &OptionInputs::audio_batch),
        flag_field("mux_audio", &OptionInputs::mux_audio),
        flag_field("audio_tail_pad_enable", &OptionInputs::audio_tail_pad_enable),
        text_field("audio_tail_pad_sec", Kind::Number, &OptionInputs::audio_tail_pad_sec),
        text_field("crf", Kind::Number, &OptionInputs::crf),
        text_field("preset", Kind::Choice, &OptionInputs::preset),
        text_field("encoder", Kind::Choice, &OptionInputs::encoder),
        text_field("folder_dedupe", Kind::Choice, &OptionInputs::folder_dedupe),
        flag_field("unique_composition", &OptionInputs::unique_composition),
        // Written as a number; read as the choice it is.
        text_field("pos_threshold", Kind::Number, &OptionInputs::pos_threshold),
        flag_field("cross_run", &OptionInputs::cross_run),
        text_field("max_reroll", Kind::Number, &OptionInputs::max_reroll),
        flag_field("enable_xfade", &OptionInputs::enable_xfade),
        text_field("xfade_sec", Kind::Number, &OptionInputs::xfade_sec),
        text_field("output_count", Kind::Number, &OptionInputs::output_count),
        text_field("threads", Kind::Number, &OptionInputs::threads),
        text_field("jobs", Kind::Number, &OptionInputs::jobs),
        text_field("audio_path", Kind::Path, &OptionInputs::audio_path),
        text_field("audio_dir", Kind::Path, &OptionInputs::audio_dir),
        text_field("state_dir", Kind::Path, &OptionInputs::state_dir),
        text_field("name_template", Kind::Text, &OptionInputs::name_template),
        flag_field("batch_folder", &OptionInputs::batch_folder),
        optional_number_field("loudness_lufs", &OptionInputs::loudness_enable,
                              &OptionInputs::loudness_lufs),
        optional_number_field("max_similarity", &OptionInputs::max_similarity_enable,
                              &OptionInputs::max_similarity),
    };
    return table;
}

QString number_text(const ordered_json& v) {
    if (v.is_number_integer())
        return QString::number(v.get<long long>());
    if (v.is_number_unsigned())
        return QString::number(v.get<unsigned long long>());
    return shortest_double_text(v.get<double>());
}

// A path as the file gives it, made absolute against the file's folder.
QString resolved(const QString& path, const QString& base_dir) {
    if (path.trimmed().isEmpty())
        return {};
    if (QFileInfo(path).isAbsolute() || base_dir.isEmpty())
        return absolute_path(path);
    return absolute_path(QDir(base_dir).filePath(path));
}

}  // namespace

ordered_json options_file_json(const Options& opt, const QString& name, const QStringList& folders,
                               const QString& out_dir) {
    ordered_json j = ordered_json::object();
    j["clipweave_options"] = kOptionsFileVersion;
    j["name"] = utf8(name);
    ordered_json s = options_json(opt);
    s["output_count"] = opt.output_count;
    s["threads"] = opt.threads;
    s["jobs"] = opt.jobs;
    s["audio_path"] = optional_text(opt.audio_path);
    s["audio_dir"] = optional_text(opt.audio_dir);
    s["state_dir"] = optional_text(opt.state_dir);
    s["name_template"] = utf8(opt.name_template);
    s["batch_folder"] = opt.batch_folder;
    j["settings"] = std::move(s);
    if (!folders.isEmpty()) {
        ordered_json list = ordered_json::array();
        for (const QString& f : folders)
            list.push_back(utf8(f));
        j["folders"] = std::move(list);
    }
    if (!out_dir.isEmpty())
        j["out_dir"] = utf8(out_dir);
    return j;
}

std::variant<OptionsFile, QString> options_file_from_text(const QByteArray& text,
                                                          const QString& source,
                                                          const QString& base_dir) {
    const auto refuse = [&](const QString& why) -> std::variant<OptionsFile, QString> {
        return QStringLiteral("%1: %2").arg(source, why);
    };
    if (const auto problem = json_limit_problem(text, kSettingsFileMaxBytes))
        return refuse(QStringLiteral("not a settings file (%1)").arg(*problem));
    ordered_json doc;
    try {
        doc = ordered_json::parse(text.toStdString());
    } catch (const nlohmann::json::exception& e) {
        return refuse(QStringLiteral("not a settings file (%1)").arg(QString::fromUtf8(e.what())));
    }
    if (!doc.is_object())
        return refuse(QStringLiteral("not a settings file (expected a JSON object)"));
    OptionsFile file;
    file.inputs = default_option_inputs();
    bool has_settings = false;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& key = it.key();
        const ordered_json& v = it.value();
        if (key == "clipweave_options") {
            if (!v.is_number_integer() || v.get<long long>() < 1)
                return refuse(QStringLiteral("\"clipweave_options\" must be a version number"));
            if (v.get<long long>() > kOptionsFileVersion)
                return refuse(
                    QStringLiteral("written by a newer Clipweave (version %1); this one reads "
                                   "version %2")
                        .arg(v.get<long long>())
                        .arg(kOptionsFileVersion));
        } else if (key == "name") {
            if (!v.is_string() && !v.is_null())
                return refuse(QStringLiteral("\"name\" must be text"));
            file.name = v.is_string() ? qtext(v.get<std::string>()).trimmed() : QString();
        } else if (key == "folders") {
            if (!v.is_array())
                return refuse(QStringLiteral("\"folders\" must be a list of folders"));
            for (const ordered_json& f : v) {
                if (!f.is_string())
                    return refuse(QStringLiteral("\"folders\" must be a list of folders"));
                const QString folder = resolved(qtext(f.get<std::string>()), base_dir);
                if (!folder.isEmpty() && !file.folders.contains(folder))
                    file.folders << folder;
            }
        } else if (key == "out_dir") {
            if (!v.is_string() && !v.is_null())
                return refuse(QStringLiteral("\"out_dir\" must be a folder"));
            if (v.is_string()) {
                const QString out = resolved(qtext(v.get<std::string>()), base_dir);
                if (!out.isEmpty())
                    file.out_dir = out;
            }
        } else if (key == "settings") {
            if (!v.is_object())
                return refuse(QStringLiteral("\"settings\" must be an object"));
            has_settings = true;
            for (auto s = v.begin(); s != v.end(); ++s) {
                const Field* field = nullptr;
                for (const Field& f : fields())
                    if (s.key() == f.key)
                        field = &f;
                const QString name = qtext(s.key());
                if (!field)
                    return refuse(QStringLiteral("unknown setting \"%1\"").arg(name));
                const ordered_json& value = s.value();
                switch (field->kind) {
                    case Kind::Flag:
                        if (!value.is_boolean())
                            return refuse(QStringLiteral("\"%1\" must be true or false").arg(name));
                        field->set_flag(file.inputs, value.get<bool>());
                        break;
                    case Kind::Number:
                        if (!value.is_number())
                            return refuse(QStringLiteral("\"%1\" must be a number").arg(name));
                        field->set_text(file.inputs, number_text(value));
                        break;
                    case Kind::OptionalNumber:
                        if (!value.is_number() && !value.is_null())
                            return refuse(
                                QStringLiteral("\"%1\" must be a number or null").arg(name));
                        field->set_text(file.inputs,
                                        value.is_null() ? QString() : number_text(value));
                        break;
                    case Kind::Choice:
                    case Kind::Text:
                        if (!value.is_string())
                            return refuse(QStringLiteral("\"%1\" must be text").arg(name));
                        field->set_text(file.inputs, qtext(value.get<std::string>()));
                        break;
                    case Kind::Path:
                        if (!value.is_string() && !value.is_null())
                            return refuse(
                                QStringLiteral("\"%1\" must be a path or null").arg(name));
                        field->set_text(file.inputs,
                                        value.is_string()
                                            ? resolved(qtext(value.get<std::string>()), base_dir)
                                            : QString());
                        break;
                }
            }
        } else {
            return refuse(QStringLiteral("unknown key \"%1\"").arg(qtext(key)));
        }
    }
    if (!has_settings)
        return refuse(QStringLiteral("no \"settings\" object"));
    file.inputs.scheme_name = file.name;
    return file;
}

std::variant<OptionsFile, QString> read_options_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: cannot be read (%2)").arg(path, f.errorString());
    // A settings file is a few kilobytes; anything far larger is not one.
    constexpr qint64 kMaxBytes = 4 * 1024 * 1024;
    if (f.size() > kMaxBytes)
        return QStringLiteral("%1: not a settings file (larger than 4 MiB)").arg(path);
    return options_file_from_text(f.readAll(), path, QFileInfo(path).absolutePath());
}

QString options_file_key(const QString& option_name) {
    return QString(option_name).replace(u'-', u'_');
}

std::variant<Options, QString> options_from_file(const OptionsFile& file, const QString& source) {
    auto read = options_from_inputs(file.inputs, InputRules::CommandLine);
    if (const auto* e = std::get_if<OptionsError>(&read))
        return QStringLiteral("%1: \"%2\" %3").arg(source, options_file_key(e->name), e->reason);
    return std::get<Options>(read);
}

std::optional<QString> write_options_file(const QString& path, const ordered_json& document) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return f.errorString();
    const QByteArray bytes = QByteArray::fromStdString(document.dump(2)) + '\n';
    if (f.write(bytes) != bytes.size()) {
        const QString error = f.errorString();
        f.cancelWriting();
        return error;
    }
    if (!f.commit())
        return f.errorString();
    return std::nullopt;
}

}  // namespace cw
