#include "engine/folder_lock.h"

#include "base/paths.h"
#include "engine/run_error.h"

#include <QLockFile>
#include <QSysInfo>

namespace cw {

FolderLock::FolderLock(const QString& dir, const QString& what)
    : path_(join_path(dir, QString::fromLatin1(kRunLockFileName))),
      lock_(std::make_unique<QLockFile>(path_)) {
    QString error;
    if (!make_folder(dir, &error))
        throw RunError(QStringLiteral("无法创建%1：%2（%3）").arg(what, dir, error).toStdString());
    // A run may last for hours: only a lock whose process is gone is stale,
    // never one that is merely old.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0))
        return;
    if (lock_->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString app;
        lock_->getLockInfo(&pid, &host, &app);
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
                            lock_->error() == QLockFile::PermissionError
                                ? QStringLiteral("没有写入权限")
                                : QStringLiteral("未知错误"))
                       .toStdString());
}

FolderLock::~FolderLock() = default;

}  // namespace cw
