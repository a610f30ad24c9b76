#include "cli/console_output.h"

#include <QByteArray>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace cw {

ConsoleWrite console_write_mode(Platform platform, bool is_console) {
    return platform == Platform::Windows && is_console ? ConsoleWrite::WideConsole
                                                       : ConsoleWrite::Utf8Bytes;
}

namespace {

#ifdef Q_OS_WIN
HANDLE console_handle(std::FILE* f) {
    const intptr_t h = _get_osfhandle(_fileno(f));
    if (h == -1 || h == -2)
        return nullptr;
    const HANDLE handle = reinterpret_cast<HANDLE>(h);
    // A console answers GetConsoleMode; a file, a pipe or NUL does not.
    DWORD mode = 0;
    if (GetFileType(handle) != FILE_TYPE_CHAR || !GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}
#endif

}  // namespace

bool is_windows_console(std::FILE* f) {
#ifdef Q_OS_WIN
    return console_handle(f) != nullptr;
#else
    (void)f;
    return false;
#endif
}

void write_console_text(std::FILE* f, const QString& text) {
    if (console_write_mode(host_platform(), is_windows_console(f)) == ConsoleWrite::WideConsole) {
#ifdef Q_OS_WIN
        // What the C library still buffers goes first, to keep the order.
        std::fflush(f);
        const HANDLE handle = console_handle(f);
        const auto* data = reinterpret_cast<const wchar_t*>(text.utf16());
        DWORD left = DWORD(text.size());
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, data, left, &written, nullptr) || written == 0)
                break;
            data += written;
            left -= written;
        }
        return;
#endif
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), f);
    std::fflush(f);
}

void write_console_line(std::FILE* f, const QString& line) {
    write_console_text(f, line + u'\n');
}

void prepare_console(std::FILE* f) {
#ifdef Q_OS_WIN
    if (const HANDLE handle = console_handle(f)) {
        DWORD mode = 0;
        if (GetConsoleMode(handle, &mode))
            SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
#else
    (void)f;
#endif
}

}  // namespace cw
