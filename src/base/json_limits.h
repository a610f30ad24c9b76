#pragma once

// Limits on the JSON the program reads back: its own files, which a user or
// a broken disk may have changed. A reader that follows nesting by recursion
// (a copy, a walk) would crash on a value nested a hundred thousand deep,
// and a huge file would keep a run busy long before anything could be made,
// so both are refused with a reason before the text is parsed.

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

namespace cw {

// Deeper than anything the program writes (its files nest four or five deep).
inline constexpr int kJsonMaxDepth = 64;

// How large each kind of file may be, in bytes.
inline constexpr qint64 kStateFileMaxBytes = qint64(256) << 20;
inline constexpr qint64 kPlanFileMaxBytes = qint64(256) << 20;
inline constexpr qint64 kManifestLineMaxBytes = qint64(4) << 20;
inline constexpr qint64 kSettingsFileMaxBytes = qint64(4) << 20;

// True when brackets outside strings nest deeper than `limit`. One pass over
// the bytes, no recursion.
bool json_nests_deeper_than(std::string_view text, int limit);

// Why `text` is not to be parsed, in words for a message ("嵌套超过 64 层",
// "太大（… 字节，最多 … 字节）"), or nothing.
std::optional<QString> json_limit_problem(std::string_view text, qint64 max_bytes,
                                          int max_depth = kJsonMaxDepth);
inline std::optional<QString> json_limit_problem(const QByteArray& text, qint64 max_bytes,
                                                 int max_depth = kJsonMaxDepth) {
    return json_limit_problem(std::string_view(text.constData(), std::size_t(text.size())),
                              max_bytes, max_depth);
}
// The size part alone, for a file not read yet.
std::optional<QString> json_size_problem(qint64 bytes, qint64 max_bytes);

}  // namespace cw
