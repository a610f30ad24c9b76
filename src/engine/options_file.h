#pragma once

// The settings as a JSON file: what the window exports and keeps as its
// presets ("方案"), and what clipweave-cli --options reads, so a batch set up
// in the window can be run from a script.
//
//   {"clipweave_options": 1, "name": "抖音30秒",
//    "settings": {"strategy": "single_pass", "output_count": 20, ...},
//    "folders": ["D:/素材/开头", ...], "out_dir": "D:/成品"}
//
// Only "settings" is needed; a setting it leaves out keeps its default.
// "folders" and "out_dir" are there when the window exported them.

#include "engine/options.h"
#include "engine/options_from_inputs.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace cw {

inline constexpr int kOptionsFileVersion = 1;

// Every setting of `opt` (file paths as they are), with the preset's name
// and, when given, the folders and the output folder.
nlohmann::ordered_json options_file_json(const Options& opt, const QString& name = {},
                                         const QStringList& folders = {},
                                         const QString& out_dir = {});

// A file as read: its settings as the front ends' inputs (defaults where the
// file is silent), with relative paths taken from the file's own folder.
struct OptionsFile {
    OptionInputs inputs;
    QString name;  // "name", or empty
    QStringList folders;
    std::optional<QString> out_dir;
};

// Reads the text of a file; `source` names it in messages and `base_dir`
// resolves relative paths. Anything the program would not write itself (a
// key it does not know, a value of the wrong kind) is refused with a message
// that names the file and the key.
std::variant<OptionsFile, QString> options_file_from_text(const QByteArray& text,
                                                          const QString& source,
                                                          const QString& base_dir);
std::variant<OptionsFile, QString> read_options_file(const QString& path);

// The settings of a file read under the command line's rules (every number
// in its range, every choice known), refusals worded in the file's terms:
// "a.json: \"crf\" must be 0 to 51, got \"60\"" (the key as the file spells
// it: "loudness_lufs", not the option's "loudness").
std::variant<Options, QString> options_from_file(const OptionsFile& file, const QString& source);

// Writes the document whole or not at all; the error text when it could not.
std::optional<QString> write_options_file(const QString& path,
                                          const nlohmann::ordered_json& document);

}  // namespace cw
