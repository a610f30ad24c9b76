#pragma once

#include "base/paths.h"

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <string>
#include <string_view>

namespace cw {

// Nesting limit of state files, for reading and writing alike.
inline constexpr int max_state_json_depth = 64;

// Appends `utf8` as a JSON string literal: quotation mark and backslash
// escaped, \b \f \n \r \t for those controls, \u00xx (lowercase) for the other
// characters below 32, everything else written as it is.
void append_json_string(std::string& out, std::string_view utf8);

// The state-file text of `value`: indent 2, "[]" and "{}" for empty
// containers, member order kept, `platform`'s line end between lines and none
// after the last. Throws std::runtime_error for a value nested deeper than
// max_state_json_depth.
QByteArray state_json_text(const nlohmann::ordered_json& value, Platform platform);

}  // namespace cw
