// The reuse strategy against the real ffmpeg on tiny stamped clips: outputs
// hold the same frames as the single pass makes of the same plans, whole
// clips come from the cache from the second output on, and the cache copes
// with changed clips, damaged pieces, its size limit and a killed run.
#include "render/reuse.h"
#include "media/probe_cache.h"
#include "render/segment_cache.h"
#include "render/single_pass.h"
#include "render_rig.h"
#include "support/fixtures.h"
#include "support/stamped_media.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#ifdef Q_OS_LINUX
#include <signal.h>
#endif

using namespace cw;
using cwtest::Stamp;
using cwtest::StampedClip;

namespace {

// Fine enough for the stamps to be read back.
struct ReuseRig : cwtest::RenderRig {
    explicit ReuseRig(const QString& cache) : RenderRig(QStringLiteral("out"), 12) {
        ctx.reuse_cache_dir = cache;
    }
    ReuseResult render(const Plan& plan, bool crossfade = false) {
        return reuse_render(ctx, plan, out(), {}, crossfade);
    }
};

// Stamped clips of 30 frames, made once per test process; `id` stamps them.
QString clip(int id) {
    static std::mutex m;
    static std::map<int, QString> made;
    static const QString dir = cwtest::new_temp_dir(QStringLiteral("reuse-clips"));
    std::lock_guard lock(m);
    if (const auto it = made.find(id); it != made.end())
        return it->second;
    StampedClip c;
    c.id = id;
    const QString path =
        cwtest::make_stamped_clip(QStringLiteral("%1/clip_%2.mp4").arg(dir).arg(id), c);
    // As a run registers its library: the renders after the first find the
    // clip's probes in the probe cache.
    register_clip_path(path, path);
    return made[id] = path;
}

// A private copy of clip `id` at `path`, for a test that changes it.
QString own_copy(int id, const QString& path) {
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(clip(id), path));
    register_clip_path(path, path);
    return path;
}

QStringList pieces_in(const QString& cache) {
    return QDir(cache).entryList({QStringLiteral("*.mp4")}, QDir::Files | QDir::Hidden, QDir::Name);
}

QStringList finished_pieces(const QString& cache) {
    static const QRegularExpression name(QStringLiteral(R"(^[0-9a-f]{40}\.mp4$)"));
    QStringList out;
    for (const QString& f : pieces_in(cache))
        if (name.match(f).hasMatch())
            out << f;
    return out;
}

std::vector<Stamp> stamps_of(const std::vector<std::pair<int, int>>& spans) {
    std::vector<Stamp> out;
    for (const auto& [id, frames] : spans)
        for (int f = 0; f < frames; ++f)
            out.push_back({id, f});
    return out;
}

QString copied_line(int pieces, const char* seconds) {
    return QStringLiteral("[复用] 复制 %1 段，编码 %2s").arg(pieces).arg(QLatin1String(seconds));
}

}  // namespace

TEST(Reuse, OutputsMatchTheSinglePassAndWholeClipsAreEncodedOnce) {
    const QString cache = cwtest::new_temp_dir(QStringLiteral("cache"));
    // Two outputs of the same three clips in other orders, each ending on a
    // cut of the third.
    const Plan first{
        {clip(1), true, std::nullopt}, {clip(2), true, std::nullopt}, {clip(3), false, 0.5}};
    const Plan second{
        {clip(2), true, std::nullopt}, {clip(1), true, std::nullopt}, {clip(3), false, 0.4}};
    ReuseRig rig(cache);
    ASSERT_EQ(rig.render(first).outcome, ReuseOutcome::done)
        << rig.log.lines().join('\n').toStdString();
    EXPECT_TRUE(rig.log.contains(copied_line(0, "2.50")));
    EXPECT_EQ(finished_pieces(cache).size(), 3);  // the cut is kept too

    ReuseRig again(cache);
    ASSERT_EQ(again.render(second).outcome, ReuseOutcome::done);
    EXPECT_TRUE(again.log.contains(copied_line(2, "0.40")));
    // Only the cut was encoded.
    EXPECT_EQ(again.log.starting_with(QStringLiteral("[重编码] ")), QStringList{});
    EXPECT_EQ(again.log.starting_with(QStringLiteral("[重编码-裁剪] ")).size(), 1);

    const auto expected = stamps_of({{2, 30}, {1, 30}, {3, 12}});
    EXPECT_EQ(cwtest::read_stamps(again.out()), expected)
        << cwtest::stamps_text(cwtest::read_stamps(again.out()));
    cwtest::RenderRig single(QStringLiteral("single"), 12);
    ASSERT_EQ(single_pass_render(single.ctx, second, single.out(), {}, false).outcome,
              SinglePassOutcome::done);
    EXPECT_EQ(cwtest::read_stamps(single.out()), expected);
    const cwtest::Probe r = cwtest::probe(again.out());
    const cwtest::Probe s = cwtest::probe(single.out());
    EXPECT_EQ(r.nb_frames, s.nb_frames);
    EXPECT_EQ(r.avg_frame_rate, "30/1");
    ASSERT_TRUE(r.video_duration && r.audio_duration && s.video_duration);
    EXPECT_NEAR(*r.video_duration, *s.video_duration, 1e-3);
    EXPECT_NEAR(*r.audio_duration, *r.video_duration, 1024.0 / 48000.0);
    // Both are one encode from the sources, at the same quality.
    EXPECT_GT(cwtest::average_psnr(again.out(), single.out()), 35.0);
    EXPECT_EQ(again.files(), QStringList{"output_001.mp4"});

    // An output that ends on a cut made before encodes nothing at all.
    ReuseRig third(cache);
    ASSERT_EQ(third.render(first).outcome, ReuseOutcome::done);
    EXPECT_TRUE(third.log.contains(copied_line(3, "0.00")));
    EXPECT_EQ(cwtest::read_stamps(third.out()), stamps_of({{1, 30}, {2, 30}, {3, 15}}));
}

TEST(Reuse, WithCrossfadesOnlyTheTransitionsAreEncodedAgain) {
    // A "%" in the cache's folder is no pattern of ffmpeg's.
    const QString cache = cwtest::new_temp_dir(QStringLiteral("cache 100%"));
    const Plan first{{clip(1), true, std::nullopt},
                     {clip(2), true, std::nullopt},
                     {clip(3), true, std::nullopt}};
    const Plan second{
        {clip(2), true, std::nullopt}, {clip(1), true, std::nullopt}, {clip(3), false, 0.5}};
    // With B-frames, whose decode times start below zero: the parts must
    // still follow one another without a gap.
    ReuseRig rig(cache);
    rig.ctx.preset = QStringLiteral("superfast");
    ASSERT_EQ(rig.render(first, true).outcome, ReuseOutcome::done)
        << rig.log.lines().join('\n').toStdString();
    // Three clips encoded, and the two transitions of 0.3 s: 9 frames each.
    EXPECT_TRUE(rig.log.contains(copied_line(0, "3.60")))
        << rig.log.lines().join('\n').toStdString();

    ReuseRig again(cache);
    again.ctx.preset = QStringLiteral("superfast");
    ASSERT_EQ(again.render(second, true).outcome, ReuseOutcome::done);
    // The first transition, and the second with the rest of the cut.
    EXPECT_TRUE(again.log.contains(copied_line(2, "0.80")))
        << again.log.lines().join('\n').toStdString();
    EXPECT_EQ(again.log.starting_with(QStringLiteral("[重编码] ")), QStringList{});

    cwtest::RenderRig single(QStringLiteral("single"), 12);
    ASSERT_EQ(single_pass_render(single.ctx, second, single.out(), {}, true).outcome,
              SinglePassOutcome::done);
    const cwtest::Probe r = cwtest::probe(again.out());
    EXPECT_EQ(r.nb_frames, cwtest::probe(single.out()).nb_frames);
    EXPECT_EQ(r.nb_frames, 30 + 30 + 15 - 2 * 9);
    EXPECT_EQ(r.avg_frame_rate, "30/1");
    ASSERT_TRUE(r.video_duration && r.audio_duration);
    EXPECT_NEAR(*r.video_duration, 57 / 30.0, 1e-3);
    EXPECT_NEAR(*r.audio_duration, *r.video_duration, 1024.0 / 48000.0);
    // Outside the transitions every frame is its clip's own.
    const std::vector<Stamp> got = cwtest::read_stamps(again.out());
    const std::vector<Stamp> want = stamps_of({{2, 30}, {1, 30}, {3, 15}});
    ASSERT_EQ(got.size(), 57u);
    const auto source_of = [](std::size_t frame) {
        // Output frame -> index into the clips laid end to end, the overlaps
        // of 9 frames each standing for the incoming clip's frames.
        return frame < 21 ? frame : frame < 42 ? frame + 9 : frame + 18;
    };
    for (std::size_t j : {0u, 20u, 30u, 41u, 51u, 56u})
        EXPECT_EQ(got[j], want[source_of(j)]) << "frame " << j << ": " << cwtest::stamps_text(got);
    EXPECT_GT(cwtest::average_psnr(again.out(), single.out()), 30.0);
}

TEST(Reuse, TwoRendersFillingOneCacheAtOnceEachGetWholePieces) {
    const QString cache = cwtest::new_temp_dir(QStringLiteral("cache"));
    const Plan plan{{clip(1), true, std::nullopt}, {clip(2), true, std::nullopt}};
    ReuseRig one(cache);
    ReuseRig two(cache);
    ReuseResult second;
    std::thread other([&] { second = two.render(plan); });
    const ReuseResult first = one.render(plan);
    other.join();
    EXPECT_EQ(first.outcome, ReuseOutcome::done);
    EXPECT_EQ(second.outcome, ReuseOutcome::done);
    // Each clip was encoded once: the other render copied it.
    EXPECT_EQ(first.pieces_copied + second.pieces_copied, 2);
    for (ReuseRig* rig : {&one, &two})
        EXPECT_EQ(cwtest::read_stamps(rig->out()), stamps_of({{1, 30}, {2, 30}}));
    EXPECT_EQ(pieces_in(cache).size(), 2);
}

TEST(Reuse, AChangedClipOrADamagedPieceIsEncodedAgain) {
    const QString cache = cwtest::new_temp_dir(QStringLiteral("cache"));
    const QString src = cwtest::new_temp_dir(QStringLiteral("src"));
    const QString a = own_copy(1, src + "/a.mp4");
    const Plan plan{{a, true, std::nullopt}, {clip(2), true, std::nullopt}};
    {
        ReuseRig rig(cache);
        ASSERT_EQ(rig.render(plan).outcome, ReuseOutcome::done);
    }
    const QStringList before = finished_pieces(cache);
    ASSERT_EQ(before.size(), 2);

    // Another clip under the same name: its old piece is not used.
    own_copy(4, a);
    {
        ReuseRig rig(cache);
        ASSERT_EQ(rig.render(plan).outcome, ReuseOutcome::done);
        EXPECT_TRUE(rig.log.contains(copied_line(1, "1.00")));
        EXPECT_EQ(cwtest::read_stamps(rig.out()), stamps_of({{4, 30}, {2, 30}}));
        EXPECT_TRUE(rig.log.starting_with(QStringLiteral("[警告]")).isEmpty());
    }

    // A piece cut short (a disk that filled, a copy that broke off) is made
    // again, with one warning; a piece that was overwritten with something
    // else entirely too.
    for (const QByteArray& damage : {QByteArray("half"), QByteArray("junk")}) {
        SCOPED_TRACE(damage.toStdString());
        for (const QString& name : finished_pieces(cache)) {
            QFile f(cache + "/" + name);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            if (damage == "half") {
                ASSERT_TRUE(f.resize(f.size() / 2));
            } else {
                f.seek(0);
                f.write(QByteArray(4096, 'x'));
            }
        }
        ReuseRig rig(cache);
        ASSERT_EQ(rig.render(plan).outcome, ReuseOutcome::done);
        const QStringList warnings = rig.log.starting_with(QStringLiteral("[警告]"));
        EXPECT_EQ(warnings.size(), 2) << warnings.join('\n').toStdString();
        for (const QString& w : warnings)
            EXPECT_TRUE(w.startsWith(QStringLiteral("[警告] 复用缓存中的片段已损坏，重新生成：")))
                << w.toStdString();
        EXPECT_TRUE(rig.log.contains(copied_line(0, "2.00")));
        EXPECT_EQ(cwtest::read_stamps(rig.out()), stamps_of({{4, 30}, {2, 30}}));
    }
}

TEST(Reuse, TheLeastRecentlyUsedPiecesGoBeyondTheLimit) {
    const QString cache = cwtest::new_temp_dir(QStringLiteral("cache"));
    const auto piece_of = [&](int id) {
        const QStringList before = finished_pieces(cache);
        ReuseRig rig(cache);
        EXPECT_EQ(rig.render({{clip(id), true, std::nullopt}}).outcome, ReuseOutcome::done);
        for (const QString& p : finished_pieces(cache))
            if (!before.contains(p))
                return cache + "/" + p;
        return QString();
    };
    const QString one = piece_of(1);
    const QString two = piece_of(2);
    ASSERT_FALSE(one.isEmpty() || two.isEmpty());
    // A third clip exactly like the second (a copy, so the same size of
    // piece), used after them both.
    const QString one_more = own_copy(2, cwtest::new_temp_dir(QStringLiteral("src")) + "/copy.mp4");
    // Clip 2 was used an hour ago, clip 1 two hours ago.
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(one.toStdString(), now - std::chrono::hours(2));
    std::filesystem::last_write_time(two.toStdString(), now - std::chrono::hours(1));

    // Room for two of the three: the one used longest ago goes.
    ReuseRig rig(cache);
    rig.ctx.reuse_cache_max_bytes = 2 * QFileInfo(two).size();
    ASSERT_EQ(rig.render({{one_more, true, std::nullopt}}).outcome, ReuseOutcome::done);
    EXPECT_FALSE(QFileInfo::exists(one));
    EXPECT_TRUE(QFileInfo::exists(two));

    // A limit smaller than one output's own pieces still leaves that output
    // whole: they go from the cache once it is joined.
    ReuseRig tiny(cache);
    tiny.ctx.reuse_cache_max_bytes = 0;
    ASSERT_EQ(tiny.render({{clip(1), true, std::nullopt}, {clip(2), true, std::nullopt}}).outcome,
              ReuseOutcome::done);
    EXPECT_EQ(cwtest::read_stamps(tiny.out()), stamps_of({{1, 30}, {2, 30}}));
    EXPECT_EQ(finished_pieces(cache), QStringList{});

    EXPECT_EQ(clear_reuse_cache(cache), 0);
    piece_of(1);
    cwtest::write_file(cache + "/notes.txt", "the user's own");
    EXPECT_EQ(clear_reuse_cache(cache), 1);
    EXPECT_EQ(pieces_in(cache), QStringList{});
    EXPECT_TRUE(QFileInfo::exists(cache + "/notes.txt"));
}

#ifdef Q_OS_LINUX
// A run killed while a piece is being made leaves nothing under a cache
// name; the next run clears up after it and makes the piece, and a third
// run (another process) finds every whole clip in the cache.
TEST(Reuse, AKilledRunLeavesNoPieceUnderACacheName) {
    const QString cli = qEnvironmentVariable("CLIPWEAVE_CLI");
    if (cli.isEmpty())
        GTEST_SKIP() << "CLIPWEAVE_CLI is not set";
    const QString root = cwtest::new_temp_dir(QStringLiteral("killed"));
    // Two folders, so that an output is a clip of each.
    const QString lib = root + "/clips_a";
    const QString lib_b = root + "/clips_b";
    QDir().mkpath(lib);
    QDir().mkpath(lib_b);
    QFile::copy(clip(1), lib + "/a.mp4");
    QFile::copy(clip(2), lib_b + "/b.mp4");
    const QString cache_root = root + "/cache";
    const QString cache = cache_root + "/reuse-cache";
    // The real ffmpeg, which then hangs after making a piece: the run is
    // killed with the piece whole but not yet put under its name.
    const QString bin = root + "/bin";
    QDir().mkpath(bin);
    const QString real = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    cwtest::write_file(bin + "/ffmpeg",
                       ("#!/bin/sh\n\"" + real +
                        "\" \"$@\"; rc=$?\n"
                        "case \"$*\" in *.part-*) exec sleep 600;; esac\nexit $rc\n")
                           .toUtf8());
    QFile::setPermissions(bin + "/ffmpeg", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CLIPWEAVE_CACHE_DIR"), cache_root);
    const QStringList args{lib,     lib_b,      "--out",     root + "/out",    "--strategy",
                           "reuse", "--preset", "ultrafast", "--output-count", "1"};
    {
        QProcessEnvironment hanging = env;
        hanging.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));
        QProcess p;
        p.setProcessEnvironment(hanging);
        p.start(cli, args);
        ASSERT_TRUE(p.waitForStarted(30000));
        const auto temps = [&] {
            return QDir(cache).entryList({QStringLiteral("*.part-*.mp4")}, QDir::Files);
        };
        QDeadlineTimer give_up(120000);
        while (temps().isEmpty() && p.state() == QProcess::Running && !give_up.hasExpired())
            p.waitForFinished(50);
        ASSERT_EQ(temps().size(), 1) << p.readAll().toStdString();
        ASSERT_EQ(::kill(pid_t(p.processId()), SIGKILL), 0);
        p.waitForFinished(-1);
        EXPECT_EQ(finished_pieces(cache), QStringList{});
    }
    const auto run = [&] {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(cli, args);
        EXPECT_TRUE(p.waitForStarted(30000));
        p.waitForFinished(-1);
        EXPECT_EQ(p.exitCode(), 0);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    const QString second = run();
    EXPECT_TRUE(second.contains(copied_line(0, "2.00"))) << second.toStdString();
    EXPECT_EQ(pieces_in(cache).size(), 2);  // the killed run's temporary piece is gone
    const QString third = run();
    EXPECT_TRUE(third.contains(copied_line(2, "0.00"))) << third.toStdString();

    QProcess clear;
    clear.setProcessEnvironment(env);
    clear.start(cli, {"--reuse-cache-clear"});
    ASSERT_TRUE(clear.waitForFinished(60000));
    EXPECT_EQ(clear.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(clear.readAllStandardOutput())
                    .startsWith(QStringLiteral("[复用] 已清空复用缓存（删除 2 个文件）：")));
    EXPECT_EQ(pieces_in(cache), QStringList{});
}
#endif
