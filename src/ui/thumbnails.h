#pragma once

#include "base/stop_event.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace cw {

// Small pictures of videos (an output, a clip): one frame from the middle,
// made by one seek-and-decode of that frame (ffmpeg seeks before it opens
// the decoder, so the file is never decoded whole) on a thread beside the
// window, and kept as JPEG files in a cache folder. A picture is known by the
// video's path, size and time, so a changed file gets a new one; the folder
// keeps the newest `max_files` pictures.
class ThumbnailCache : public QObject {
    Q_OBJECT
  public:
    explicit ThumbnailCache(QString dir, int max_files = 500, QObject* parent = nullptr);
    ~ThumbnailCache() override;

    // "thumbnails" in the application's data folder (beside a settings file
    // named by CLIPWEAVE_SETTINGS); empty when the window keeps nothing.
    static QString default_dir();

    // The picture of `video` when it is cached; else it is made (once, with
    // the frame at `mid_sec`, or at the start for a clip too short for it)
    // and ready() follows.
    std::optional<QString> request(const QString& video, double mid_sec);
    // The picture's file for `video` as it is now, made or not.
    QString picture_path(const QString& video) const;
    // Pictures made by decoding so far.
    int made() const;
    const QString& dir() const { return dir_; }

  signals:
    void ready(const QString& video, const QString& picture);

  private:
    void work();
    bool make(const QString& video, double mid_sec, const QString& out) const;
    void trim() const;

    QString dir_;
    int max_files_;
    mutable std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::pair<QString, double>> jobs_;
    std::optional<QString> pending_;  // the video being made
    bool quit_ = false;
    int made_ = 0;
    StopEventPtr stop_;
    std::thread worker_;
};

}  // namespace cw
