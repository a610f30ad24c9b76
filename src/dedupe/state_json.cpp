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

QByteArray state_json_members_text(const StateMembers& members, Platform platform) {
    if (members.empty())
        return QByteArrayLiteral("{}");
    const char* line_end = text_line_end(platform);
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first)
            out += ',';
        first = false;
        out += line_end;
        out += "  ";
        append_json_string(out, key);
        out += ": ";
        write_value(out, value, 1, line_end);
    }
    out += line_end;
    out += '}';
    return QByteArray::fromStdString(out);
}

namespace {

using nlohmann::ordered_json;
using ObjectMembers = ordered_json::object_t::Container;

// Builds the value as nlohmann's own reader would, but appends object
// members without looking for an earlier one of the same name.
class StateSax {
  public:
    explicit StateSax(const std::function<bool()>& stopped) : stopped_(stopped) {}

    ordered_json root;
    bool was_stopped = false;

    bool null() { return put(ordered_json(nullptr)); }
    bool boolean(bool v) { return put(ordered_json(v)); }
    bool number_integer(ordered_json::number_integer_t v) { return put(ordered_json(v)); }
    bool number_unsigned(ordered_json::number_unsigned_t v) { return put(ordered_json(v)); }
    bool number_float(ordered_json::number_float_t v, const ordered_json::string_t&) {
        return put(ordered_json(v));
    }
    bool string(ordered_json::string_t& v) { return put(ordered_json(std::move(v))); }
    bool binary(ordered_json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(ordered_json::object()); }
    bool key(ordered_json::string_t& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(ordered_json::array()); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    // The place the next value goes: the root, the end of the open array,
    // or a new member of the open object. A container's own place never
    // moves while it is open, since only the innermost open one grows.
    ordered_json* place(ordered_json&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        ordered_json& top = *stack_.back();
        if (top.is_array()) {
            auto& elements = top.get_ref<ordered_json::array_t&>();
            elements.push_back(std::move(v));
            return &elements.back();
        }
        auto& members = static_cast<ObjectMembers&>(top.get_ref<ordered_json::object_t&>());
        members.emplace_back(std::move(key_), std::move(v));
        return &members.back().second;
    }
    bool put(ordered_json&& v) {
        if (++events_ % 4096 == 0 && stopped_ && stopped_()) {
            was_stopped = true;
            return false;
        }
        place(std::move(v));
        return true;
    }
    bool open(ordered_json&& v) {
        if (!put(ordered_json()))
            return false;
        // put() placed a null; the container takes its place.
        ordered_json* slot = stack_.empty() ? &root : last_placed();
        *slot = std::move(v);
        stack_.push_back(slot);
        return true;
    }
    ordered_json* last_placed() {
        ordered_json& top = *stack_.back();
        if (top.is_array())
            return &top.get_ref<ordered_json::array_t&>().back();
        return &static_cast<ObjectMembers&>(top.get_ref<ordered_json::object_t&>()).back().second;
    }

    const std::function<bool()>& stopped_;
    std::vector<ordered_json*> stack_;
    std::string key_;
    std::size_t events_ = 0;
};

}  // namespace

std::optional<nlohmann::ordered_json> parse_state_json(const QByteArray& text,
                                                       const std::function<bool()>& stopped,
                                                       bool* was_stopped) {
    StateSax sax(stopped);
    bool ok = false;
    try {
        ok = nlohmann::ordered_json::sax_parse(text.constData(), text.constData() + text.size(),
                                               &sax);
    } catch (const nlohmann::json::exception&) {
        ok = false;
    }
    if (was_stopped)
        *was_stopped = sax.was_stopped;
    if (!ok)
        return std::nullopt;
    return std::move(sax.root);
}

}  // namespace cw
