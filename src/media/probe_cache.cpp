#include "media/probe_cache.h"

#include "base/paths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace cw {

namespace {

constexpr int kBusyTimeoutMs = 5000;

std::atomic<bool> g_enabled{true};
std::atomic<int> g_connection_counter{0};

struct Shared {
    std::mutex mutex;
    QHash<QString, QString> clip_originals;  // tool path -> the clip's own file
    std::set<QString> checked_files;         // files checked for damage in this run
    std::set<QString> warned;                // warnings already given
    QStringList pending_warnings;
};

Shared& shared() {
    static Shared s;
    return s;
}

void warn_once(const QString& key, const QString& text) {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    if (s.warned.insert(key).second)
        s.pending_warnings << text;
}

// What tells one file from another under the same path: its size and
// modification time, its inode (a file moved over it is another one), and a
// digest of its first and last 64 KiB, so that a clip overwritten in place by
// another of the same size whose modification time was put back is still
// told apart. (The change time would say so too, but hard-link staging of
// clips with non-ASCII names changes it at every run.)
struct FileId {
    qint64 size = 0;
    qint64 mtime_ns = 0;
    qint64 inode = 0;
    QByteArray digest;
};

constexpr qint64 kDigestSpan = 64 * 1024;

std::optional<FileId> file_id(const QString& path, bool with_content) {
    const std::filesystem::path p(path.toStdU16String());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec) || ec)
        return std::nullopt;
    const auto size = std::filesystem::file_size(p, ec);
    if (ec)
        return std::nullopt;
    const auto mtime = std::filesystem::last_write_time(p, ec);
    if (ec)
        return std::nullopt;
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
    FileId id{qint64(size), qint64(ns), 0, {}};
#ifdef Q_OS_WIN
    const HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    id.inode = (qint64(info.nFileIndexHigh) << 32) | qint64(info.nFileIndexLow);
#else
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    id.inode = qint64(st.st_ino);
#endif
    if (with_content) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(file.read(kDigestSpan));
        if (id.size > kDigestSpan && file.seek(std::max(kDigestSpan, id.size - kDigestSpan)))
            hash.addData(file.read(kDigestSpan));
        if (file.error() != QFileDevice::NoError)
            return std::nullopt;
        id.digest = hash.result().toHex();
    }
    return id;
}

// The ffprobe in use: its real file and that file's size and time, so an
// updated or replaced tool does not return the old tool's replies.
std::optional<QString> tool_identity(const QString& ffprobe) {
    QString located = ffprobe;
    if (!ffprobe.contains(u'/') && !ffprobe.contains(u'\\'))
        located = QStandardPaths::findExecutable(ffprobe);
    if (located.isEmpty())
        return std::nullopt;
    QString real = QFileInfo(located).canonicalFilePath();
    if (real.isEmpty())
        return std::nullopt;
    const auto id = file_id(real, false);
    if (!id)
        return std::nullopt;
    return QStringLiteral("%1|%2|%3").arg(real).arg(id->size).arg(id->mtime_ns);
}

// SQLite's primary result codes for a file whose content is damaged and for
// one that is not a database. A file that cannot be opened (a folder that
// cannot be written, say) is not damage: it is left where it is.
bool is_damage(const QSqlError& err) {
    bool ok = false;
    const int code = err.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == 11 || code == 26);
}

QString kind_text(ProbeKind kind) {
    switch (kind) {
        case ProbeKind::Meta:
            return QStringLiteral("meta");
        case ProbeKind::StreamDurations:
            return QStringLiteral("durations");
        case ProbeKind::PictureSpan:
            return QStringLiteral("picture-span");
        case ProbeKind::Loudness:
            return QStringLiteral("loudness");
    }
    return {};
}

// One connection per thread, removed when the thread ends.
struct ThreadConnection {
    QString name;
    QString file;
    bool usable = false;

    ~ThreadConnection() { close(); }

    QSqlDatabase db() const { return QSqlDatabase::database(name, false); }

    void close() {
        if (name.isEmpty())
            return;
        {
            QSqlDatabase d = db();
            if (d.isValid())
                d.close();
        }
        QSqlDatabase::removeDatabase(name);
        name.clear();
        usable = false;
    }
};

#ifdef Q_OS_WIN
// MinGW emulates thread_local storage and can free it at thread exit before
// the destructor of an object held there runs, so on Windows each thread's
// connection lives on the heap and a fiber-local slot, whose callback is
// handed the pointer itself, closes it when the thread ends.
void NTAPI close_thread_connection(void* conn) {
    // Once the program is ending, Qt's connection list may be gone already;
    // the process's end releases the file anyway.
    if (QCoreApplication::instance())
        delete static_cast<ThreadConnection*>(conn);
}

ThreadConnection& thread_connection() {
    static const DWORD slot = FlsAlloc(close_thread_connection);
    // A plain pointer finds it quickly; without a slot the connection stays
    // open until the program ends.
    thread_local ThreadConnection* conn = nullptr;
    if (!conn) {
        conn = new ThreadConnection;
        FlsSetValue(slot, conn);
    }
    return *conn;
}
#else
ThreadConnection& thread_connection() {
    thread_local ThreadConnection conn;
    return conn;
}
#endif

constexpr int kBusyRetryMs = 50;

// SQLITE_BUSY (5) or SQLITE_LOCKED (6): another connection holds the lock.
bool is_busy(const QSqlError& e) {
    const QString code = e.nativeErrorCode();
    return code == QLatin1String("5") || code == QLatin1String("6") ||
           e.databaseText().contains(QLatin1String("locked"), Qt::CaseInsensitive);
}

// Opens `file` under a fresh connection name and makes sure the table is
// there. On failure the connection stays added (so the error can be read)
// and `err` says why.
bool open_connection(ThreadConnection& c, const QString& file, QSqlError* err) {
    c.close();
    c.name = QStringLiteral("clipweave_probe_cache_%1").arg(g_connection_counter.fetch_add(1));
    c.file = file;
    QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), c.name);
    if (!d.isValid()) {
        *err = QSqlError(QStringLiteral("no QSQLITE driver"), {}, QSqlError::ConnectionError);
        return false;
    }
    d.setDatabaseName(file);
    d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!d.open()) {
        *err = d.lastError();
        return false;
    }
    QSqlQuery q(d);
    // The rows of earlier versions lack the file's inode and change time.
    for (const char* sql :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "DROP TABLE IF EXISTS probes_v1",
          "CREATE TABLE IF NOT EXISTS probes_v2("
          " path TEXT NOT NULL, kind TEXT NOT NULL,"
          " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,"
          " inode INTEGER NOT NULL, digest TEXT NOT NULL,"
          " tool TEXT NOT NULL, reply BLOB, reply2 BLOB,"
          " PRIMARY KEY(path, kind))"}) {
        if (!q.exec(QString::fromLatin1(sql))) {
            *err = q.lastError();
            return false;
        }
    }
    return true;
}

// A damaged file is checked through once per program run; a quick check
// reads every page, so content damaged past the header is found too.
bool check_once(ThreadConnection& c, QSqlError* err) {
    {
        std::lock_guard lock(shared().mutex);
        if (shared().checked_files.count(c.file))
            return true;
    }
    QSqlQuery q(c.db());
    if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next()) {
        *err = q.lastError();
        return false;
    }
    if (q.value(0).toString() != QLatin1String("ok")) {
        *err =
            QSqlError(q.value(0).toString(), {}, QSqlError::StatementError, QStringLiteral("11"));
        return false;
    }
    std::lock_guard lock(shared().mutex);
    shared().checked_files.insert(c.file);
    return true;
}

QString unused_aside_name(const QString& file) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = file + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = file + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    return aside;
}

bool ensure_open() {
    if (!g_enabled.load())
        return false;
    const QString file = probe_cache_file();
    if (file.isEmpty())
        return false;
    ThreadConnection& c = thread_connection();
    if (!c.name.isEmpty() && c.file == file)
        return c.usable;

    const QString dir = QFileInfo(file).absolutePath();
    if (!make_folder(dir)) {
        c.close();
        c.file = file;
        warn_once(QStringLiteral("dir:") + dir,
                  QStringLiteral("[警告] 无法创建探测缓存目录，本次不使用缓存：") + dir);
        return false;
    }

    QSqlError err;
    // Another program opening the same new cache at this moment can hold the
    // lock that switching to write-ahead logging needs; SQLite reports that
    // at once instead of waiting, so wait here and try again.
    for (int attempt = 1;; ++attempt) {
        if (open_connection(c, file, &err) && check_once(c, &err)) {
            c.usable = true;
            return true;
        }
        if (!is_busy(err) || attempt * kBusyRetryMs >= kBusyTimeoutMs)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs));
    }
    if (!is_damage(err)) {
        c.usable = false;
        warn_once(QStringLiteral("open:") + file,
                  QStringLiteral("[警告] 探测缓存不可用，本次不使用缓存：") + err.text());
        return false;
    }

    // Moving the file aside is done by one thread at a time, and only when the
    // file still fails on a fresh connection: another thread or program may
    // have replaced it with a new cache in the meantime.
    static std::mutex aside_mutex;
    std::lock_guard lock(aside_mutex);
    if (open_connection(c, file, &err) && check_once(c, &err)) {
        c.usable = true;
        return true;
    }
    c.close();
    const QString aside = unused_aside_name(file);
    if (!QFile::rename(file, aside)) {
        c.file = file;
        warn_once(QStringLiteral("open:") + file,
                  QStringLiteral("[警告] 探测缓存已损坏且无法移开，本次不使用缓存：") + file);
        return false;
    }
    // The write-ahead log and its index belong to the damaged file.
    QFile::remove(file + QStringLiteral("-wal"));
    QFile::remove(file + QStringLiteral("-shm"));
    warn_once(QStringLiteral("aside:") + aside,
              QStringLiteral("[警告] 探测缓存已损坏，已移到 %1，缓存将重新建立。").arg(aside));
    {
        std::lock_guard slock(shared().mutex);
        shared().checked_files.erase(file);
    }
    if (open_connection(c, file, &err) && check_once(c, &err)) {
        c.usable = true;
        return true;
    }
    c.usable = false;
    warn_once(QStringLiteral("open:") + file,
              QStringLiteral("[警告] 探测缓存不可用，本次不使用缓存：") + err.text());
    return false;
}

struct Key {
    QString original;
    FileId id;
    QString tool;
};

std::optional<Key> key_of(const QString& ffprobe, const QString& file) {
    QString original;
    {
        std::lock_guard lock(shared().mutex);
        const auto it = shared().clip_originals.constFind(absolute_path(file));
        if (it == shared().clip_originals.cend())
            return std::nullopt;
        original = *it;
    }
    const auto id = file_id(original, true);
    if (!id)
        return std::nullopt;
    // A staged copy must still be the clip's copy: same size as the clip.
    if (original != absolute_path(file)) {
        const auto staged = file_id(file, false);
        if (!staged || staged->size != id->size)
            return std::nullopt;
    }
    auto tool = tool_identity(ffprobe);
    if (!tool)
        return std::nullopt;
    return Key{original, *id, *tool};
}

// A query that failed because the file went bad stops this thread's use of
// the cache; the next run checks the file again and moves it aside.
void note_failure(const QSqlQuery& q) {
    if (is_damage(q.lastError()))
        thread_connection().usable = false;
}

}  // namespace

void set_probe_cache_enabled(bool enabled) {
    g_enabled.store(enabled);
}

bool probe_cache_enabled() {
    return g_enabled.load();
}

QString probe_cache_file() {
    QString dir = qEnvironmentVariable("CLIPWEAVE_CACHE_DIR");
    if (dir.isEmpty()) {
        // The generic cache folder with a fixed name, not the per-program one:
        // the window and the command-line tool have different program names
        // but share one cache.
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (base.isEmpty())
            return {};
        dir = join_path(base, QStringLiteral("clipweave"));
    }
    return join_path(absolute_path(dir), QStringLiteral("probe-cache.sqlite"));
}

void register_clip_path(const QString& path, const QString& original) {
    std::lock_guard lock(shared().mutex);
    shared().clip_originals.insert(absolute_path(path), absolute_path(original));
}

void open_probe_cache() {
    ensure_open();
}

void close_probe_cache_on_this_thread() {
    ThreadConnection& c = thread_connection();
    c.close();
    c.file.clear();
}

QStringList take_probe_cache_warnings() {
    std::lock_guard lock(shared().mutex);
    QStringList out;
    out.swap(shared().pending_warnings);
    return out;
}

std::optional<CachedReply> probe_cache_lookup(const QString& ffprobe, const QString& file,
                                              ProbeKind kind) {
    if (!g_enabled.load())
        return std::nullopt;
    const auto key = key_of(ffprobe, file);
    if (!key || !ensure_open())
        return std::nullopt;
    QSqlQuery q(thread_connection().db());
    q.prepare(
        QStringLiteral("SELECT size, mtime_ns, inode, digest, tool, reply, reply2 FROM probes_v2 "
                       "WHERE path = ? AND kind = ?"));
    q.addBindValue(key->original);
    q.addBindValue(kind_text(kind));
    if (!q.exec()) {
        note_failure(q);
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    if (q.value(0).toLongLong() != key->id.size || q.value(1).toLongLong() != key->id.mtime_ns ||
        q.value(2).toLongLong() != key->id.inode || q.value(3).toByteArray() != key->id.digest ||
        q.value(4).toString() != key->tool)
        return std::nullopt;
    return CachedReply{q.value(5).toByteArray(), q.value(6).toByteArray()};
}

void probe_cache_store(const QString& ffprobe, const QString& file, ProbeKind kind,
                       const CachedReply& reply) {
    if (!g_enabled.load())
        return;
    const auto key = key_of(ffprobe, file);
    if (!key || !ensure_open())
        return;
    QSqlQuery q(thread_connection().db());
    q.prepare(
        QStringLiteral("INSERT OR REPLACE INTO probes_v2"
                       "(path, kind, size, mtime_ns, inode, digest, tool, reply, reply2) "
                       "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(key->original);
    q.addBindValue(kind_text(kind));
    q.addBindValue(key->id.size);
    q.addBindValue(key->id.mtime_ns);
    q.addBindValue(key->id.inode);
    q.addBindValue(QString::fromLatin1(key->id.digest));
    q.addBindValue(key->tool);
    q.addBindValue(reply.first);
    q.addBindValue(reply.second);
    if (!q.exec())
        note_failure(q);
}

std::optional<QString> clip_file_identity(const QString& file) {
    QString original = absolute_path(file);
    {
        std::lock_guard lock(shared().mutex);
        original = shared().clip_originals.value(original, original);
    }
    const auto id = file_id(original, true);
    if (!id)
        return std::nullopt;
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(original)
        .arg(id->size)
        .arg(id->mtime_ns)
        .arg(id->inode)
        .arg(QString::fromLatin1(id->digest));
}

std::optional<QString> program_identity(const QString& program) {
    return tool_identity(program);
}

}  // namespace cw
