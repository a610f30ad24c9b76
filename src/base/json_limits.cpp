#include "base/json_limits.h"

namespace cw {

bool json_nests_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::optional<QString> json_size_problem(qint64 bytes, qint64 max_bytes) {
    if (bytes <= max_bytes)
        return std::nullopt;
    return QStringLiteral("太大（%1 字节，最多 %2 字节）").arg(bytes).arg(max_bytes);
}

std::optional<QString> json_limit_problem(std::string_view text, qint64 max_bytes, int max_depth) {
    if (auto size = json_size_problem(qint64(text.size()), max_bytes))
        return size;
    if (json_nests_deeper_than(text, max_depth))
        return QStringLiteral("嵌套超过 %1 层").arg(max_depth);
    return std::nullopt;
}

}  // namespace cw
