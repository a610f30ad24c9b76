#pragma once

// The reuse strategy's store of normalised clips. A piece is a clip's whole
// picture encoded once to an output's size, rate and encoder settings; every
// later output of that shape joins it by stream copy. Pieces are keyed by
// the clip's identity (its file's path, size, time, inode and digest) and
// everything that shapes the encoded picture, so a changed clip or another
// setting never gets an old piece.
//
// A piece is written under a temporary name of its process and renamed to
// its key when complete, so a kill leaves nothing under a cache name and two
// programs filling one cache at once each see whole pieces only. Used pieces
// are touched; past the size limit the least recently used are removed.

#include "base/callbacks.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace cw {

inline constexpr double kDefaultReuseCacheGb = 20.0;

// The cache's folder: "reuse-cache" beside the probe cache (in
// CLIPWEAVE_CACHE_DIR when that is set).
QString default_reuse_cache_dir();

// A piece's key: 40 hexadecimal digits of the SHA-1 of the clip's identity
// and the encode's own text (its command without the input and output).
QString piece_key(const QString& clip_identity, const QStringList& encode_shape);

// Whether an MP4 file is whole as far as its layout tells: it starts with
// its "ftyp" box, holds "moov" and "mdat", and its top-level boxes fill it
// exactly. A file cut short or written over from its start is not. Read
// from the file's box headers alone, so checking a piece costs no process.
bool mp4_boxes_whole(const QString& path);

class SegmentCache {
  public:
    SegmentCache(QString dir, std::int64_t max_bytes, LogFn log);

    const QString& dir() const { return dir_; }

    // The piece's final name.
    QString piece_path(const QString& key) const;
    // A temporary name for the piece being made by this process; nothing
    // lies there yet. An encode split into parts may add "-{n}" before the
    // extension.
    QString temp_path(const QString& key) const;

    // The piece of `key` when it is there and whole; a damaged one is
    // removed with one "[警告]" line so that it is made again. A piece
    // found is touched (it was just used).
    std::optional<QString> find(const QString& key) const;

    // Puts a finished temporary piece under its key; another process that
    // put the same piece there meanwhile is as good. False when it could
    // not be put there (the temporary file is removed).
    bool commit(const QString& temp, const QString& key) const;

    // Removes the least recently used pieces until the cache holds at most
    // its limit, and temporary pieces whose process is gone. Returns the
    // number of pieces removed.
    int trim() const;

  private:
    QString dir_;
    std::int64_t max_bytes_;
    LogFn log_;
};

// Threads of this program that want the same piece take turns: outputs
// made side by side (--jobs) then encode it once, and the later ones find
// it in the cache. Held while the piece is looked up and made.
class PieceTurn {
  public:
    explicit PieceTurn(QString key);
    ~PieceTurn();
    PieceTurn(const PieceTurn&) = delete;
    PieceTurn& operator=(const PieceTurn&) = delete;

  private:
    QString key_;
};

// Removes every piece and temporary piece of the cache in `dir` (and
// nothing else there); the number of files removed.
int clear_reuse_cache(const QString& dir);

// Bytes of a size limit given in GB (10^9 bytes).
std::int64_t reuse_cache_bytes(double gb);

}  // namespace cw
