#include "engine/folder_lock.h"

#include "base/paths.h"
#include "engine/run_error.h"

#include <QLockFile>
#include <QSysInfo>

#include <map>
#include <memory>
#include <mutex>

namespace cw {

namespace {

// The locks this process holds, by lock file, with how many FolderLock
// objects share each.
struct Held {
    std::unique_ptr<QLockFile> lock;
    int users = 0;
};
std::mutex g_mutex;
std::map<QString, Held>& held() {
    static std::map<QString, Held> locks;
    return locks;
}

}  // namespace

FolderLock::FolderLock(const QString& dir, const QString& what)
    : path_(absolute_path(join_path(dir, QString::fromLatin1(kRunLockFileName)))) {
    QString error;
    if (!make_folder(dir, &error))
        throw RunError(QStringLiteral("无法创建%1：%2（%3）").arg(what, dir, error).toStdString());
    std::lock_guard guard(g_mutex);
    if (const auto it = held().find(path_); it != held().end()) {
        ++it->second.users;
        return;
    }
    auto lock = std::make_unique<QLockFile>(path_);
    // A run may last for hours: only a lock whose process is gone is stale,
    // never one that is merely old.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        held().emplace(path_, Held{std::move(lock), 1});
        return;
    }
    if (lock->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString app;
        lock->getLockInfo(&pid, &host, &app);
        const bool here = host.isEmpty() || host == QSysInfo::machineHostName();
        QString message = QStringLiteral("%1正在被另一个运行使用：%2（进程 %3，机器 %4）。")
                              .arg(what, dir)
                              .arg(pid)
                              .arg(host.isEmpty() ? QStringLiteral("未知") : host);
        // This machine's processes are checked; another machine's cannot be,
        // so its user is told how to free a folder whose run is gone.
        message += here ? QStringLiteral("请等它结束后再开始，或换一个文件夹。")
                        : QStringLiteral(
                              "请等它结束后再开始；如果那台机器上的运行已经不在了，"
                              "可删除 %1 后重试。")
                              .arg(path_);
        throw RunError(message.toStdString());
    }
    throw RunError(QStringLiteral("无法锁定%1：%2（%3）")
                       .arg(what, dir,
                            lock->error() == QLockFile::PermissionError
                                ? QStringLiteral("没有写入权限")
                                : QStringLiteral("未知错误"))
                       .toStdString());
}

FolderLock::~FolderLock() {
    std::lock_guard guard(g_mutex);
    const auto it = held().find(path_);
    if (it != held().end() && --it->second.users == 0)
        held().erase(it);
}

}  // namespace cw
