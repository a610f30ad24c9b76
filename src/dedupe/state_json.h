#pragma once

#include "base/paths.h"

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <functional>
#include <optional>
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

// The same for an object given as its members in order. Built this way, a
// history of 100,000 positions costs as many steps: inserting each member
// into an ordered_json object first searches all those before it.
using StateMembers = std::vector<std::pair<std::string, nlohmann::ordered_json>>;
QByteArray state_json_members_text(const StateMembers& members, Platform platform);

// Parses a state file's text in one pass: objects keep their members in
// file order without the search for an earlier member of the same name
// that makes nlohmann's ordered objects quadratic to read (a repeated name
// stays twice; the readers keep the last). `stopped` is asked now and then,
// so that a stop request ends the read of a large file. Nothing when the
// text is not JSON; `was_stopped` (if given) tells a stop apart.
std::optional<nlohmann::ordered_json> parse_state_json(const QByteArray& text,
                                                       const std::function<bool()>& stopped,
                                                       bool* was_stopped = nullptr);

}  // namespace cw
