#pragma once

// The manifest of an output folder: "clipweave-manifest.jsonl", one JSON
// object per line for every output the program made there, appended when the
// output gets its name. It says what is in each output (the clips in order
// with their cuts, the audio, the settings), so a bad output can be found
// and made again without reading a run's log.

#include "engine/options_json.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cw {

inline constexpr char kManifestFileName[] = "clipweave-manifest.jsonl";

// One clip of an output: its own path (never a staging copy), its UID, and
// the part of it used, in seconds from its start (`out_sec` absent: to its
// end, length unknown).
struct ManifestClip {
    QString path;
    QString uid;
    double in_sec = 0.0;
    std::optional<double> out_sec;
    bool operator==(const ManifestClip&) const = default;
};

struct ManifestEntry {
    // The output's path relative to the manifest's folder, "/" between
    // parts: its file name, or "{batch folder}/{name}" for a run that put
    // its outputs into a dated batch folder.
    QString file;
    QString made;  // when it was finished: ISO 8601 local time with its offset
    std::vector<ManifestClip> clips;
    std::optional<QString> audio;  // the audio that replaced its sound, if any
    // Its length as ffprobe reads the published file; lines of older
    // versions, and an output whose file could not be measured, hold the
    // length its plan gives it.
    double length_sec = 0.0;
    QString strategy;     // the strategy that made it
    QString signature;    // its composition signature
    QStringList folders;  // the run's material folders, in order
    // Its place in the rotation, from 0. A run into a folder that already
    // holds outputs of the same folders goes on from one past the highest.
    qint64 index = 0;
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    // Fields a line may carry beyond these (kept when a line is read back).
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();
};

QString manifest_path(const QString& out_dir);

// The entry as one JSON object, and back. A line that is not an object
// holding at least "file" gives nothing.
nlohmann::ordered_json manifest_json(const ManifestEntry& entry);
std::optional<ManifestEntry> manifest_entry_from_json(const nlohmann::ordered_json& value);

// Appends the entry as one line with one write, so that lines of programs
// writing the same folder at once never interleave. A manifest whose last
// line lacks its line end (an append that failed part-way) gets it first, in
// the same write, so the new line is never glued to the damaged one. The
// error text when it could not be written (the output stays; only its line
// is missing until the next run repairs the manifest).
std::optional<QString> append_manifest(const QString& out_dir, const ManifestEntry& entry);

// The manifest line of an output is first written beside the manifest,
// before the output gets its name, and removed once it is in the manifest.
// A run that was killed in between, or whose append failed, leaves it for
// the next run to put into the manifest (repair_manifest).
// ".clipweave-line-{host}-{pid}-{n}.json" in `out_dir`.
QString manifest_pending_path(const QString& out_dir, const QString& host, qint64 pid, int n);
// A fresh pending path of this process.
QString new_manifest_pending_path(const QString& out_dir);
// Writes `entry` whole to `path`; the error text when it could not.
std::optional<QString> write_manifest_pending(const QString& path, const ManifestEntry& entry);

// Mends what failed appends and killed runs left in the folder's manifest:
// a last line without its line end is ended, and the pending line of an
// output of this machine's ended processes whose file is there but whose
// line is not is appended. Returns the log lines that say what was done.
QStringList repair_manifest(const QString& out_dir);

struct ManifestRead {
    std::vector<ManifestEntry> entries;           // in the order written
    int unreadable_lines = 0;                     // lines skipped (cut short, edited)
    std::vector<qint64> unreadable_line_numbers;  // from 1, in order
};
// "第 3、7 行" for the numbers of lines skipped (the first ten, then "等").
QString line_numbers_text(const std::vector<qint64>& numbers);
// Every readable line of the folder's manifest; none when there is none.
ManifestRead read_manifest(const QString& out_dir);

// The entries as a spreadsheet: UTF-8 with a byte-order mark (so Excel reads
// the Chinese names), one row per output with its clips in one cell,
// "\r\n" line ends, fields quoted where they need it.
QByteArray manifest_csv(const std::vector<ManifestEntry>& entries);

// Writes the manifest of `dir` as "clipweave-manifest.csv" beside it, whole
// or not at all: what "导出清单" and clipweave-cli --manifest-csv do.
struct ManifestCsvExport {
    QString path;                  // the spreadsheet written
    qsizetype entries = 0;         // its rows
    int unreadable_lines = 0;      // manifest lines skipped
    std::optional<QString> error;  // the message when nothing was written
};
ManifestCsvExport export_manifest_csv(const QString& dir);

// The outputs of a folder that are still there, by composition signature: a
// run takes a plan whose composition one of them already has for a
// duplicate, so that the same settings run again never make the same video
// twice. A file the user deleted no longer counts.
class MadeOutputs {
  public:
    MadeOutputs() = default;
    MadeOutputs(const QString& out_dir, const std::vector<ManifestEntry>& entries);

    // The path of an output with this composition whose file still exists,
    // or the name a planned one is to get (empty for one the estimate only
    // counted).
    std::optional<QString> existing(const QString& signature) const;
    // An output just published, `file` relative to the folder.
    void add(const QString& signature, const QString& file);
    // An output planned but not made yet (the name it is to get), or one
    // the estimate counted (no name).
    void add_planned(const QString& signature, const QString& path = {});
    void remove_planned(const QString& signature);

  private:
    QString out_dir_;
    QHash<QString, QStringList> files_;  // signature -> files, oldest first
    QHash<QString, QString> planned_;    // signature -> the name it is to get
};

// Where the rotation of a run of `folders` goes on: one past the highest
// index among the entries made from the same folders in the same order; 0
// when there are none.
qint64 continuation_index(const std::vector<ManifestEntry>& entries, const QStringList& folders);

}  // namespace cw
