#pragma once

#include "base/paths.h"

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <string>
#include <string_view>

namespace cw {

// Appends `utf8` as a JSON string literal: quotation mark and backslash
// escaped, \b \f \n \r \t for those controls, \u00xx (lowercase) for the other
// characters below 32, everything else written as it is.
void append_json_string(std::string& out, std::string_view utf8);

// The state-file text of `value`: indent 2, "[]" and "{}" for empty
// containers, member order kept, `platform`'s line end between lines and none
// after the last.
QByteArray state_json_text(const nlohmann::ordered_json& value, Platform platform);

}  // namespace cw
