#pragma once

#include <QString>

#include <string>
#include <system_error>

namespace cw {

// The system's own text for an operating-system error code (errno on POSIX,
// GetLastError() on Windows) in UTF-8. Exception messages are read back as
// UTF-8, and Windows' std::system_category() text is in the ANSI code page,
// so that platform asks FormatMessageW instead.
std::string system_error_utf8(int code);
QString system_error_text(int code);

// The text of any error code: system errors as above, others (errno values
// of the C library) as the C library words them.
QString error_text(const std::error_code& ec);

}  // namespace cw
