/*
 * Checks the choice of encoding from a table of platform and console flag, passed in as values so
 * the Windows rows need no Windows console, then checks the bytes that reach a real file.
 */
#include "cli/console_output.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using cw::ConsoleWrite;
using cw::Platform;

// Only a Windows console gets UTF-16: its code page (437, 936) would garble
// UTF-8. Files and pipes there, and everything elsewhere, get UTF-8 bytes.
TEST(ConsoleOutput, OnlyAWindowsConsoleIsWrittenAsUtf16) {
    const struct {
        Platform platform;
        bool console;
        ConsoleWrite expected;
    } cases[] = {
        {Platform::Windows, true, ConsoleWrite::WideConsole},
        {Platform::Windows, false, ConsoleWrite::Utf8Bytes},
        {Platform::Posix, true, ConsoleWrite::Utf8Bytes},
        {Platform::Posix, false, ConsoleWrite::Utf8Bytes},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cw::console_write_mode(c.platform, c.console), c.expected) << c.console;
}

TEST(ConsoleOutput, AFileGetsTheTextAsUtf8) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    // Binary mode keeps "\n" one byte on Windows too; text mode would write "\r\n" there and break
    // the byte comparison below.
    std::FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
    ASSERT_TRUE(f);
    EXPECT_FALSE(cw::is_windows_console(f));
    cw::write_console_text(f, QStringLiteral("[扫描] 片头 一.mp4 → src_0001.mp4\n"));
    // Closing flushes stdio's buffer, so the text is on disk before QFile reads it.
    std::fclose(f);
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Compares the whole file, so a leading byte order mark would fail too.
    EXPECT_EQ(in.readAll(), QStringLiteral("[扫描] 片头 一.mp4 → src_0001.mp4\n").toUtf8());
}

}  // namespace
