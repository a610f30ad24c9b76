#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <thread>

namespace cwtest {

QString ClipRecipe::key() const {
    QString key = QStringLiteral("%1x%2_%3_%4_%5_%6_%7")
                      .arg(w)
                      .arg(h)
                      .arg(QString(rate).replace(u'/', u'-'))
                      .arg(seconds)
                      .arg(audio ? 1 : 0)
                      .arg(rotate)
                      .arg(audio_start);
    // Names of clips made before these fields existed stay as they were.
    if (picture != QLatin1String("testsrc2"))
        key += u'_' + picture;
    if (sound_db != 0.0)
        key += QStringLiteral("_%1dB").arg(std::isinf(sound_db) ? QStringLiteral("silent")
                                                                : QString::number(sound_db));
    return key;
}

QString scratch_dir() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/clipweave-test-XXXXXX"));
    // A test executable started by hand still keeps the user's probe cache
    // untouched (CTest sets its own folder).
    static const bool cache_dir_set = [] {
        if (qEnvironmentVariableIsEmpty("CLIPWEAVE_CACHE_DIR"))
            qputenv("CLIPWEAVE_CACHE_DIR", (dir.path() + QStringLiteral("/probe-cache")).toUtf8());
        return true;
    }();
    (void)cache_dir_set;
    return dir.path();
}

QString new_temp_dir(const QString& hint) {
    static std::mutex m;
    static int counter = 0;
    std::lock_guard lock(m);
    const QString path = scratch_dir() + QStringLiteral("/%1_%2").arg(hint).arg(++counter);
    QDir().mkpath(path);
    return path;
}

int run(const QString& program, const QStringList& args, QString* output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(30000))
        return -1;
    p.waitForFinished(-1);
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TinyFileSystem::TinyFileSystem(int kib) : path_(new_temp_dir(QStringLiteral("tinyfs"))) {
#ifdef Q_OS_LINUX
    QString out;
    mounted_ =
        run(QStringLiteral("mount"),
            {"-t", "tmpfs", "-o", QStringLiteral("size=%1k").arg(kib), "tmpfs", path_}, &out) == 0;
#else
    (void)kib;
#endif
}

TinyFileSystem::~TinyFileSystem() {
    if (mounted_)
        run(QStringLiteral("umount"), {"-l", path_});
}

void TinyFileSystem::fill() {
    QFile f(path_ + QStringLiteral("/filler"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    const QByteArray block(4096, 'x');
    while (f.write(block) == block.size()) {
    }
    // The last few bytes of a block that did not fit.
    while (f.write("x", 1) == 1) {
    }
}

namespace {

// The folder of shared fixtures made by this ffmpeg: another ffmpeg may make
// other files from the same arguments.
QString fixture_cache_dir() {
    static const QString dir = [] {
        QString root = qEnvironmentVariable("CLIPWEAVE_FIXTURE_CACHE");
        if (root.isEmpty())
            root = scratch_dir() + QStringLiteral("/fixtures");
        const QFileInfo tool(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")));
        const QString d = root + QStringLiteral("/ffmpeg-%1-%2")
                                     .arg(tool.size())
                                     .arg(tool.lastModified().toSecsSinceEpoch());
        QDir().mkpath(d);
        return d;
    }();
    return dir;
}

}  // namespace

int make_fixture(const QStringList& args, QString* output) {
    if (args.isEmpty())
        return -1;
    const QString path = args.last();
    QStringList sources = args;
    sources.removeLast();
    const QString suffix = QFileInfo(path).completeSuffix();
    const QString name = QString::fromLatin1(QCryptographicHash::hash(sources.join(u'\n').toUtf8(),
                                                                      QCryptographicHash::Sha1)
                                                 .toHex()
                                                 .left(24)) +
                         u'.' + suffix;
    const QString cached = fixture_cache_dir() + u'/' + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!QFileInfo::exists(cached)) {
        // Made under a name of this process's own and renamed when whole, so
        // a test program running beside this one never copies half a file.
        static std::atomic<int> counter{0};
        const QString part = fixture_cache_dir() + QStringLiteral("/part-%1-%2-%3")
                                                       .arg(QCoreApplication::applicationPid())
                                                       .arg(++counter)
                                                       .arg(name);
        const int rc = run(QStringLiteral("ffmpeg"), sources + QStringList{part}, output);
        if (rc != 0) {
            QFile::remove(part);
            return rc;
        }
        // Another program may have made it meanwhile; theirs is as good.
        if (!QFile::rename(part, cached))
            QFile::remove(part);
    }
    QFile::remove(path);
    return QFile::copy(cached, path) ? 0 : -1;
}

QString make_clip(const QString& path, const ClipRecipe& clip) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString secs = QString::number(clip.seconds, 'f', 3);
    QStringList args{"-y",
                     "-hide_banner",
                     "-loglevel",
                     "error",
                     "-f",
                     "lavfi",
                     "-i",
                     QStringLiteral("%5=size=%1x%2:rate=%3:duration=%4")
                         .arg(clip.w)
                         .arg(clip.h)
                         .arg(clip.rate, secs, clip.picture)};
    if (clip.audio) {
        if (clip.audio_start > 0.0)
            args << "-itsoffset" << QString::number(clip.audio_start, 'f', 3);
        args << "-f"
             << "lavfi"
             << "-i"
             << QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1")
                    .arg(QString::number(clip.seconds - clip.audio_start, 'f', 3));
        if (std::isinf(clip.sound_db))
            args << "-af"
                 << "volume=0";
        else if (clip.sound_db != 0.0)
            args << "-af" << QStringLiteral("volume=%1dB").arg(clip.sound_db);
    }
    args << "-c:v"
         << "libx264"
         << "-preset"
         << "ultrafast"
         << "-pix_fmt"
         << "yuv420p";
    if (clip.audio)
        args << "-c:a"
             << "aac"
             << "-b:a"
             << "64k";
    // This ffmpeg writes rotation metadata (a display matrix) only when it
    // copies the stream, so a rotated clip is encoded first and then remuxed.
    const QString encoded = clip.rotate != 0 ? path + QStringLiteral(".plain.mp4") : path;
    args << "-shortest" << encoded;
    QString out;
    int rc = make_fixture(args, &out);
    if (rc == 0 && clip.rotate != 0) {
        rc = run("ffmpeg",
                 {"-y", "-hide_banner", "-loglevel", "error", "-i", encoded, "-c", "copy",
                  "-metadata:s:v:0", QStringLiteral("rotate=%1").arg(clip.rotate), path},
                 &out);
        QFile::remove(encoded);
    }
    EXPECT_EQ(rc, 0) << "ffmpeg could not make fixture " << path.toStdString() << ": "
                     << out.toStdString();
    return path;
}

QString copy_clip(const QString& path, const ClipRecipe& clip) {
    static std::mutex m;
    static std::map<QString, QString> cache;
    QString cached;
    {
        std::lock_guard lock(m);
        auto it = cache.find(clip.key());
        if (it == cache.end()) {
            const QString cpath = scratch_dir() + "/cache/" + clip.key() + ".mp4";
            make_clip(cpath, clip);
            it = cache.emplace(clip.key(), cpath).first;
        }
        cached = it->second;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(cached, path)) << path.toStdString();
    return path;
}

QString make_audio(const QString& path, double seconds) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QStringList args{"-y",
                     "-hide_banner",
                     "-loglevel",
                     "error",
                     "-f",
                     "lavfi",
                     "-i",
                     QStringLiteral("sine=frequency=330:sample_rate=44100:duration=%1")
                         .arg(QString::number(seconds, 'f', 3))};
    const QString lower = path.toLower();
    if (lower.endsWith(".m4a") || lower.endsWith(".aac"))
        args << "-c:a"
             << "aac";
    args << path;
    QString out;
    const int rc = make_fixture(args, &out);
    EXPECT_EQ(rc, 0) << out.toStdString();
    return path;
}

void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

static std::optional<double> num(const QJsonValue& v) {
    bool ok = false;
    const double d = v.toString().toDouble(&ok);
    if (ok)
        return d;
    return std::nullopt;
}

Probe probe(const QString& path) {
    Probe p;
    QProcess proc;
    proc.start("ffprobe", {"-v", "error", "-count_frames", "-print_format", "json", "-show_streams",
                           "-show_format", path});
    proc.waitForFinished(-1);
    const QJsonObject root = QJsonDocument::fromJson(proc.readAllStandardOutput()).object();
    p.format_duration = num(root.value("format").toObject().value("duration"));
    for (const QJsonValue& sv : root.value("streams").toArray()) {
        const QJsonObject s = sv.toObject();
        const QString type = s.value("codec_type").toString();
        if (type == "video") {
            if (++p.video_streams == 1) {
                p.width = s.value("width").toInt();
                p.height = s.value("height").toInt();
                p.r_frame_rate = s.value("r_frame_rate").toString();
                p.avg_frame_rate = s.value("avg_frame_rate").toString();
                p.video_duration = num(s.value("duration"));
                p.nb_frames = s.value("nb_read_frames").toString().toInt();
            }
        } else if (type == "audio") {
            if (++p.audio_streams == 1)
                p.audio_duration = num(s.value("duration"));
        }
    }
    return p;
}

namespace {

// Calls `visit(pid, name, ppid, pgrp)` for every live (not zombie) process,
// from /proc; on systems without it, for none.
void each_live_process(
    const std::function<void(const QString&, const QString&, qint64, qint64)>& visit) {
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid pgrp ...": comm may hold spaces, so split
        // after its closing parenthesis.
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        if (rest.size() > 2 && rest[0] != "Z")
            visit(pid, QString::fromUtf8(text.mid(open + 1, close - open - 1)),
                  rest[1].toLongLong(), rest[2].toLongLong());
    }
}

}  // namespace

QStringList live_group_members(qint64 pgid) {
    QStringList out;
    each_live_process([&](const QString& pid, const QString&, qint64, qint64 pgrp) {
        if (pgrp == pgid)
            out << pid;
    });
    return out;
}

QStringList live_child_names() {
    QStringList out;
    const qint64 self = QCoreApplication::applicationPid();
    each_live_process([&](const QString&, const QString& name, qint64 ppid, qint64) {
        if (ppid == self)
            out << name;
    });
    return out;
}

QStringList left_running(qint64 pgid) {
    // A killed process may live on for a moment while the system ends it;
    // one that was never ended stays, and the cap only keeps this from hanging.
    QStringList left = live_group_members(pgid);
    for (int i = 0; i < 250 && !left.isEmpty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = live_group_members(pgid);
    }
    return left;
}

double average_psnr(const QString& a, const QString& b) {
    QString text;
    run("ffmpeg", {"-hide_banner", "-i", a, "-i", b, "-lavfi", "[0:v][1:v]psnr", "-f", "null", "-"},
        &text);
    const auto m = QRegularExpression(QStringLiteral("PSNR .* average:([0-9.inf]+)")).match(text);
    if (!m.hasMatch())
        return 0.0;
    return m.captured(1) == QLatin1String("inf") ? std::numeric_limits<double>::infinity()
                                                 : m.captured(1).toDouble();
}

double mean_volume_db(const QString& file, double start, double seconds) {
    QString text;
    run("ffmpeg",
        {"-hide_banner", "-ss", QString::number(start), "-t", QString::number(seconds), "-i", file,
         "-vn", "-af", "volumedetect", "-f", "null", "-"},
        &text);
    const auto m = QRegularExpression(QStringLiteral("mean_volume: (-?[0-9.]+) dB")).match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : -std::numeric_limits<double>::infinity();
}

std::function<void(const QString&)> LogCapture::fn() {
    return [this](const QString& line) {
        std::lock_guard lock(mutex_);
        lines_ << line;
    };
}

QStringList LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::contains(const QString& line) const {
    return lines().contains(line);
}

QStringList LogCapture::starting_with(const QString& prefix) const {
    QStringList out;
    for (const QString& l : lines())
        if (l.startsWith(prefix))
            out << l;
    return out;
}

}  // namespace cwtest
