#include "base/system_error.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace cw {

std::string system_error_utf8(int code) {
#ifdef Q_OS_WIN
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = n ? QString::fromWCharArray(buffer, int(n)) : QString();
    if (buffer)
        LocalFree(buffer);
    text = text.trimmed();  // the system's text ends with a line break
    if (text.isEmpty())
        text = QStringLiteral("error %1").arg(code);
    return text.toStdString();
#else
    return QString::fromLocal8Bit(std::system_category().message(code)).toStdString();
#endif
}

QString system_error_text(int code) {
    return QString::fromStdString(system_error_utf8(code));
}

QString error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category())
        return QString::fromStdString(system_error_utf8(ec.value()));
    return QString::fromLocal8Bit(ec.message());
}

}  // namespace cw
