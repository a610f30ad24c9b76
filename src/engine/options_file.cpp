/*
 * Converts run settings to and from a JSON settings file. Reading goes in two stages:
 * options_file_from_text checks the structure and JSON types and collects the values as inputs,
 * starting from the defaults, and options_from_file then turns those inputs into Options under the
 * command-line rules. Unknown keys and wrong types refuse the whole file, with a message that
 * begins with its source. Writing is split the same way, with options_file_json building the
 * document and write_options_file storing it.
 */
#include "engine/options_file.h"

#include "base/json_limits.h"
#include "base/paths.h"
#include "base/text_forms.h"
#include "base/whole_file.h"
#include "engine/json_text.h"
#include "engine/options_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>

namespace cw {

using nlohmann::ordered_json;

namespace {

// Numbers go back to text because the inputs hold text for numeric settings, which
// options_from_inputs reads later. Whole numbers are handled apart, so they do not take the detour
// through a double.
QString number_text(const ordered_json& v) {
    if (v.is_number_integer())
        return QString::number(v.get<long long>());
    if (v.is_number_unsigned())
        return QString::number(v.get<unsigned long long>());
    return shortest_double_text(v.get<double>());
}

// A path as the file gives it, made absolute against the file's folder.
QString resolved(const QString& path, const QString& base_dir) {
    // A blank path stays empty; joining it to the base folder would turn "not set" into that
    // folder itself.
    if (path.trimmed().isEmpty())
        return {};
    if (QFileInfo(path).isAbsolute() || base_dir.isEmpty())
        return absolute_path(path);
    // With the base folder "/jobs", the path "clips" means "/jobs/clips", whatever the current
    // directory of the process is.
    return absolute_path(QDir(base_dir).filePath(path));
}

// Puts the value of one setting into the inputs; what is wrong with it when
// it is not of the row's kind ("must be a number").
std::optional<QString> read_setting(const OptionRow& row, const ordered_json& value,
                                    const QString& base_dir, OptionInputs& in) {
    // Only the JSON type is judged here. A value of the right type can still be refused later,
    // when options_from_file converts the inputs.
    switch (row.kind) {
        case OptionKind::Flag:
            if (!value.is_boolean())
                return QStringLiteral("must be true or false");
            in.set_on(row, value.get<bool>());
            return std::nullopt;
        case OptionKind::Choice:
            // pos_threshold is written as the number it is and read as the
            // choice it is.
            if (std::holds_alternative<int>(row.def)) {
                // The type of the row's default tells a numeric choice from a text one; text
                // choices fall through to the same handling as plain text.
                if (!value.is_number())
                    return QStringLiteral("must be a number");
                in.set_text(row, number_text(value));
                return std::nullopt;
            }
            [[fallthrough]];
        case OptionKind::Text:
            if (!value.is_string())
                return QStringLiteral("must be text");
            in.set_text(row, text_of(value));
            return std::nullopt;
        case OptionKind::Whole:
        case OptionKind::Decimal:
            if (!value.is_number())
                return QStringLiteral("must be a number");
            in.set_text(row, number_text(value));
            return std::nullopt;
        case OptionKind::OnOffNumber:
            // A number turns the setting on with that value, null turns it off.
            if (!value.is_number() && !value.is_null())
                return QStringLiteral("must be a number or null");
            // For null only the switch changes, and the number keeps the text it had, normally the
            // default.
            in.set_on(row, !value.is_null());
            if (!value.is_null())
                in.set_text(row, number_text(value));
            return std::nullopt;
        case OptionKind::Path:
            if (!value.is_string() && !value.is_null())
                return QStringLiteral("must be a path or null");
            // Null clears the path, while a relative one is resolved against the folder of the
            // settings file.
            in.set_text(row, value.is_string() ? resolved(text_of(value), base_dir) : QString());
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Builds the document that options_file_from_text reads back. Empty folders and an empty output
// folder are left out instead of being written as empty values.
ordered_json options_file_json(const Options& opt, const QString& name, const QStringList& folders,
                               const QString& out_dir) {
    ordered_json j = ordered_json::object();
    j["clipweave_options"] = kOptionsFileVersion;
    j["name"] = utf8(name);
    // The settings that shape an output first, as the manifest lists them,
    // then the rest.
    ordered_json s = options_json(opt);
    // Adds the rows of run scope in table order, after the settings already in the object.
    for (const OptionRow& row : option_table())
        if (row.scope == OptionScope::Run)
            s[row.key] = option_json(opt, row);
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
    // Puts the source in front of each reason, so every refusal below names the file it is about.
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
    // Starting from the defaults means a file may list just the settings it changes; the others
    // keep their default.
    file.inputs = default_option_inputs();
    bool has_settings = false;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& key = it.key();
        const ordered_json& v = it.value();
        if (key == "clipweave_options") {
            if (!v.is_number_integer() || v.get<long long>() < 1)
                return refuse(QStringLiteral("\"clipweave_options\" must be a version number"));
            // A newer version is refused outright, as its settings could mean something this
            // reader does not know. An older one from 1 upwards is read on.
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
                // Duplicates are looked for after resolving, so a relative and an absolute
                // spelling of one folder count once. The first occurrence keeps its place, and
                // blank entries are dropped.
                const QString folder = resolved(qtext(f.get<std::string>()), base_dir);
                if (!folder.isEmpty() && !file.folders.contains(folder))
                    file.folders << folder;
            }
        } else if (key == "out_dir") {
            if (!v.is_string() && !v.is_null())
                return refuse(QStringLiteral("\"out_dir\" must be a folder"));
            if (v.is_string()) {
                const QString out = resolved(qtext(v.get<std::string>()), base_dir);
                // A blank path counts as no output folder given, the same as null.
                if (!out.isEmpty())
                    file.out_dir = out;
            }
        } else if (key == "settings") {
            if (!v.is_object())
                return refuse(QStringLiteral("\"settings\" must be an object"));
            has_settings = true;
            for (auto s = v.begin(); s != v.end(); ++s) {
                const QString name = qtext(s.key());
                // An unknown name is an error, not something to skip: a misspelt setting would
                // otherwise run with its default and nobody would notice.
                const OptionRow* row = find_option(name);
                if (!row)
                    return refuse(QStringLiteral("unknown setting \"%1\"").arg(name));
                if (const auto why = read_setting(*row, s.value(), base_dir, file.inputs))
                    return refuse(QStringLiteral("\"%1\" %2").arg(name, *why));
            }
        } else {
            return refuse(QStringLiteral("unknown key \"%1\"").arg(qtext(key)));
        }
    }
    // The object must be there but may be empty; {} gives all defaults.
    if (!has_settings)
        return refuse(QStringLiteral("no \"settings\" object"));
    // Done after the loop because "name" and "settings" may come in either order.
    file.inputs.scheme_name = file.name;
    return file;
}

std::variant<OptionsFile, QString> read_options_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: cannot be read (%2)").arg(path, f.errorString());
    // A settings file is a few kilobytes; anything far larger is not one.
    constexpr qint64 kMaxBytes = 4 * 1024 * 1024;
    // The size is asked before anything is loaded, so a huge file picked by mistake is not read
    // into memory. Exactly 4 MiB still passes this test.
    if (f.size() > kMaxBytes)
        return QStringLiteral("%1: not a settings file (larger than 4 MiB)").arg(path);
    // The file's own folder becomes the base for relative paths, so a settings file can be moved
    // together with the material beside it.
    return options_file_from_text(f.readAll(), path, QFileInfo(path).absolutePath());
}

std::variant<Options, QString> options_from_file(const OptionsFile& file, const QString& source) {
    auto read = options_from_inputs(file.inputs, InputRules::CommandLine);
    // The error carries the row it arose in, and its key goes into the message so the user can
    // find the setting in the file.
    if (const auto* e = std::get_if<OptionsError>(&read))
        return QStringLiteral("%1: \"%2\" %3")
            .arg(source, QString::fromLatin1(e->row->key), e->reason);
    return std::get<Options>(read);
}

std::optional<QString> write_options_file(const QString& path, const ordered_json& document) {
    // Indented by two spaces so that people can read and edit it, unlike the manifest, where an
    // entry has to stay on one line.
    return write_whole_file(path, QByteArray::fromStdString(document.dump(2)) + '\n');
}

}  // namespace cw
