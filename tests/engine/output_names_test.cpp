// Output names from a template, the dated batch folder and the output folder
// the window keeps.
#include "engine/output_dir.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

TEST(NameTemplates, CheckedByWhatAWindowsFileNameCanHold) {
    const struct {
        const char* tpl;
        const char* problem;  // empty: accepted
    } cases[] = {
        {"", ""},
        {"抖音30秒_{日期}_{序号}", ""},
        {"{方案} {音频} {时间}", ""},
        {"a{b", ""},  // a lone brace is a character like any other
        {"片段?", "文件名模板含有文件名不能使用的字符：?"},
        {"a/b", "文件名模板含有文件名不能使用的字符：/"},
        {"a\\b", "文件名模板含有文件名不能使用的字符：\\"},
        {"C:x", "文件名模板含有文件名不能使用的字符：:"},
        {"\"x\"", "文件名模板含有文件名不能使用的字符：\""},
        {"<x>", "文件名模板含有文件名不能使用的字符：<"},
        {"a|b", "文件名模板含有文件名不能使用的字符：|"},
        {"a*", "文件名模板含有文件名不能使用的字符：*"},
        {"a\tb", "文件名模板含有文件名不能使用的字符：\\x09"},
        {"{编号}",
         "文件名模板中的“{编号}”不是可用的标记（可用：{序号} {日期} {时间} {音频} {方案}）。"},
        {"x_{序号}.", "文件名模板不能以空格或句点结尾。"},
        {"x ", "文件名模板不能以空格或句点结尾。"},
        {"con", "“con”是 Windows 保留的设备名，不能用作文件名。"},
        {"LPT1", "“LPT1”是 Windows 保留的设备名，不能用作文件名。"},
        // Hidden names, and the run's own temporary names, which its clean-up
        // removes.
        {".partial-{日期}-{序号}", "文件名模板不能以句点开头。"},
        {".x", "文件名模板不能以句点开头。"},
        // Counted in bytes as file systems count them: 83 characters of three
        // bytes and ".mp4" fit in 255, 84 do not.
        {"抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖"
         "抖抖抖抖"
         "抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖",
         ""},
        {"抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖"
         "抖抖抖抖"
         "抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖抖",
         "文件名模板太长：生成的文件名有 256 字节（最多 255 字节，一个汉字占 3 字节）。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tpl);
        const auto problem = cw::name_template_problem(QString::fromUtf8(c.tpl));
        EXPECT_EQ(problem ? problem->message.toStdString() : std::string(), c.problem);
        if (problem) {
            EXPECT_FALSE(problem->english.isEmpty());
        }
    }
    // The template's length has a limit of its own: 120 letters with ".mp4" make only 124 bytes,
    // far below 255, yet 121 are refused.
    EXPECT_TRUE(cw::name_template_problem(QString(121, u'x')));
    EXPECT_FALSE(cw::name_template_problem(QString(120, u'x')));
}

// The platform is an argument, so both sets of rules are checked on whichever system runs the
// test. The Posix cases count the name's UTF-8 bytes: 251 letters and ".mp4" make 255 and fit, as
// do 85 Chinese characters, while 86 make 258. The Windows cases count characters, so the same 86
// fit there.
TEST(NameLengths, CountedAsEachSystemCountsThem) {
    using cw::Platform;
    // The drive, 251 letters and two slashes come to 255 characters, so "abcd" ends at 259 and
    // "abcde" at 260. No single part passes 255, which leaves the length of the whole path as the
    // only thing tested.
    const QString dir259 = QStringLiteral("C:/") + QString(251, u'd') + QStringLiteral("/");
    const struct {
        const char* what;
        QString path;
        Platform platform;
        // Lifts the limit on the whole path only: 260 characters then pass, but a single name of
        // 256 is still refused.
        bool long_paths;
        bool fits;
    } cases[] = {
        {"255 bytes", QStringLiteral("/o/") + QString(251, u'a') + ".mp4", Platform::Posix, false,
         true},
        {"256 bytes", QStringLiteral("/o/") + QString(252, u'a') + ".mp4", Platform::Posix, false,
         false},
        {"85 Chinese characters", QStringLiteral("/o/") + QString(85, QChar(0x6296)),
         Platform::Posix, false, true},
        {"86 Chinese characters", QStringLiteral("/o/") + QString(86, QChar(0x6296)),
         Platform::Posix, false, false},
        {"86 Chinese characters on Windows", QStringLiteral("C:/o/") + QString(86, QChar(0x6296)),
         Platform::Windows, false, true},
        {"256 characters on Windows", QStringLiteral("C:/o/") + QString(256, u'a'),
         Platform::Windows, true, false},
        {"259 characters on Windows", dir259 + QStringLiteral("abcd"), Platform::Windows, false,
         true},
        {"260 characters on Windows", dir259 + QStringLiteral("abcde"), Platform::Windows, false,
         false},
        {"260 characters with long paths on", dir259 + QStringLiteral("abcde"), Platform::Windows,
         true, true},
        {"a long path elsewhere",
         QStringLiteral("/") + QString(200, u'p') + "/" + QString(200, u'q') + "/x.mp4",
         Platform::Posix, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto problem = cw::path_length_problem(c.path, c.platform, c.long_paths);
        EXPECT_EQ(!problem, c.fits) << (problem ? problem->toStdString() : std::string());
    }
    // The message names the file without its folder and gives its size in bytes, 86 times 3.
    EXPECT_EQ(cw::path_length_problem(QStringLiteral("/o/") + QString(86, QChar(0x6296)),
                                      Platform::Posix, false)
                  .value_or(QString())
                  .toStdString(),
              "文件名太长：" + QString(86, QChar(0x6296)).toStdString() +
                  "（258 字节，最多 255 字节，一个汉字占 3 字节）");
}

TEST(NameTemplates, TokensAreReplacedOnceAndValuesMadeSafe) {
    cw::NameTokens t = cw::name_tokens_at(QDateTime(QDate(2026, 12, 6), QTime(8, 5, 9)));
    EXPECT_EQ(t.date, QStringLiteral("20261206"));
    EXPECT_EQ(t.time, QStringLiteral("080509"));
    t.audio = QStringLiteral("a:b{序号}");  // a value is never read as a template
    t.scheme = QStringLiteral("抖音");
    const struct {
        const char* tpl;
        // Padded with zeros to three digits but never cut: 7 gives 007, and 1234 stays as it is.
        long long number;
        const char* name;
    } cases[] = {
        {"{方案}_{日期}_{序号}", 7, "抖音_20261206_007"},
        {"{序号}", 1234, "1234"},
        {"{时间}-{音频}", 1, "080509-a_b{序号}"},
        {"x_{方案}", 1, "x_抖音"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cw::render_name_template(QString::fromUtf8(c.tpl), c.number, t).toStdString(),
                  c.name);
    // Nothing left, or a device name, still gives a usable name.
    cw::NameTokens empty;
    EXPECT_EQ(cw::render_name_template(QStringLiteral("{音频}"), 1, empty),
              QStringLiteral("output"));
    // A device name written in the template itself is refused when the template is checked. A
    // token's value is known only at this point, so the name is altered instead.
    empty.audio = QStringLiteral("nul");
    EXPECT_EQ(cw::render_name_template(QStringLiteral("{音频}"), 1, empty), QStringLiteral("nul_"));
}

TEST(NameTemplates, TakenNamesMoveOnAndNumbersOnlyGrow) {
    const QString dir = cwtest::new_temp_dir(QStringLiteral("names"));
    cwtest::write_file(dir + QStringLiteral("/片_001.mp4"), "the user's");
    QDir().mkpath(dir + QStringLiteral("/片_002.mp4"));  // a folder takes the name too
    cwtest::write_file(dir + QStringLiteral("/固定.mp4"), "x");
    const cw::NameTokens t;
    // Passed by reference to every call below, which may raise it, so the order of those calls
    // matters.
    long long next = 1;
    const auto name = [&](const char* tpl, long long n) {
        return QFileInfo(cw::free_template_output_path(dir, QString::fromUtf8(tpl), t, n, next))
            .fileName()
            .toStdString();
    };
    // Number 1 is taken by the file and 2 by the folder, so 3 is used and next moves to 4.
    EXPECT_EQ(name("片_{序号}", 1), "片_003.mp4");
    EXPECT_EQ(next, 4);
    // Nothing was written under 003, so it is next, not the folder's contents, that rules it out.
    EXPECT_EQ(name("片_{序号}", 2), "片_004.mp4");  // never back below the last number
    // Without a number token there is nothing to count up, so a taken name gets "_2" added, and
    // the 3 passed in does not show.
    EXPECT_EQ(name("固定", 3), "固定_2.mp4");
    EXPECT_EQ(name("新", 3), "新.mp4");
}

TEST(BatchFolders, NamedAfterTheRunsStartAndNeverShared) {
    const QString dir = cwtest::new_temp_dir(QStringLiteral("batches"));
    const QDateTime start(QDate(2026, 12, 16), QTime(15, 30, 12));
    EXPECT_EQ(cw::free_batch_folder_name(dir, start), QStringLiteral("20261216_153012"));
    QDir().mkpath(dir + QStringLiteral("/20261216_153012"));
    // A file blocks the name of a batch folder just as a folder does, so the search goes on to _3.
    cwtest::write_file(dir + QStringLiteral("/20261216_153012_2"), "a file");
    EXPECT_EQ(cw::free_batch_folder_name(dir, start), QStringLiteral("20261216_153012_3"));
}

TEST(OutputFolder, AFolderAddedLaterKeepsTheOneTheDefaultGave) {
    const QString root = cwtest::new_temp_dir(QStringLiteral("keep"));
    const QString a = root + QStringLiteral("/a");
    const QString b = root + QStringLiteral("/b");
    QDir().mkpath(a);
    QDir().mkpath(b);
    const QString made = QDir::toNativeSeparators(root + QStringLiteral("/文件夹合并输出"));
    const QString next = QDir::toNativeSeparators(root + QStringLiteral("/文件夹合并输出_2"));
    EXPECT_EQ(cw::kept_or_default_out_dir({a}, {}), made);
    QDir().mkpath(made);  // a run created it
    // The entry keeps it when another folder comes, and keeps "_n" forms.
    EXPECT_EQ(cw::kept_or_default_out_dir({a, b}, made), made);
    // next has not been created: it is kept for its form and place, not because it exists.
    EXPECT_EQ(cw::kept_or_default_out_dir({a, b}, next), next);
    // Any other folder, or a first folder elsewhere, takes the default again.
    EXPECT_EQ(cw::kept_or_default_out_dir({a, b}, root + QStringLiteral("/mine")), next);
    const QString other = cwtest::new_temp_dir(QStringLiteral("elsewhere")) + QStringLiteral("/c");
    QDir().mkpath(other);
    // The first folder now has another parent, so made no longer lies beside it. Nothing is taken
    // there, hence no suffix.
    EXPECT_EQ(cw::kept_or_default_out_dir({other}, made),
              QDir::toNativeSeparators(QFileInfo(other).absolutePath() +
                                       QStringLiteral("/文件夹合并输出")));
    EXPECT_EQ(cw::kept_or_default_out_dir({}, made), QString());
}

}  // namespace
