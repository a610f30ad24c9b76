#include "media/probe_cache.h"
#include "media/probes.h"
#include "support/fixtures.h"
#include "support/scope_guards.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <filesystem>

using namespace cw;

namespace {

// Each test gets an empty cache folder of its own, turned on; the folder and
// the switch the other tests use come back when the test ends.
struct FreshCache {
    explicit FreshCache(const QString& folder = cwtest::new_temp_dir("cache"))
        : dir(folder), env("CLIPWEAVE_CACHE_DIR", folder.toUtf8()) {
        set_probe_cache_enabled(true);
    }
    ~FreshCache() { set_probe_cache_enabled(was_enabled); }
    const QString dir;
    const cwtest::EnvGuard env;
    const bool was_enabled = probe_cache_enabled();
};

int stored_rows(const QString& cache_dir) {
    int rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test_reader");
        db.setDatabaseName(cache_dir + "/probe-cache.sqlite");
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec("SELECT COUNT(*) FROM probes_v2") && q.next())
                rows = q.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("test_reader");
    return rows;
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Rewrites every stored reply, so a later probe that returns the rewritten
// value can only have come from the cache.
void poison_cache(const QString& cache_dir, const QByteArray& meta_reply) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test_writer");
        db.setDatabaseName(cache_dir + "/probe-cache.sqlite");
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        q.prepare("UPDATE probes_v2 SET reply = ? WHERE kind = 'meta'");
        q.addBindValue(meta_reply);
        ASSERT_TRUE(q.exec());
        db.close();
    }
    QSqlDatabase::removeDatabase("test_writer");
}

void set_mtime(const QString& path, std::chrono::seconds shift) {
    const std::filesystem::path p(path.toStdString());
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + shift);
}

void expect_same(const StreamDurations& a, const StreamDurations& b, const std::string& what) {
    EXPECT_EQ(a.video_duration, b.video_duration) << what;
    EXPECT_EQ(a.audio_duration, b.audio_duration) << what;
    EXPECT_EQ(a.fps, b.fps) << what;
}

}  // namespace

TEST(ProbeCache, CachedValuesEqualFreshProbesForEveryKindOfClip) {
    const FreshCache fresh;
    const QString& cache = fresh.dir;
    const QString dir = cwtest::new_temp_dir("kinds");
    QStringList clips{
        cwtest::copy_clip(dir + "/sound.mp4"),
        cwtest::copy_clip(dir + "/silent.mp4", {.audio = false}),
        cwtest::copy_clip(dir + "/rotated.mp4", {.rotate = 90}),
        cwtest::copy_clip(dir + "/ntsc.mov", {.rate = "30000/1001"}),
    };
    // Variable frame rate: every third frame dropped and kept with its time.
    const QString vfr = dir + "/vfr.mkv";
    ASSERT_EQ(cwtest::run("ffmpeg", {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                                     "-i", "testsrc2=size=96x64:rate=30:duration=1", "-vf",
                                     "select='not(eq(mod(n,3),1))'", "-fps_mode", "vfr", "-c:v",
                                     "libx264", "-preset", "ultrafast", vfr}),
              0);
    clips << vfr;

    for (const QString& clip : clips) {
        const std::string name = clip.toStdString();
        set_probe_cache_enabled(false);
        register_clip_path(clip, clip);
        const MediaMeta fresh = probe_meta("ffprobe", clip);
        const StreamDurations fresh_sd = probe_stream_durations("ffprobe", clip);
        set_probe_cache_enabled(true);
        ASSERT_TRUE(fresh.duration) << name;
        EXPECT_EQ(probe_meta("ffprobe", clip), fresh) << name;  // stores
        EXPECT_EQ(probe_meta("ffprobe", clip), fresh) << name;  // found
        expect_same(probe_stream_durations("ffprobe", clip), fresh_sd, name);
        expect_same(probe_stream_durations("ffprobe", clip), fresh_sd, name);
    }
    EXPECT_EQ(stored_rows(cache), 2 * clips.size());
    EXPECT_TRUE(take_probe_cache_warnings().isEmpty());
}

TEST(ProbeCache, HitsUntilTheClipChangesAndServesOnlyClips) {
    const FreshCache fresh;
    const QString& cache = fresh.dir;
    const QString dir = cwtest::new_temp_dir("hit");
    const QString clip = cwtest::copy_clip(dir + "/a.mp4");
    const QString other = cwtest::copy_clip(dir + "/not a clip.mp4");
    const QString staged = dir + "/~ascii_tmp/src_0001.mp4";
    QDir().mkpath(dir + "/~ascii_tmp");
    ASSERT_TRUE(QFile::copy(clip, staged));
    register_clip_path(clip, clip);
    register_clip_path(staged, clip);

    const MediaMeta real = probe_meta("ffprobe", clip);
    ASSERT_TRUE(real.duration);
    probe_meta("ffprobe", other);
    EXPECT_EQ(stored_rows(cache), 1);  // an unregistered file is never stored

    poison_cache(cache, R"({"format":{"duration":"42.0"}})");
    EXPECT_EQ(probe_meta("ffprobe", clip).duration, 42.0);
    // The staged copy is keyed by the clip it was made from.
    EXPECT_EQ(probe_meta("ffprobe", staged).duration, 42.0);
    EXPECT_EQ(probe_meta("ffprobe", other).duration, real.duration);
    set_probe_cache_enabled(false);
    EXPECT_EQ(probe_meta("ffprobe", clip), real);
    set_probe_cache_enabled(true);

    // A newer modification time: probed again, and the new reply stored.
    set_mtime(clip, std::chrono::seconds(5));
    EXPECT_EQ(probe_meta("ffprobe", clip), real);
    poison_cache(cache, R"({"format":{"duration":"42.0"}})");
    EXPECT_EQ(probe_meta("ffprobe", clip).duration, 42.0);

    // Another size with the same time: probed again.
    const auto mtime = std::filesystem::last_write_time(clip.toStdString());
    {
        QFile f(clip);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(16, '\0'));
    }
    std::filesystem::last_write_time(clip.toStdString(), mtime);
    EXPECT_NE(probe_meta("ffprobe", clip).duration, 42.0);
    EXPECT_TRUE(take_probe_cache_warnings().isEmpty());
}

TEST(ProbeCache, ARowEditedByHandIsProbedAgain) {
    const FreshCache fresh;
    const QString dir = cwtest::new_temp_dir("edited");
    const QString clip = cwtest::copy_clip(dir + "/a.mp4");
    register_clip_path(clip, clip);
    const MediaMeta real = probe_meta("ffprobe", clip);
    ASSERT_TRUE(real.duration);
    const struct {
        const char* what;
        QByteArray reply;
    } cases[] = {
        // Taken for an unreadable clip if trusted.
        {"not JSON", "{\"streams\": [ cut"},
        {"not an object", "[]"},
        // A length the file is far too small to hold.
        {"a length of 9999 s", R"({"format":{"duration":"9999.0"}})"},
        {"a stream of 9999 s", R"({"streams":[{"codec_type":"video","duration":"9999.0"}]})"},
        // A length that no longer agrees with the tool's own bit rate.
        {"a length against its bit rate", R"({"format":{"duration":"0.1","bit_rate":")" +
                                              QByteArray::number(QFileInfo(clip).size() * 8) +
                                              R"("}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        poison_cache(fresh.dir, c.reply);
        EXPECT_EQ(probe_meta("ffprobe", clip), real);
    }
}

TEST(ProbeCache, KeepsOnlyWhatAProbeFoundAndKnowsAClipReplacedInPlace) {
    const FreshCache fresh;
    const QString dir = cwtest::new_temp_dir("replaced");
    const QString clip = cwtest::copy_clip(dir + "/a.mp4", {.w = 640, .h = 480});
    register_clip_path(clip, clip);

    // An ffprobe that fails its first call (the clip still being copied,
    // say): the failure is not kept, so the next scan measures the clip.
    const QString marker = dir + "/failed once";
    const QString flaky = dir + "/ffprobe";
    cwtest::write_file(flaky, QStringLiteral("#!/bin/sh\n"
                                             "if [ ! -e '%1' ]; then touch '%1'; exit 1; fi\n"
                                             "exec ffprobe \"$@\"\n")
                                  .arg(marker)
                                  .toUtf8());
    QFile::setPermissions(flaky, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(probe_meta(flaky, clip).w);
    EXPECT_EQ(probe_meta(flaky, clip).w, 640);

    // Another clip of the same size written over it in place, its
    // modification time put back: measured again, not served the old
    // measurements.
    const MediaMeta before = probe_meta("ffprobe", clip);
    ASSERT_EQ(before.w, 640);
    QByteArray other = read_file(cwtest::copy_clip(dir + "/b.mp4", {.w = 320, .h = 240}));
    const qint64 size = QFileInfo(clip).size();
    ASSERT_LE(other.size(), size) << "the smaller clip must fit into the larger one's size";
    other.append(QByteArray(size - other.size(), '\0'));
    const auto mtime = std::filesystem::last_write_time(clip.toStdString());
    {
        QFile f(clip);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write(other), size);
    }
    std::filesystem::last_write_time(clip.toStdString(), mtime);
    ASSERT_EQ(QFileInfo(clip).size(), size);
    EXPECT_EQ(probe_meta("ffprobe", clip).w, 320);
}

TEST(ProbeCache, DamagedFileIsMovedAsideOnceAndRebuilt) {
    const FreshCache fresh;
    const QString& cache = fresh.dir;
    QByteArray noise(4096, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    cwtest::write_file(cache + "/probe-cache.sqlite", noise);

    const QString dir = cwtest::new_temp_dir("damaged");
    const QString clip = cwtest::copy_clip(dir + "/a.mp4");
    register_clip_path(clip, clip);
    set_probe_cache_enabled(false);
    const MediaMeta real = probe_meta("ffprobe", clip);
    set_probe_cache_enabled(true);

    EXPECT_EQ(probe_meta("ffprobe", clip), real);
    const QStringList warnings = take_probe_cache_warnings();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("[警告] 探测缓存已损坏，已移到 "))
        << warnings[0].toStdString();
    const QStringList aside = QDir(cache).entryList({"probe-cache.sqlite.damaged-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile moved(cache + "/" + aside[0]);
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), noise);
    // The new cache works.
    EXPECT_EQ(stored_rows(cache), 1);
    EXPECT_EQ(probe_meta("ffprobe", clip), real);
    EXPECT_TRUE(take_probe_cache_warnings().isEmpty());
}

TEST(ProbeCache, AnUnusableFolderMeansProbingWithoutTheCache) {
    const QString dir = cwtest::new_temp_dir("nocache");
    cwtest::write_file(dir + "/file", "x");
    const FreshCache unusable(dir + "/file/sub");
    const QString clip = cwtest::copy_clip(dir + "/a.mp4");
    register_clip_path(clip, clip);
    EXPECT_TRUE(probe_meta("ffprobe", clip).duration);
    const QStringList warnings = take_probe_cache_warnings();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("[警告] ")) << warnings[0].toStdString();
}
