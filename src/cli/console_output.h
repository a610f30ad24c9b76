#pragma once

#include "base/paths.h"

#include <QString>

#include <cstdio>

namespace cw {

// How text reaches one of the program's output streams. A Windows console
// shows what it is given in its output code page (437 or 936 by default,
// rarely UTF-8), so UTF-8 bytes would come out garbled there: the text goes
// to the console as UTF-16 instead, which every code page shows right. A
// file or a pipe, and every stream elsewhere, gets plain UTF-8.
enum class ConsoleWrite { Utf8Bytes, WideConsole };
ConsoleWrite console_write_mode(Platform platform, bool is_console);

// True when `f` is a Windows console (not a file, a pipe or NUL); always
// false elsewhere.
bool is_windows_console(std::FILE* f);

// Writes `text` to `f` as console_write_mode says and flushes it, in one
// call, so a line stays whole beside another thread's writes.
void write_console_text(std::FILE* f, const QString& text);

// One line: `line` and its newline in one write, flushed at once, so a tail
// of the log is live even when the stream is a pipe or a file.
void write_console_line(std::FILE* f, const QString& line);

// Lets a Windows console draw the progress bar's escape sequences (cursor
// back, clear line) instead of showing them; nothing elsewhere.
void prepare_console(std::FILE* f);

}  // namespace cw
