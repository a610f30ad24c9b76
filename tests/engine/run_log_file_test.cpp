// The run logs the window writes: one file per run, the newest 30 kept.
#include "engine/run_log_file.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

// A name counts as a run log by its pattern, so notes.txt and run_x.log are neither returned nor
// counted among the logs to keep.
TEST(RunLogs, TheOldestGoAndNothingElseIsTouched) {
    const QStringList names = {QStringLiteral("run_20261216_090000_10.log"),
                               QStringLiteral("run_20261216_090000.log"),
                               QStringLiteral("run_20261215_235959.log"),
                               QStringLiteral("run_20261216_090000_9.log"),
                               QStringLiteral("notes.txt"),
                               QStringLiteral("run_x.log")};
    // Of the four run logs the two with a suffix stay, being later runs of the same second; the
    // other two come back oldest first.
    EXPECT_EQ(cw::run_logs_beyond(names, 2),
              (QStringList{QStringLiteral("run_20261215_235959.log"),
                           QStringLiteral("run_20261216_090000.log")}));
    EXPECT_TRUE(cw::run_logs_beyond(names, 30).isEmpty());
    // Keeping none returns the four run logs out of six names.
    EXPECT_EQ(cw::run_logs_beyond(names, 0).size(), 4);
}

TEST(RunLogs, ANewRunGetsItsOwnFileAndTheFolderKeepsTheNewest) {
    // The "logs" folder does not exist yet, so open() has to make it.
    const QString dir = cwtest::new_temp_dir(QStringLiteral("run_logs")) + QStringLiteral("/logs");
    const QDateTime start(QDate(2026, 12, 16), QTime(9, 30, 0));
    cw::RunLogFile first;
    // open() returns something true on failure, so a false result means the log is ready.
    ASSERT_FALSE(first.open(dir, start, 2));
    first.append(QStringLiteral("[开始] 第一次"));
    // Written at once: readable while the run goes on.
    QFile f(first.path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("[开始] 第一次\n"));
    f.close();
    first.close();

    cw::RunLogFile second, third;
    ASSERT_FALSE(second.open(dir, start, 2));  // the same second: a name of its own
    EXPECT_EQ(QFileInfo(second.path()).fileName(), QStringLiteral("run_20261216_093000_2.log"));
    cwtest::write_file(dir + QStringLiteral("/notes.txt"), "mine");
    // The third log exceeds the limit of 2, so run_20261216_093000.log goes, while notes.txt
    // stays.
    ASSERT_FALSE(third.open(dir, start.addSecs(60), 2));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files),
              (QStringList{QStringLiteral("notes.txt"), QStringLiteral("run_20261216_093000_2.log"),
                           QStringLiteral("run_20261216_093100.log")}));

    // A folder that cannot be made is said, and nothing is written.
    cwtest::write_file(dir + QStringLiteral("/file"), "x");
    // A plain file stands where the parent folder should be. append() on a log that never opened
    // must do no harm.
    cw::RunLogFile bad;
    EXPECT_TRUE(bad.open(dir + QStringLiteral("/file/logs"), start));
    bad.append(QStringLiteral("lost"));
    EXPECT_FALSE(bad.is_open());
}

}  // namespace
