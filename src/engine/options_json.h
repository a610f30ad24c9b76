#pragma once

// The options as JSON, one key per row of the option table. A settings file
// keeps every row; each manifest line's "settings" and a plan file's
// "options" keep the rows that shape an output (OptionScope::Output).

#include "engine/options.h"
#include "engine/options_table.h"

#include <nlohmann/json.hpp>

namespace cw {

// The row's value as its key holds it: true/false, a number, a word, a
// path or text, or null for an absent path and an on/off number that is off.
nlohmann::ordered_json option_json(const Options& opt, const OptionRow& row);

// The settings that shape an output, as the manifest and plan files keep them.
nlohmann::ordered_json options_json(const Options& opt);

// Those settings back as Options (every other setting at its default). A
// value missing or of the wrong kind keeps the default: the object comes from
// a file a person may have edited, and a render must still be able to start.
Options options_from_json(const nlohmann::ordered_json& settings);

}  // namespace cw
