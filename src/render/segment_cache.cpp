#include "render/segment_cache.h"

#include "base/paths.h"
#include "media/probe_cache.h"
#include "render/final_output.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

namespace cw {

namespace {

std::atomic<int> g_next_temp{1};

struct Turns {
    std::mutex mutex;
    std::condition_variable freed;
    std::set<QString> taken;
};

Turns& turns() {
    static Turns t;
    return t;
}

const QRegularExpression& piece_name() {
    static const QRegularExpression re(QStringLiteral(R"(^[0-9a-f]{40}\.mp4$)"));
    return re;
}

// "{key}.part-{host}-{pid}-{n}.mp4", or "-{n}-{part}.mp4" for the parts of
// one encode split in several: whose temporary piece it is.
const QRegularExpression& temp_name() {
    static const QRegularExpression re(
        QStringLiteral(R"(^[0-9a-f]{40}\.part-([0-9a-f]{8})-(\d{1,10})-\d{1,10}(-\d)?\.mp4$)"));
    return re;
}

void touch(const QString& path) {
    std::error_code ec;
    std::filesystem::last_write_time(fs_path(path), std::filesystem::file_time_type::clock::now(),
                                     ec);
}

}  // namespace

QString default_reuse_cache_dir() {
    const QString probe_file = probe_cache_file();
    if (probe_file.isEmpty())
        return {};
    return join_path(QFileInfo(probe_file).absolutePath(), QStringLiteral("reuse-cache"));
}

QString piece_key(const QString& clip_identity, const QStringList& encode_shape) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(clip_identity.toUtf8());
    for (const QString& arg : encode_shape) {
        hash.addData(QByteArrayView("\n"));
        hash.addData(arg.toUtf8());
    }
    return QString::fromLatin1(hash.result().toHex());
}

std::int64_t reuse_cache_bytes(double gb) {
    return gb > 0.0 ? std::int64_t(gb * 1e9) : 0;
}

SegmentCache::SegmentCache(QString dir, std::int64_t max_bytes, LogFn log)
    : dir_(std::move(dir)), max_bytes_(max_bytes), log_(std::move(log)) {
    make_folder(dir_);
}

QString SegmentCache::piece_path(const QString& key) const {
    return join_path(dir_, key + QStringLiteral(".mp4"));
}

QString SegmentCache::temp_path(const QString& key) const {
    const QString path = join_path(dir_, QStringLiteral("%1.part-%2-%3-%4.mp4")
                                             .arg(key, this_host_id())
                                             .arg(QCoreApplication::applicationPid())
                                             .arg(g_next_temp.fetch_add(1)));
    QFile::remove(path);  // a leftover of an earlier process with this id
    return path;
}

bool mp4_boxes_whole(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = f.size();
    qint64 at = 0;
    bool first = true;
    bool moov = false;
    bool mdat = false;
    while (at < size) {
        if (!f.seek(at))
            return false;
        const QByteArray head = f.read(16);
        if (head.size() < 8)
            return false;
        const auto be = [&](int from, int bytes) {
            quint64 v = 0;
            for (int i = 0; i < bytes; ++i)
                v = (v << 8) | quint8(head[from + i]);
            return v;
        };
        quint64 box = be(0, 4);
        const QByteArray type = head.mid(4, 4);
        if (box == 1) {
            if (head.size() < 16)
                return false;
            box = be(8, 8);
        } else if (box == 0) {
            box = quint64(size - at);  // to the end of the file
        }
        if (box < 8 || box > quint64(size - at) || (first && type != "ftyp"))
            return false;
        moov = moov || type == "moov";
        mdat = mdat || type == "mdat";
        first = false;
        at += qint64(box);
    }
    return moov && mdat;
}

std::optional<QString> SegmentCache::find(const QString& key) const {
    const QString path = piece_path(key);
    if (!QFileInfo::exists(path))
        return std::nullopt;
    if (mp4_boxes_whole(path)) {
        touch(path);
        return path;
    }
    if (log_)
        log_(QStringLiteral("[警告] 复用缓存中的片段已损坏，重新生成：%1").arg(file_name_of(path)));
    QFile::remove(path);
    return std::nullopt;
}

bool SegmentCache::commit(const QString& temp, const QString& key) const {
    const QString path = piece_path(key);
    std::error_code ec;
    // One rename that replaces: a reader of the old file keeps what it
    // opened, and every name in the folder always holds a whole piece.
    std::filesystem::rename(fs_path(temp), fs_path(path), ec);
    if (!ec)
        return true;
    QFile::remove(temp);
    // Windows refuses to replace a file another program has open; that
    // program's piece is the same one.
    return QFileInfo::exists(path);
}

int SegmentCache::trim() const {
    const QDir dir(dir_);
    struct Piece {
        QString path;
        std::int64_t bytes;
        std::filesystem::file_time_type used;
    };
    std::vector<Piece> pieces;
    std::int64_t total = 0;
    int removed = 0;
    const QString host = this_host_id();
    const qint64 own = QCoreApplication::applicationPid();
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        const QString path = dir.filePath(name);
        if (const auto m = temp_name().match(name); m.hasMatch()) {
            const qint64 pid = m.captured(2).toLongLong();
            if (m.captured(1) == host && pid != own && !process_alive(pid) && QFile::remove(path))
                ++removed;
            continue;
        }
        if (!piece_name().match(name).hasMatch())
            continue;
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(fs_path(path), ec);
        if (ec)
            continue;
        const auto used = std::filesystem::last_write_time(fs_path(path), ec);
        if (ec)
            continue;
        pieces.push_back({path, std::int64_t(bytes), used});
        total += std::int64_t(bytes);
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.used < b.used; });
    for (const Piece& p : pieces) {
        if (total <= max_bytes_)
            break;
        if (QFile::remove(p.path)) {
            total -= p.bytes;
            ++removed;
        }
    }
    return removed;
}

PieceTurn::PieceTurn(QString key) : key_(std::move(key)) {
    Turns& t = turns();
    std::unique_lock lock(t.mutex);
    t.freed.wait(lock, [&] { return !t.taken.count(key_); });
    t.taken.insert(key_);
}

PieceTurn::~PieceTurn() {
    Turns& t = turns();
    {
        std::lock_guard lock(t.mutex);
        t.taken.erase(key_);
    }
    t.freed.notify_all();
}

int clear_reuse_cache(const QString& dir_path) {
    const QDir dir(dir_path);
    if (!dir.exists())
        return 0;
    int removed = 0;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        if ((piece_name().match(name).hasMatch() || temp_name().match(name).hasMatch()) &&
            QFile::remove(dir.filePath(name)))
            ++removed;
    return removed;
}

}  // namespace cw
