#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace cw {

// A persistent store of ffprobe replies, so a library scanned once is not
// probed again while its clips stay unchanged. It lives in an SQLite file in
// the user's cache folder (or CLIPWEAVE_CACHE_DIR), shared by the window and
// the command-line tool. A reply is found again only for the same clip file
// (absolute path, size and modification time in nanoseconds) and the same
// ffprobe (path, size and modification time), so a changed clip or a new
// ffprobe is probed again. The replies are stored as the tool printed them
// and parsed afresh, so a cached value is what a fresh probe gives.
//
// The loudness of a clip is ffmpeg's reply, keyed the same way by the ffmpeg
// that measured it.
//
// Only files registered as clips are served: intermediate render files are
// rewritten under the same names and are always probed. The cache can never
// make a run fail: every error counts as a miss.
//
// Every thread uses its own connection (SQLite connections belong to the
// thread that opened them); the file runs in write-ahead logging mode with a
// busy timeout, so several threads and programs can use it at the same time.

// The cache is on unless turned off (the command line's --no-probe-cache).
void set_probe_cache_enabled(bool enabled);
bool probe_cache_enabled();

// The database file: CLIPWEAVE_CACHE_DIR when set, else the user's cache
// folder, joined with "probe-cache.sqlite".
QString probe_cache_file();

// `path` is what the tools get for a clip whose own file is `original` (they
// differ for a staged clip). The original's identity keys the cache, so a
// staging name reused by another clip never returns the wrong reply.
void register_clip_path(const QString& path, const QString& original);

// Opens the cache on this thread, checking the file once per program run and
// moving a damaged one aside. Optional: the first lookup opens it too.
void open_probe_cache();
// Closes this thread's connection (a worker thread calls it before it ends).
void close_probe_cache_on_this_thread();

// Warnings (each once) about a damaged cache moved aside or a cache that
// cannot be used; the caller logs them.
QStringList take_probe_cache_warnings();

// Loudness is ffmpeg's ebur128 summary, keyed by the ffmpeg that printed it.
enum class ProbeKind { Meta, StreamDurations, PictureSpan, Loudness };

struct CachedReply {
    QByteArray first;
    QByteArray second;
};

// A stored reply for `file` probed by `ffprobe`, when the file is a registered
// clip that has not changed since.
std::optional<CachedReply> probe_cache_lookup(const QString& ffprobe, const QString& file,
                                              ProbeKind kind);
// Stores a reply of a run that ended normally (a killed probe is never stored).
void probe_cache_store(const QString& ffprobe, const QString& file, ProbeKind kind,
                       const CachedReply& reply);

// What tells the clip that the tools get as `file` from every other file, as
// the cache keys its replies: its own file's path (the original of a staged
// copy), size, modification time, inode and content digest, in one text;
// nothing when the file cannot be read. Caches of things made from a clip
// (the reuse strategy's pieces) key them by it.
std::optional<QString> clip_file_identity(const QString& file);

// A program's real file, size and modification time, so that something an
// updated tool would make differently is not taken from an older one.
std::optional<QString> program_identity(const QString& program);

}  // namespace cw
