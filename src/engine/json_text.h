#pragma once

// Texts and numbers between QString and the JSON of the state files the
// engine writes (settings files, plan files, manifests). nlohmann::json keeps
// text as UTF-8 std::string; a value of the wrong kind reads as nothing, so
// a hand-edited file never throws.

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <string>

namespace cw {

inline std::string utf8(const QString& s) {
    return s.toStdString();
}

inline QString qtext(const std::string& s) {
    return QString::fromStdString(s);
}

// The text of a JSON string; empty for any other value.
inline QString text_of(const nlohmann::ordered_json& v) {
    return v.is_string() ? qtext(v.get<std::string>()) : QString();
}

inline std::optional<double> number_of(const nlohmann::ordered_json& v) {
    if (v.is_number())
        return v.get<double>();
    return std::nullopt;
}

// The text or number under `key` of an object; nothing when it is missing,
// of another kind, or `j` is not an object.
inline QString text_at(const nlohmann::ordered_json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() ? text_of(*it) : QString();
}

inline std::optional<double> number_at(const nlohmann::ordered_json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() ? number_of(*it) : std::nullopt;
}

// An absent value is written as null.
inline nlohmann::ordered_json optional_text(const std::optional<QString>& s) {
    return s ? nlohmann::ordered_json(utf8(*s)) : nlohmann::ordered_json(nullptr);
}

inline nlohmann::ordered_json optional_number(const std::optional<double>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace cw
