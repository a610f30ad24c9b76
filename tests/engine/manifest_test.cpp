// The manifest of an output folder: what a run writes there, read back
// against the run's own log, and the spreadsheet made of it.
#include "engine/manifest.h"
#include "engine/folder_assembler.h"
#include "engine/planner.h"
#include "engine/source_library.h"
#include "support/fixtures.h"
#include "support/run_harness.h"

#include <QSet>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

using cwtest::ClipLibrary;
using cwtest::text;

namespace {

cw::Options manifest_options() {
    cw::Options opt = cw::default_options();
    opt.preset = QStringLiteral("ultrafast");
    return opt;
}

}  // namespace

TEST(Manifest, OneLinePerPublishedOutputThatMatchesTheRunsLog) {
    // A clip with a name that needs staging: the manifest names the clip
    // itself, never its staging copy.
    const ClipLibrary lib({{"a0", "a1"}, {"b0"}});
    cwtest::copy_clip(lib.folders[1] + QStringLiteral("/海边.mp4"));
    cw::Options opt = manifest_options();
    opt.enable_duration = true;
    // Not a whole number of frames: the file's length is not the target.
    opt.target_sec = 2.55;
    opt.output_count = 2;
    cwtest::LogCapture log;
    cw::FolderAssembler fa(lib.folders, lib.out, opt, log.fn(), std::make_shared<cw::StopEvent>());
    fa.build_all();
    ASSERT_EQ(fa.counts().made, 2);

    const cw::ManifestRead read = cw::read_manifest(lib.out);
    EXPECT_EQ(read.unreadable_lines, 0);
    ASSERT_EQ(read.entries.size(), 2u);
    // The log's "[重编码]" lines name each output's clips in order, and its
    // "[重编码-裁剪]" line the cut.
    const QStringList lines = log.lines();
    qsizetype at = 0;
    for (std::size_t k = 0; k < 2; ++k) {
        const cw::ManifestEntry& e = read.entries[k];
        SCOPED_TRACE(e.file.toStdString());
        EXPECT_EQ(e.file, QStringLiteral("output_%1.mp4").arg(k + 1, 3, 10, QChar(u'0')));
        EXPECT_TRUE(QFileInfo::exists(lib.out + u'/' + e.file));
        EXPECT_EQ(e.index, qint64(k));
        EXPECT_EQ(e.strategy, QStringLiteral("transcode_concat"));
        EXPECT_EQ(e.folders, lib.folders);
        EXPECT_EQ(e.signature.size(), 40);
        // The length is the published file's, as ffprobe reads it.
        const std::optional<double> file_sec =
            cwtest::probe(lib.out + u'/' + e.file).format_duration;
        ASSERT_TRUE(file_sec);
        EXPECT_NEAR(e.length_sec, *file_sec, 1e-6);
        EXPECT_FALSE(e.audio);
        EXPECT_TRUE(QDateTime::fromString(e.made, Qt::ISODate).isValid()) << e.made.toStdString();
        EXPECT_EQ(e.settings.value("target_sec", 0.0), 2.55);
        ASSERT_EQ(e.clips.size(), 3u);
        for (std::size_t i = 0; i < e.clips.size(); ++i) {
            const cw::ManifestClip& c = e.clips[i];
            EXPECT_TRUE(QFileInfo(c.path).isAbsolute());
            EXPECT_FALSE(c.path.contains(QStringLiteral("~ascii_tmp"))) << c.path.toStdString();
            EXPECT_EQ(c.uid, cw::stable_uid(c.path));
            EXPECT_EQ(c.in_sec, 0.0);
            ASSERT_TRUE(c.out_sec);
            // The log line of this clip, after the previous one.
            const QString name = QFileInfo(c.path).fileName();
            const bool cut = i + 1 == e.clips.size();
            const QRegularExpression re(
                (cut ? QStringLiteral("^\\[重编码-裁剪\\] ") : QStringLiteral("^\\[重编码\\] ")) +
                QStringLiteral("(.+) → part_%1\\.mp4").arg(i + 1, 3, 10, QChar(u'0')));
            for (; at < lines.size(); ++at)
                if (re.match(lines[at]).hasMatch())
                    break;
            ASSERT_LT(at, lines.size()) << name.toStdString();
            const QString logged = re.match(lines[at]).captured(1);
            // Staged clips appear in the log under their staging name.
            if (!name.contains(QStringLiteral("海边"))) {
                EXPECT_TRUE(logged.startsWith(name)) << lines[at].toStdString();
            }
            EXPECT_NEAR(*c.out_sec, cut ? 0.55 : 1.0, cut ? 1e-9 : 0.05);
            ++at;
        }
    }
    // Two outputs differ in composition.
    EXPECT_NE(read.entries[0].signature, read.entries[1].signature);
}

TEST(Manifest, LinesReadBackAndTheSpreadsheetOpensInExcel) {
    const QString dir = cwtest::new_temp_dir("manifest");
    cw::ManifestEntry e;
    e.file = QStringLiteral("抖音, \"第一条\".mp4");
    e.made = QStringLiteral("2026-12-16T08:00:00+08:00");
    e.clips = {{QStringLiteral("/clips/a.mp4"), QStringLiteral("0123456789abcdef"), 0.0, 1.5},
               {QStringLiteral("/clips/b.mp4"), QStringLiteral("fedcba9876543210"), 0.0, {}}};
    e.audio = QStringLiteral("/music/歌.mp3");
    e.length_sec = 2.5;
    e.strategy = QStringLiteral("single_pass");
    e.signature = QString(40, u'a');
    e.folders = {QStringLiteral("/clips")};
    e.index = 7;
    e.settings = cw::options_json(cw::default_options());
    e.extra["fingerprint"] = "kept";
    ASSERT_FALSE(cw::append_manifest(dir, e));
    // A line cut short (a kill mid-write, an edit) is skipped, the rest read.
    {
        QFile f(cw::manifest_path(dir));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("{\"file\": \"cut");
        f.write("\n[1, 2]\n");
    }
    ASSERT_FALSE(cw::append_manifest(dir, e));
    const cw::ManifestRead read = cw::read_manifest(dir);
    EXPECT_EQ(read.unreadable_lines, 2);
    ASSERT_EQ(read.entries.size(), 2u);
    const cw::ManifestEntry& back = read.entries[1];
    EXPECT_EQ(back.file, e.file);
    EXPECT_EQ(back.clips, e.clips);
    EXPECT_EQ(back.audio, e.audio);
    EXPECT_EQ(back.index, 7);
    EXPECT_EQ(back.settings, e.settings);
    EXPECT_EQ(back.extra.value("fingerprint", ""), "kept");
    EXPECT_EQ(cw::manifest_json(back), cw::manifest_json(e));

    const QByteArray csv = cw::manifest_csv({e});
    EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
    const QStringList rows = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(rows.size(), 3);  // header, one output, the last line end
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("\"抖音, \"\"第一条\"\".mp4\",")))
        << rows[1].toStdString();
    EXPECT_TRUE(
        rows[1].contains(QStringLiteral("/clips/a.mp4 [0.000-1.500] | /clips/b.mp4 "
                                        "[0.000-end]")));
    EXPECT_TRUE(rows[2].isEmpty());
}

namespace {

// The MD5 of an output's decoded picture: equal exactly when two videos
// show the same frames, whatever their containers or names.
QString picture_hash(const QString& path) {
    QString out;
    const int rc = cwtest::run(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-i", path, "-map", "0:v:0", "-f", "hash", "-hash", "md5", "-"}, &out);
    EXPECT_EQ(rc, 0) << out.toStdString();
    return out.trimmed();
}

// Two folders of three clips each, every clip of its own length, so that
// every composition has a picture of its own.
struct DistinctClips {
    QString root = cwtest::new_temp_dir(QStringLiteral("distinct"));
    QStringList folders;
    QString out = root + QStringLiteral("/out");
    DistinctClips() {
        double seconds = 0.5;
        for (const char* group : {"A", "B"}) {
            const QString dir = root + u'/' + QLatin1String(group);
            for (int i = 0; i < 3; ++i, seconds += 0.2) {
                cwtest::ClipRecipe clip;
                clip.seconds = seconds;
                cwtest::copy_clip(
                    dir + QStringLiteral("/%1%2.mp4").arg(QLatin1String(group)).arg(i), clip);
            }
            folders << dir;
        }
    }
};

std::vector<cw::ManifestEntry> run_into(const DistinctClips& lib, const cw::Options& opt,
                                        cwtest::LogCapture& log) {
    cw::FolderAssembler fa(lib.folders, lib.out, opt, log.fn(), std::make_shared<cw::StopEvent>());
    fa.build_all();
    return cw::read_manifest(lib.out).entries;
}

}  // namespace

TEST(Manifest, TheSameSettingsRunAgainGoOnWithTheRotationAndNeverRepeatAPicture) {
    const DistinctClips lib;
    cw::Options opt = manifest_options();
    opt.strategy = QStringLiteral("fast_concat");
    opt.output_count = 3;
    opt.max_reroll = 2;

    cwtest::LogCapture first;
    ASSERT_EQ(run_into(lib, opt, first).size(), 3u);
    EXPECT_TRUE(first.starting_with(QStringLiteral("[提示] 接着上次")).isEmpty());

    cwtest::LogCapture second;
    const std::vector<cw::ManifestEntry> entries = run_into(lib, opt, second);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(second.starting_with(QStringLiteral("[提示] 接着上次")),
              QStringList({QStringLiteral("[提示] 接着上次的顺序继续（从第 4 条）")}));
    // The second run's first output is the fourth of the rotation: the
    // second folder leads, with its first clip.
    EXPECT_EQ(entries[3].index, 3);
    EXPECT_EQ(entries[3].file, QStringLiteral("output_004.mp4"));
    EXPECT_EQ(QFileInfo(entries[3].clips.at(0).path).fileName(), QStringLiteral("B0.mp4"));
    QSet<QString> pictures;
    for (const cw::ManifestEntry& e : entries)
        pictures.insert(picture_hash(lib.out + u'/' + e.file));
    EXPECT_EQ(pictures.size(), 6);

    // Every composition of the library is there now. The next rotation step
    // is the first output again, so the re-plan moves on to the next place:
    // the second output, whose file the user deleted, so it is made again.
    // The next output moves on from there and finds only outputs the folder
    // holds within its two attempts.
    ASSERT_TRUE(QFile::remove(lib.out + QStringLiteral("/output_002.mp4")));
    opt.output_count = 2;
    cwtest::LogCapture third;
    const std::vector<cw::ManifestEntry> after = run_into(lib, opt, third);
    ASSERT_EQ(after.size(), 7u);
    const QString existing = QDir::toNativeSeparators(lib.out + QStringLiteral("/output_004.mp4"));
    EXPECT_EQ(text(third.starting_with(QStringLiteral("[去重]"))),
              text({QStringLiteral("[去重] 与已有成品相同（output_001.mp4），重选（1/2）"),
                    QStringLiteral("[去重] 与已有成品相同（output_003.mp4），重选（1/2）"),
                    QStringLiteral("[去重] 与已有成品相同（output_004.mp4），重选（2/2）"),
                    QStringLiteral("[去重] 没有新的组合可用，跳过该输出（与已有成品相同：%1）")
                        .arg(existing)}));
    EXPECT_EQ(after[6].index, 7);
    EXPECT_EQ(after[6].signature, entries[1].signature);
    // The folder again holds six outputs, no two of them alike.
    QSet<QString> now;
    for (const QString& f : QDir(lib.out).entryList({QStringLiteral("*.mp4")}, QDir::Files))
        now.insert(picture_hash(lib.out + u'/' + f));
    EXPECT_EQ(now.size(), 6);
}

TEST(Manifest, TemplateNamesInABatchFolderAreListedUnderTheOutputFolder) {
    const ClipLibrary lib({{"a0"}, {"b0"}});
    const QString song = cwtest::make_audio(
        cwtest::new_temp_dir(QStringLiteral("song")) + QStringLiteral("/晚风.wav"), 1.0);
    cw::Options opt = manifest_options();
    opt.strategy = QStringLiteral("fast_concat");
    opt.output_count = 2;
    opt.audio_path = song;  // named in the outputs, not timed to, not written into them
    opt.mux_audio = false;
    opt.name_template = QStringLiteral("{方案}_{音频}_{序号}");
    opt.scheme_name = QStringLiteral("抖音");
    opt.batch_folder = true;
    cwtest::LogCapture log;
    cw::FolderAssembler fa(lib.folders, lib.out, opt, log.fn(), std::make_shared<cw::StopEvent>());
    fa.build_all();
    ASSERT_EQ(fa.counts().made, 2);

    const QStringList batches = QDir(lib.out).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(batches.size(), 1) << text(batches);
    const QString batch = batches[0];
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}_\\d{6}$")).match(batch).hasMatch())
        << batch.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[提示] 本批成品保存在子文件夹：") +
                             QDir::toNativeSeparators(lib.out + u'/' + batch)));
    EXPECT_EQ(text(QDir(lib.out + u'/' + batch).entryList(QDir::Files)),
              text({QStringLiteral("抖音_晚风_001.mp4"), QStringLiteral("抖音_晚风_002.mp4")}));
    const cw::ManifestRead read = cw::read_manifest(lib.out);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0].file, batch + QStringLiteral("/抖音_晚风_001.mp4"));
    EXPECT_FALSE(read.entries[0].audio);
}
