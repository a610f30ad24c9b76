/*
 * Runs a command and turns its merged output into log lines. Bytes from ChildProcess collect in
 * LineSplitter, which decodes each complete line with decode_utf8_lossy, trims it with rstrip and
 * passes it to the log callback. A failed command's closing line is built and recognised by the
 * same prefix.
 */
#include "media/run_cmd.h"

#include "media/child_process.h"

#include <QStringDecoder>

namespace cw {

ToolStartError tool_start_error(const QString& program, const QString& why) {
    return ToolStartError(QStringLiteral("无法启动程序 %1：%2").arg(program, why).toStdString());
}

QString format_command_echo(const QStringList& cmd) {
    QStringList words;
    words.reserve(cmd.size());
    for (const QString& part : cmd) {
        if (part.contains(u' ') && !part.startsWith(u'-'))
            words << u'"' + part + u'"';
        else
            words << part;
    }
    return words.join(u' ');
}

QString decode_utf8_lossy(const QByteArray& bytes) {
    // Decode valid sequences and drop every byte that is not part of one.
    QString out;
    // UTF-16 never needs more units than UTF-8 has bytes (four bytes give two units), so one
    // reservation is enough.
    out.reserve(bytes.size());
    const int n = int(bytes.size());
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    int i = 0;
    while (i < n) {
        const unsigned char c = b[i];
        int len = 0;
        char32_t cp = 0;
        // Smallest code point that needs this length. C0 AF decodes to 0x2F, below 0x80, and is
        // dropped as overlong.
        char32_t min = 0;
        if (c < 0x80) {
            out += QChar(char16_t(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            ++i;
            continue;
        }
        // Only the lead byte of a cut-off sequence goes; the bytes after it are examined afresh.
        if (i + len > n) {
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // E4 B8 AD grows from 0x4 to 0x138 to 0x4E2D.
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        // Advancing one byte, not len, saves what follows a broken sequence: E4 B8 41 still yields
        // "A".
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            ++i;
            continue;
        }
        out += QString::fromUcs4(&cp, 1);
        i += len;
    }
    return out;
}

QString rstrip(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

// Decoding waits for the whole line, so a character split between two reads is joined first.
QString LineSplitter::take_line() {
    QString line = rstrip(decode_utf8_lossy(buffer_));
    buffer_.clear();
    return line;
}

int run_cmd(const QStringList& cmd, const LogFn& log_cb) {
    if (log_cb)
        log_cb(QStringLiteral("CMD> ") + format_command_echo(cmd));

    ChildProcess child;
    child.set_command(cmd.value(0), cmd.mid(1));
    child.set_merged_output(true);
    if (!child.start()) {
        if (child.cancelled())
            return -1;
        throw tool_start_error(cmd.value(0), child.error_string());
    }

    LineSplitter splitter;
    auto sink = [&](const QString& line) {
        if (log_cb)
            log_cb(line);
    };
    // Hand every line over as soon as it has been read.
    while (!child.stdout_at_end() && !child.cancelled())
        splitter.feed(child.read_stdout(-1), sink);
    // Delivers a last line that has no line end.
    splitter.finish(sink);
    const std::optional<int> rc = child.exit_code();
    // An empty rc also differs from 0, so a command that ended abnormally gets the line too.
    if (log_cb && !child.cancelled() && rc != 0)
        log_cb(command_failed_line(rc));
    return rc.value_or(-1);
}

namespace {
// Shared by the builder and the recogniser below, so a change of wording keeps them in step.
const QString kCommandFailed = QStringLiteral("[命令] 执行失败");
}  // namespace

QString command_failed_line(std::optional<int> exit_code) {
    return kCommandFailed + (exit_code ? QStringLiteral("（退出码 %1）").arg(*exit_code)
                                       : QStringLiteral("（异常结束）"));
}

bool is_command_failed_line(const QString& line) {
    return line.startsWith(kCommandFailed);
}

}  // namespace cw
