/*
 * Keeps one small JPEG per video in a folder and makes the absent ones with ffmpeg on a worker
 * thread. request() answers at once from the folder or queues a job; work() takes jobs one at a
 * time, has make() produce the file, calls trim() and posts ready() to the object's own thread.
 * Both sides share jobs_, pending_, made_ and quit_ and touch them under mu_, while stop_ reaches
 * a running ffmpeg without that lock.
 */
#include "ui/thumbnails.h"

#include "base/paths.h"
#include "media/child_process.h"
#include "media/tools.h"
#include "ui/settings_store.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>

#include <algorithm>

namespace cw {

ThumbnailCache::ThumbnailCache(QString dir, int max_files, QObject* parent)
    : QObject(parent),
      dir_(std::move(dir)),
      max_files_(max_files),
      stop_(std::make_shared<StopEvent>()) {
    // With no folder there is no thread either; request() returns before queueing in that case, so
    // no job waits for a worker that does not exist.
    if (!dir_.isEmpty())
        worker_ = std::thread([this] { work(); });
}

ThumbnailCache::~ThumbnailCache() {
    {
        // Setting quit_ under the lock keeps the worker from missing it between testing its wait
        // condition and falling asleep.
        std::lock_guard lock(mu_);
        quit_ = true;
        jobs_.clear();
    }
    // A picture being made is abandoned with its ffmpeg.
    stop_->end_now();
    wake_.notify_all();
    // The join must end before the members go, since work() uses them; joinable() is false when no
    // thread was started.
    if (worker_.joinable())
        worker_.join();
}

QString ThumbnailCache::default_dir() {
    return app_data_path(QStringLiteral("thumbnails"));
}

QString ThumbnailCache::picture_path(const QString& video) const {
    const QFileInfo info(video);
    const QByteArray key = (info.absoluteFilePath() + u'|' + QString::number(info.size()) + u'|' +
                            QString::number(info.lastModified().toMSecsSinceEpoch()))
                               .toUtf8();
    // The name keeps 24 of the 40 hex digits of the SHA-1, which is 96 bits.
    const QString hex = QString::fromLatin1(
        QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(24));
    return join_path(dir_, hex + QStringLiteral(".jpg"));
}

std::optional<QString> ThumbnailCache::request(const QString& video, double mid_sec) {
    if (dir_.isEmpty() || !QFileInfo(video).isFile())
        return std::nullopt;
    const QString picture = picture_path(video);
    // An empty file counts as no picture, so the video is queued again.
    if (QFileInfo(picture).isFile() && QFileInfo(picture).size() > 0)
        return picture;
    std::lock_guard lock(mu_);
    // A video in hand or in the queue is matched by path alone, so a second request with another
    // mid_sec keeps the first one's time.
    if (pending_ == video)
        return std::nullopt;
    for (const auto& job : jobs_)
        if (job.first == video)
            return std::nullopt;
    jobs_.emplace_back(video, mid_sec);
    wake_.notify_one();
    return std::nullopt;
}

int ThumbnailCache::made() const {
    std::lock_guard lock(mu_);
    return made_;
}

void ThumbnailCache::work() {
    ChildTokenScope token(stop_);
    for (;;) {
        std::pair<QString, double> job;
        {
            std::unique_lock lock(mu_);
            wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
            if (quit_)
                return;
            job = jobs_.front();
            jobs_.pop_front();
            pending_ = job.first;
        }
        // The name is worked out again here, so a video that changed while it waited is stored
        // under its present size and time.
        const QString out = picture_path(job.first);
        const bool ok = make(job.first, job.second, out);
        {
            std::lock_guard lock(mu_);
            // Cleared after a failure too, so a later request() can queue the video again.
            pending_.reset();
            if (ok)
                ++made_;
        }
        if (!ok)
            continue;
        trim();
        QPointer<ThumbnailCache> self(this);
        // Queued delivery makes the signal leave from the object's thread, not from this one.
        QMetaObject::invokeMethod(
            this,
            [self, video = job.first, out] {
                if (self)
                    emit self->ready(video, out);
            },
            Qt::QueuedConnection);
    }
}

bool ThumbnailCache::make(const QString& video, double mid_sec, const QString& out) const {
    if (!QDir().mkpath(dir_))
        return false;
    // Written beside the picture and renamed once whole.
    const QString part = out + QStringLiteral(".part.jpg");
    // For mid_sec 12.5 the tries are "12.500" and then "0.000"; a middle of zero or less gives one
    // try, as the loop stops after 0.0.
    for (const double at : {std::max(0.0, mid_sec), 0.0}) {
        ChildProcess child(stop_);
        child.set_command(
            which_ff(QStringLiteral("ffmpeg.exe")),
            {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
             QStringLiteral("-y"), QStringLiteral("-ss"), QString::number(at, 'f', 3),
             QStringLiteral("-i"), video, QStringLiteral("-frames:v"), QStringLiteral("1"),
             QStringLiteral("-vf"), QStringLiteral("scale=160:-2"), QStringLiteral("-q:v"),
             QStringLiteral("5"), part});
        child.set_merged_output(true);
        if (!child.start())
            return false;
        child.wait_for_finished(-1);
        // A seek past the end can exit with 0 and no frame, hence the size test.
        if (child.exit_code() == 0 && QFileInfo(part).size() > 0) {
            // QFile::rename() does not replace an existing file.
            QFile::remove(out);
            return QFile::rename(part, out);
        }
        QFile::remove(part);
        if (at == 0.0 || child.cancelled())
            break;
    }
    return false;
}

void ThumbnailCache::trim() const {
    QFileInfoList pictures =
        QDir(dir_).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Time);
    // Newest first: what is past the limit is the oldest.
    for (qsizetype i = max_files_; i < pictures.size(); ++i)
        QFile::remove(pictures[i].absoluteFilePath());
}

}  // namespace cw
