#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace cw {

// An output under construction. Renderers, the compatibility pass and audio
// replacement all write to path(), a hidden temporary name beside the final
// one (".partial-1a2b3c4d-4711-3.mp4"); publish() then moves the finished file
// to its final name with one rename that never replaces an existing file. So a
// failed, stopped or killed run never leaves a half-written file under a name
// the user takes for a finished video, and never overwrites one it did not
// make. Unless published, the destructor removes the temporary file and its
// intermediate siblings.
class PendingOutput {
  public:
    explicit PendingOutput(const QString& final_path);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Where the output is written while it is being made.
    const QString& path() const { return temp_; }

    enum class Result { published, name_taken, failed };
    // Moves the file to `final_path` unless something already holds that name
    // (name_taken: pick another name and call again). `error` gets the system's
    // reason on failure.
    Result publish(const QString& final_path, QString* error = nullptr);

    // Removes the temporary file and its siblings now.
    void discard();

  private:
    QString temp_;
    bool published_ = false;
};

// ".partial-{host}-{pid}-{sequence}.mp4" in the folder of `final_path`.
// `host` names the machine (this_host_id()), since machines rendering into
// one shared folder have process ids of their own.
QString partial_path_for(const QString& final_path, const QString& host, qint64 pid, int sequence);

// Whether process `pid` of this machine still runs.
bool process_alive(qint64 pid);

// Eight hexadecimal digits that name this machine in temporary names. The
// machine id alone is not enough: containers made from one image share it
// (and each runs its render as process 1), so the host name and the boot id
// go in too.
QString host_id_of(const QByteArray& machine_id, const QString& host_name,
                   const QByteArray& boot_id);
QString this_host_id();

// Whose a temporary name made by partial_path_for (or one of its
// ".fixed.mp4"/".with_audio.mp4" siblings, or a name of an earlier version,
// which had no machine: `host` empty) is; nothing for any other name.
struct PartialOwner {
    QString host;
    qint64 pid = -1;
    bool operator==(const PartialOwner&) const = default;
};
std::optional<PartialOwner> partial_owner(const QString& file_name);

// Renames `from` to `to` only when nothing exists under `to`.
PendingOutput::Result rename_no_replace(const QString& from, const QString& to,
                                        QString* error = nullptr);

// Why a finished output cannot be handed to the user, or nothing when it is
// fine: it must have a picture and sound, and its picture may fall short of the
// planned length by at most 1 s or 10 %, whichever is larger. One ffprobe run,
// which also gives the file's length (the container's, else the picture's) in
// `file_sec` when asked, or -1.0 when it cannot be read.
std::optional<QString> output_problem(const QString& ffprobe_path, const QString& path,
                                      double planned_sec, double* file_sec = nullptr);

// Removes what killed runs left in an output folder: the temporary output
// names of this machine's processes that no longer run (and this process's
// own). Other machines' names and everything else in the folder are left
// alone. Returns the names removed.
QStringList remove_stale_outputs(const QString& out_dir);

}  // namespace cw
