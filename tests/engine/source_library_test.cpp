/*
 * Builds folder assemblers over small source trees made on disk and checks the library that
 * construction alone leaves behind. The log and the output folder show the order of that work:
 * folders are checked, tools found, working folders made, then clips are listed, staged under
 * plain names where needed, and measured. A clip is followed under two paths, the original one
 * that gives its uid and the working one that keys its duration. Later tests cover the text
 * helpers, an early stop and one whole run with a relative output folder.
 */
#include "engine/source_library.h"
#include "engine/folder_assembler.h"
#include "engine/planner.h"
#include "engine/source_library.h"
#include "media/run_cmd.h"
#include "media/tools.h"
#include "support/fixtures.h"
#include "support/scope_guards.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

using namespace cw;

namespace {

// The log is declared first because members are destroyed in reverse order, so it outlives the
// assembler that was handed its callback.
struct Built {
    cwtest::LogCapture log;
    std::unique_ptr<FolderAssembler> fa;
};

// The scan happens in the constructor, so the log already holds all of its lines on return.
// Holding Built on the heap keeps the log at one address while the result is handed over.
std::unique_ptr<Built> build(const QStringList& folders, const QString& out,
                             Options opt = default_options()) {
    auto b = std::make_unique<Built>();
    b->fa = std::make_unique<FolderAssembler>(folders, out, opt, b->log.fn(),
                                              std::make_shared<StopEvent>());
    return b;
}

// Gives the RunError text, or a null string when construction succeeds; another kind of exception
// passes through to the test.
QString error_of(const QStringList& folders, const QString& out, cwtest::LogCapture* log) {
    try {
        FolderAssembler fa(folders, out, default_options(), log->fn(), nullptr);
    } catch (const RunError& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

}  // namespace

// Item i goes to group i mod n: with two groups, indexes 0, 2 and 4 (c1, c3, c5) land in the first
// and 1 and 3 in the second.
TEST(SourceLibrary, SplitGroupRoundRobin) {
    const QStringList five{"c1", "c2", "c3", "c4", "c5"};
    using G = std::vector<QStringList>;
    EXPECT_EQ(split_group_round_robin(five, 2), (G{{"c1", "c3", "c5"}, {"c2", "c4"}}));
    // The number of groups is capped at the number of items, so no group comes out empty: three
    // items and a count of 5 give three groups.
    EXPECT_EQ(split_group_round_robin({"c1", "c2", "c3"}, 5), (G{{"c1"}, {"c2"}, {"c3"}}));
    // A huge count costs no more than the items themselves.
    EXPECT_EQ(split_group_round_robin({"c1", "c2", "c3"}, 2147483647), (G{{"c1"}, {"c2"}, {"c3"}}));
    // A count of one, zero or below means no split, and the items stay together in their order.
    EXPECT_EQ(split_group_round_robin(five, 1), (G{five}));
    EXPECT_EQ(split_group_round_robin(five, 0), (G{five}));
    EXPECT_EQ(split_group_round_robin(five, -3), (G{five}));
    EXPECT_EQ(split_group_round_robin({"c1"}, 4), (G{{"c1"}}));
    // Empty input still gives one group, itself empty, not an empty list of groups.
    EXPECT_EQ(split_group_round_robin({}, 4), (G{{}}));
}

// The uid is a hash of the cleaned path text, cut to 16 hex digits, so a detour through ".." does
// not change it while another file name does.
TEST(SourceLibrary, StableUidIgnoresStaging) {
    const QString uid = stable_uid("/clips/海边.mp4");
    EXPECT_EQ(uid.size(), 16);
    EXPECT_EQ(uid, stable_uid("/clips/../clips/海边.mp4"));
    EXPECT_NE(uid, stable_uid("/clips/海边2.mp4"));
    // sha1("/a.mp4")
    EXPECT_EQ(stable_uid("/a.mp4"), "f5b90d58df7b0bcb");
}

TEST(SourceLibrary, ScansStagesMeasuresAndLogsInOrder) {
    const QString root = cwtest::new_temp_dir("lib");
    const QString a = root + "/A clips", b = root + "/b", empty = root + "/empty";
    cwtest::copy_clip(a + "/2.mp4");
    // The upper-case suffix must still count as a clip, whereas notes.mp4.txt below must not,
    // since its last suffix decides.
    cwtest::copy_clip(a + "/1.MP4", {.seconds = 2.0});
    cwtest::copy_clip(a + "/it's (1).mov");
    cwtest::write_file(a + "/notes.mp4.txt", "x");
    cwtest::write_file(b + "/fake.mkv", "not a video");
    cwtest::copy_clip(b + "/海边 #1.mp4");
    QDir().mkpath(b + "/dir.mp4");
    QDir().mkpath(empty);
    const QString out = root + "/out";

    // Of the five folders given, the missing one is dropped and the repeated one kept, which
    // leaves four entries in the order given.
    auto built = build({a, root + "/missing", b, empty, a}, out);
    const FolderAssembler& fa = *built->fa;

    EXPECT_EQ(fa.library().raw_folders, (QStringList{a, b, empty, a}));
    EXPECT_EQ(fa.library().group_keys, (QStringList{a, b, empty, a}));
    const QString tmp = out + "/~ascii_tmp";
    EXPECT_TRUE(QFileInfo(tmp).isDir());
    EXPECT_TRUE(QFileInfo(out + "/~merge_work").isDir());
    // Code-point order puts "1.MP4" before "2.mp4" before "it's (1).mov".
    ASSERT_EQ(fa.library().folder_videos.size(), 4u);
    // The number in a staged name counts all entries found so far, not just the staged ones. The
    // first folder takes 1 to 3; dir.mp4, fake.mkv and the third clip of b take 4 to 6; the empty
    // folder takes none; the repeated folder takes 7 to 9. Hence src_0003, src_0006 and src_0009,
    // even though entries 4 and 5 are dropped later.
    EXPECT_EQ(fa.library().folder_videos[0],
              (QStringList{a + "/1.MP4", a + "/2.mp4", tmp + "/src_0003.mov"}));
    EXPECT_EQ(fa.library().folder_raw[0][2], a + "/it's (1).mov");
    // A folder named like a clip and a file that is no video are named once
    // and kept out of the library.
    EXPECT_EQ(fa.library().folder_videos[1], (QStringList{tmp + "/src_0006.mp4"}));
    EXPECT_EQ(fa.library().folder_raw[1], (QStringList{b + "/海边 #1.mp4"}));
    EXPECT_TRUE(fa.library().folder_videos[2].isEmpty());
    EXPECT_EQ(fa.library().folder_videos[3][2], tmp + "/src_0009.mov");

    // The uid comes from the original path although the clip is used through its staged copy, so
    // it does not depend on the staging number.
    EXPECT_EQ(fa.library().folder_uids[0][2], stable_uid(a + "/it's (1).mov"));
    // This lookup leads from the uid of the original to the working path, here the staged copy.
    // Its counterpart below is keyed by the working path, which for an unstaged clip is the
    // original.
    EXPECT_EQ(fa.library().uid_to_path.value(stable_uid(b + "/海边 #1.mp4")),
              tmp + "/src_0006.mp4");
    EXPECT_EQ(fa.library().path_to_uid.value(a + "/2.mp4"), stable_uid(a + "/2.mp4"));

    EXPECT_NEAR(fa.library().durations.value(a + "/1.MP4"), 2.0, 0.1);
    EXPECT_NEAR(fa.library().durations.value(tmp + "/src_0006.mp4"), 1.0, 0.1);
    EXPECT_FALSE(fa.library().durations.contains(b + "/fake.mkv"));
    EXPECT_FALSE(fa.library().path_to_uid.contains(b + "/dir.mp4"));
    EXPECT_FALSE(fa.planner().dedupe);

    const QStringList lines = built->log.lines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "[警告] 素材文件夹不存在，已跳过：" + root + "/missing");
    EXPECT_TRUE(lines[1].startsWith("使用 ffmpeg: "));
    EXPECT_TRUE(lines[2].startsWith("使用 ffprobe: "));
    // Counting, staging and measuring are separate rounds over all folders, so their lines do not
    // mix. The count for b is still 3 because dir.mp4 and fake.mkv are only found unusable when
    // measured.
    EXPECT_EQ(lines.mid(3), (QStringList{
                                QStringLiteral("[扫描] %1 -> 3 个视频").arg(a),
                                QStringLiteral("[扫描] %1 -> 3 个视频").arg(b),
                                QStringLiteral("[扫描] %1 -> 0 个视频").arg(empty),
                                QStringLiteral("[扫描] %1 -> 3 个视频").arg(a),
                                "[兼容] it's (1).mov → src_0003.mov",
                                "[兼容] 海边 #1.mp4 → src_0006.mp4",
                                "[兼容] it's (1).mov → src_0009.mov",
                                "[警告] 无法读取，不是可用的视频，已跳过：" + b + "/dir.mp4",
                                "[警告] 无法读取，不是可用的视频，已跳过：" + b + "/fake.mkv",
                            }));
}

TEST(SourceLibrary, SplitsFoldersIntoVirtualGroups) {
    const QString root = cwtest::new_temp_dir("split");
    const QString a = root + "/a", single = root + "/one";
    for (const char* n : {"c1.mp4", "c2.mp4", "c3.mp4"})
        cwtest::copy_clip(a + "/" + n);
    cwtest::copy_clip(single + "/x一.mp4");
    Options opt = default_options();
    opt.split_groups_enable = true;
    opt.split_groups_count = 5;
    auto built = build({single, a}, root + "/out", opt);
    const FolderAssembler& fa = *built->fa;
    // Virtual groups take the place of their folder in the order given. The count of 5 is capped
    // at the three clips of a, while a folder with a single clip is not split and keeps its bare
    // path as key.
    EXPECT_EQ(fa.library().group_keys,
              (QStringList{single, a + "#__split_1", a + "#__split_2", a + "#__split_3"}));
    EXPECT_EQ(fa.library().folder_videos[0], (QStringList{root + "/out/~ascii_tmp/src_0001.mp4"}));
    EXPECT_EQ(fa.library().folder_videos[2], (QStringList{a + "/c2.mp4"}));
    EXPECT_TRUE(built->log.contains("[分组] a -> 拆成 3 个虚拟组"));
    EXPECT_TRUE(built->log.starting_with("[分组] one").isEmpty());

    // A count of 1 leaves every folder whole.
    opt.split_groups_count = 1;
    auto whole = build({a}, root + "/out2", opt);
    EXPECT_EQ(whole->fa->library().group_keys, (QStringList{a}));
}

TEST(SourceLibrary, ConstructionErrors) {
    const QString root = cwtest::new_temp_dir("errs");
    cwtest::LogCapture log;
    // With no valid folder at all the error comes before anything is logged or made, so there is
    // not even a warning for the missing path.
    EXPECT_EQ(error_of({root + "/nope", ""}, root + "/out1", &log), "没有有效的素材文件夹。");
    EXPECT_EQ(log.lines(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(root + "/out1"));

    QDir().mkpath(root + "/empty");
    cwtest::write_file(root + "/other/readme.txt", "x");
    // These folders exist, so the run gets as far as making its working folders before it finds no
    // clip, and they are left in place after the error.
    EXPECT_EQ(error_of({root + "/empty", root + "/other"}, root + "/out2", &log),
              "所有文件夹中都没有可用视频。");
    EXPECT_TRUE(QFileInfo(root + "/out2/~ascii_tmp").isDir());
}

TEST(SourceLibrary, AMissingToolStopsTheRunBeforeTheScan) {
    const QString root = cwtest::new_temp_dir("noprobe");
    cwtest::copy_clip(root + "/a/海边.mp4");
    // Only ffmpeg can be found; the search path comes back whatever happens.
    QDir().mkpath(root + "/bin");
    // The link must be made before PATH is replaced, because findExecutable searches PATH for the
    // real ffmpeg.
    ASSERT_TRUE(QFile::link(QStandardPaths::findExecutable("ffmpeg"), root + "/bin/ffmpeg"));
    const cwtest::EnvGuard path("PATH", root.toUtf8() + "/bin");
    cwtest::LogCapture log;
    try {
        // The output folder lies inside the source folder, so the listing at the end would show it
        // if construction had made it.
        FolderAssembler fa({root + "/a"}, root + "/a/out", default_options(), log.fn(), nullptr);
        ADD_FAILURE() << "construction went on without ffprobe";
    } catch (const ToolMissingError& e) {
        const QString text = QString::fromUtf8(e.what());
        EXPECT_TRUE(text.startsWith("找不到 ffprobe（查找过：")) << e.what();
        EXPECT_TRUE(text.endsWith("；" + root + "/bin）")) << e.what();
    }
    // Nothing was scanned, staged or made; no tool was announced.
    EXPECT_EQ(log.lines(), QStringList());
    EXPECT_EQ(QDir(root + "/a").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"海边.mp4"});
}

TEST(SourceLibrary, AwkwardEntriesAreNamedAndTheScanGoesOn) {
    const QString root = cwtest::new_temp_dir("awkward");
    const QString good = root + "/good";
    cwtest::copy_clip(good + "/a.mp4");
    const QString audio_only = cwtest::make_audio(root + "/sound/only sound.mp4", 1.0);
    const QString raw_dir = root + "/raw";
    QDir().mkpath(raw_dir);
    // Names that are not UTF-8, as archives made on Windows leave them; only
    // the one that would be a clip is worth a line.
    // Qt cannot remove such names, so the test removes them itself.
    struct RawFiles {
        // A destructor does the removal so that it also happens when an ASSERT leaves the test
        // early.
        std::vector<QByteArray> paths;
        ~RawFiles() {
            for (const QByteArray& p : paths)
                ::unlink(p.constData());
        }
    } raw_files;
    // Neither name is valid UTF-8, so the files are made with plain POSIX calls on bytes instead
    // of going through a QString.
    for (const QByteArray& name : {QByteArray("\xb2\xe2\xca\xd4.mp4"), QByteArray("\xff.txt")}) {
        const QByteArray raw_path = QFile::encodeName(raw_dir) + "/" + name;
        const int fd = ::open(raw_path.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        raw_files.paths.push_back(raw_path);
    }
    cwtest::copy_clip(raw_dir + "/b.mp4");
    cwtest::copy_clip(root + "/lines/two\nlines.mp4");
    cwtest::write_file(root + "/plain.txt", "x");

    const struct {
        const char* name;
        QString folder;
        QStringList warnings;
        QString scan;
    } cases[] = {
        {"missing folder",
         root + "/gone",
         {"[警告] 素材文件夹不存在，已跳过：" + root + "/gone"},
         {}},
        {"file given as a folder",
         root + "/plain.txt",
         {"[警告] 不是文件夹，已跳过：" + root + "/plain.txt"},
         {}},
        {"name that is not UTF-8",
         raw_dir,
         {"[警告] 文件名无法识别，已跳过：" + raw_dir + "/\\xb2\\xe2\\xca\\xd4.mp4"},
         "[扫描] " + raw_dir + " -> 1 个视频"},
        {"sound without picture",
         root + "/sound",
         {"[警告] 只有声音没有画面，已跳过：" + audio_only},
         "[扫描] " + root + "/sound -> 1 个视频"},
        {"line end in a name", root + "/lines", {}, "[扫描] " + root + "/lines -> 1 个视频"},
    };
    for (const auto& c : cases) {
        // The good folder comes second: it lets construction succeed when the first folder is
        // skipped, and shows that the scan went on past it.
        auto built = build({c.folder, good}, root + "/out");
        EXPECT_EQ(built->log.starting_with("[警告]"), c.warnings) << c.name;
        if (!c.scan.isEmpty()) {
            EXPECT_TRUE(built->log.contains(c.scan)) << c.name;
        }
        for (const QString& line : built->log.lines())
            EXPECT_FALSE(line.contains(u'\n') || line.contains(u'\r')) << c.name;
        // The good folder is always scanned; a file without a picture is kept
        // out of the library, every other clip found stays.
        EXPECT_EQ(built->fa->library().folder_videos.back().size(), 1) << c.name;
        // A skipped folder has no library entry, so front() would then be the good folder. The
        // sound-only file is counted by the scan but dropped when measured, hence 1 in the log and
        // 0 here.
        if (!c.scan.isEmpty()) {
            EXPECT_EQ(built->fa->library().folder_videos.front().size(),
                      std::string(c.name) == "sound without picture" ? 0 : 1)
                << c.name;
        }
    }
    auto lines = build({root + "/lines"}, root + "/out");
    EXPECT_TRUE(lines->log.contains("[兼容] two\\nlines.mp4 → src_0001.mp4"));
}

// Line ends and other control characters become visible escapes, as do U+0085 and U+2028, which
// some readers treat as line ends. Tabs and ordinary non-ASCII text stay as they are.
TEST(SourceLibrary, EscapesAndReadableNames) {
    EXPECT_EQ(escape_log_controls("a\nb\rc\td\x01\x7f"), "a\\nb\\rc\td\\x01\\x7f");
    EXPECT_EQ(escape_log_controls(QString("x") + QChar(0x2028) + "中" + QChar(0x85)),
              "x\\u2028中\\x85");
    // Valid sequences are decoded and stray bytes are escaped one by one; the cut-off character at
    // the end therefore gives two escapes.
    EXPECT_EQ(readable_raw_name("ok\xff\xe4\xb8\xad\xe4\xb8"), "ok\\xff中\\xe4\\xb8");
}

TEST(SourceLibrary, AStopRequestEndsTheProbingEarly) {
    const QString root = cwtest::new_temp_dir("stop");
    for (const char* n : {"c1.mp4", "c2.mp4", "c3.mp4"})
        cwtest::copy_clip(root + "/a/" + n);
    cwtest::LogCapture log;
    auto stop = std::make_shared<StopEvent>();
    stop->set();
    FolderAssembler fa({root + "/a"}, root + "/out", default_options(), log.fn(), stop);
    // The library is complete; only the measuring was left out.
    ASSERT_EQ(fa.library().folder_videos[0].size(), 3);
    // The default of -1 tells a path with no entry from one stored with a duration of 0.
    for (const QString& path : fa.library().folder_videos[0])
        EXPECT_EQ(fa.library().durations.value(path, -1), 0.0) << path.toStdString();
    EXPECT_TRUE(fa.library().metas.isEmpty());
}

TEST(SourceLibrary, RelativeOutputFolderStillRenders) {
    // ffmpeg reads a relative concat-list entry against the list's folder, so
    // a relative output folder must not leave relative working paths behind.
    const QString root = cwtest::new_temp_dir("relout");
    cwtest::copy_clip(root + "/a/c.mp4");
    // The relative output folder is resolved against the current directory, so this guard must be
    // in place before the assembler is built.
    const cwtest::CurrentDirGuard in_root(root);
    Options opt = default_options();
    opt.preset = "ultrafast";
    cwtest::LogCapture log;
    {
        FolderAssembler fa({root + "/a"}, "rel out", opt, log.fn(), std::make_shared<StopEvent>());
        EXPECT_EQ(fa.library().tmp_work, root + "/rel out/~merge_work");
        EXPECT_EQ(fa.library().tmp_ascii, root + "/rel out/~ascii_tmp");
        fa.build_all();
    }
    // The log keeps the output folder as the user gave it, although the working paths above are
    // absolute.
    EXPECT_TRUE(log.contains("[完成] 输出：rel out/output_001.mp4"))
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(root + "/rel out/output_001.mp4"));
}
