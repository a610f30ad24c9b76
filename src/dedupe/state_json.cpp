#include "dedupe/state_json.h"

#include <cstdio>
#include <stdexcept>

namespace cw {

void append_json_string(std::string& out, std::string_view utf8) {
    out += '"';
    for (const char c : utf8) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

namespace {

void write_value(std::string& out, const nlohmann::ordered_json& value, int depth,
                 const char* line_end) {
    // The state files nest three levels deep; anything far deeper did not
    // come from this program and would only exhaust the stack here.
    if (depth >= max_state_json_depth && value.is_structured())
        throw std::runtime_error("状态数据嵌套过深");
    const std::string inner(std::size_t(depth + 1) * 2, ' ');
    const std::string outer(std::size_t(depth) * 2, ' ');
    if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ',';
            first = false;
            out += line_end;
            out += inner;
            write_value(out, element, depth + 1, line_end);
        }
        out += line_end;
        out += outer;
        out += ']';
    } else if (value.is_object()) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            out += line_end;
            out += inner;
            append_json_string(out, it.key());
            out += ": ";
            write_value(out, it.value(), depth + 1, line_end);
        }
        out += line_end;
        out += outer;
        out += '}';
    } else if (value.is_string()) {
        append_json_string(out, value.get_ref<const std::string&>());
    } else {
        // Numbers, booleans and null have no layout of their own.
        out += value.dump();
    }
}

}  // namespace

QByteArray state_json_text(const nlohmann::ordered_json& value, Platform platform) {
    std::string out;
    write_value(out, value, 0, text_line_end(platform));
    return QByteArray::fromStdString(out);
}

}  // namespace cw
