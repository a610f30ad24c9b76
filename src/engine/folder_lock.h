#pragma once

#include <QString>

namespace cw {

// The name of the lock a run holds in its output folder.
inline constexpr char kRunLockFileName[] = ".clipweave-run.lock";

// One run per folder at a time. Two runs writing one output folder would
// share its working folders, its numbered names and its history, and publish
// each other's clips; so a run holds this lock in the output folder (and in a
// state folder of its own choosing) for as long as it lives. A lock left by a
// process of this machine that no longer runs is taken over; one of another
// machine stays until that machine's run ends or the file is deleted.
// Within one process the lock is shared: the program runs one job at a time,
// and an engine object that finished its run may still be alive when the
// next one is made for the same folder.
class FolderLock {
  public:
    // Takes the lock of `dir`, creating the folder when missing. Throws
    // RunError naming the process and the machine that hold it, or why the
    // lock could not be made. `what` names the folder in that message
    // ("输出目录", "去重状态文件夹").
    FolderLock(const QString& dir, const QString& what);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    const QString& path() const { return path_; }

  private:
    QString path_;
};

}  // namespace cw
