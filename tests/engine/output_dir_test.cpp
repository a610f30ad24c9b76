/*
 * Checks where output goes by default for a list of source folders, and which folder paths are
 * refused. The default-folder tests work on real temporary folders: they change what is on disk,
 * or the current folder, and then ask for the name, so their steps depend on order.
 */
#include "engine/output_dir.h"
#include "engine/source_library.h"
#include "support/fixtures.h"
#include "support/scope_guards.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

using cwtest::new_temp_dir;

TEST(DefaultOutDir, TakesTheFirstFreeNameBesideTheFirstFolder) {
    const QString base = new_temp_dir(QStringLiteral("outdir"));
    const QString first = base + QStringLiteral("/素材1");
    // This folder has another parent, so an answer beside it instead of beside the first one would
    // show.
    const QString other = new_temp_dir(QStringLiteral("elsewhere")) + QStringLiteral("/b");
    QDir().mkpath(first);
    QDir().mkpath(other);
    const QString out = base + QStringLiteral("/文件夹合并输出");
    auto expect_default = [&](const QString& expected) {
        EXPECT_EQ(cw::default_out_dir_for_folders({first, other}),
                  QDir::toNativeSeparators(expected));
    };

    EXPECT_EQ(cw::default_out_dir_for_folders({}), QString());
    expect_default(out);
    // Only computed: asking again gives the same answer.
    expect_default(out);
    QDir().mkpath(out);
    expect_default(out + QStringLiteral("_2"));
    // A file of that name is just as taken as a folder.
    cwtest::write_file(out + QStringLiteral("_2"), "x");
    expect_default(out + QStringLiteral("_3"));
    // The first free number wins, not the one after the highest.
    QDir().mkpath(out + QStringLiteral("_4"));
    expect_default(out + QStringLiteral("_3"));
#ifndef Q_OS_WIN
    // The link's target does not exist, so an existence test that follows links would call _3
    // free. It must count as taken, and with _4 taken too the answer is _5.
    QFile::link(base + QStringLiteral("/missing"), out + QStringLiteral("_3"));
    expect_default(out + QStringLiteral("_5"));
#endif
}

TEST(DefaultOutDir, RelativeAndUncleanFirstFoldersAreMadeAbsolute) {
    const QString base = new_temp_dir(QStringLiteral("outdir_rel"));
    QDir().mkpath(base + QStringLiteral("/x/y"));
    QString got;
    {
        const cwtest::CurrentDirGuard in_x(base + QStringLiteral("/x"));
        // Cleaned, this is base/x/y, whose parent is base/x. The path is relative, so the call
        // must run while x is the current folder.
        got = cw::default_out_dir_for_folders({QStringLiteral("y/../y/")});
    }
    EXPECT_EQ(got, QDir::toNativeSeparators(base + QStringLiteral("/x/文件夹合并输出")));
}

}  // namespace

TEST(OutputDir, AFolderPathWithAControlCharacterIsRefused) {
    EXPECT_EQ(cw::output_dir_problem(QStringLiteral("/tmp/out put/视频")), std::nullopt);
    // Each control character is shown as a backslash, x and two hex digits; the b and c after them
    // are the path's own letters.
    EXPECT_EQ(cw::output_dir_problem(QStringLiteral("/tmp/a\nb\tc")).value_or(QString()),
              QStringLiteral("输出目录路径含有控制字符：/tmp/a\\x0Ab\\x09c"));
}
