#pragma once

#include "base/callbacks.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace cw {

// Raised when a child program cannot be started; the message names it.
class ToolStartError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The error for `program` that could not be started, `why` saying why.
ToolStartError tool_start_error(const QString& program, const QString& why);

// The "CMD> " echo text (without the prefix): an element with a space that does
// not start with "-" is wrapped in double quotes, nothing inside escaped.
QString format_command_echo(const QStringList& cmd);

// Splits a byte stream into lines at LF, CRLF or a lone CR, keeping an
// incomplete last line until more bytes (or the end) arrive. Lines are decoded
// as UTF-8 with undecodable bytes dropped and trailing white space removed.
class LineSplitter {
  public:
    template <typename Sink>
    void feed(const QByteArray& bytes, Sink&& sink) {
        for (char c : bytes) {
            if (pending_cr_) {
                pending_cr_ = false;
                if (c == '\n')
                    continue;  // the LF of a CRLF
            }
            if (c == '\n' || c == '\r') {
                sink(take_line());
                pending_cr_ = (c == '\r');
            } else {
                buffer_.append(c);
            }
        }
    }
    template <typename Sink>
    void finish(Sink&& sink) {
        if (!buffer_.isEmpty())
            sink(take_line());
        pending_cr_ = false;
    }

  private:
    QString take_line();
    QByteArray buffer_;
    bool pending_cr_ = false;
};

// UTF-8 decoding that drops undecodable bytes instead of replacing them.
QString decode_utf8_lossy(const QByteArray& bytes);

// Removes trailing white space, line ends included.
QString rstrip(const QString& text);

// Runs one command (program path first) with stderr joined to stdout, echoes
// it, and hands each output line to `log_cb` as it arrives; a command that
// fails (not one a stop ended) gets command_failed_line() after its output.
// Returns the exit code. Throws ToolStartError when the program cannot be
// started.
int run_cmd(const QStringList& cmd, const LogFn& log_cb);

// "[命令] 执行失败（退出码 N）", or "（异常结束）" for a command that did not
// exit by itself: the line that closes a failed command's output, so that a
// view which hides the tools' output can still show that of a failure.
QString command_failed_line(std::optional<int> exit_code);
bool is_command_failed_line(const QString& line);

}  // namespace cw
