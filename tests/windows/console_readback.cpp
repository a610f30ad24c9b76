// Runs a console program in a console of its own and writes back, as UTF-8,
// the text that console shows: what a user would read, not what a redirected
// file would hold. Built for Windows by check_windows.sh and run under Wine.
// Usage: console_readback.exe CODE_PAGE OUT_FILE PROGRAM [ARGS...]
//   CODE_PAGE  the console's output code page while the program runs
//              (437 and 936 are Windows' defaults in English and Chinese)
// Exits with the program's exit code, or 100 + a step number on failure.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// One argument quoted for a command line the way the C runtime splits it.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4)
        return 101;
    const UINT code_page = UINT(std::wcstoul(argv[1], nullptr, 10));
    // A console of our own, whatever this program was started with; the
    // program inherits it with its standard handles.
    FreeConsole();
    if (!AllocConsole())
        return 102;
    SetConsoleOutputCP(code_page);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE)
        return 103;
    // Wide and tall enough that nothing wraps or scrolls away.
    SetConsoleScreenBufferSize(screen, COORD{400, 2000});
    SetStdHandle(STD_OUTPUT_HANDLE, screen);
    SetStdHandle(STD_ERROR_HANDLE, screen);

    std::wstring cmd;
    for (int i = 3; i < argc; ++i)
        cmd += (i > 3 ? L" " : L"") + quoted(argv[i]);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = screen;
    si.hStdError = screen;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return 104;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);

    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info)) {
        std::fprintf(stderr, "GetConsoleScreenBufferInfo: error %lu\n", GetLastError());
        return 105;
    }
    std::FILE* out = _wfopen(argv[2], L"wb");
    if (!out)
        return 106;
    const SHORT width = info.dwSize.X;
    std::wstring row(std::size_t(width), L' ');
    // Every row up to the cursor's, trailing blanks dropped.
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, row.data(), DWORD(width), COORD{0, y}, &read);
        std::wstring line = row.substr(0, read);
        line.erase(line.find_last_not_of(L' ') + 1);
        const int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0,
                                          nullptr, nullptr);
        std::string bytes(std::size_t(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), bytes.data(), n, nullptr,
                            nullptr);
        bytes += '\n';
        std::fwrite(bytes.data(), 1, bytes.size(), out);
    }
    std::fclose(out);
    return int(code);
}
