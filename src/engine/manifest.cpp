/*
 * Keeps an output folder's record of finished outputs as JSON lines, and answers questions from
 * it. An entry becomes one line through manifest_json and append_manifest, and comes back through
 * read_manifest, which counts the lines it cannot parse and goes on. The same line can first be
 * written to a pending file; repair_manifest later appends those that ended processes left behind,
 * provided the output exists and is not listed yet. Entries read back feed the CSV export, the
 * lookup of outputs by signature and the index at which a new run goes on.
 */
#include "engine/manifest.h"

#include "base/json_limits.h"
#include "base/paths.h"
#include "base/text_forms.h"
#include "base/whole_file.h"
#include "engine/json_text.h"
#include "render/final_output.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <string>

namespace cw {

using nlohmann::ordered_json;

namespace {

// The keys that ManifestEntry has fields for. Both directions of the JSON conversion consult this
// list, so a new field needs its key here too; otherwise reading would also copy it into `extra`.
const char* const kKnown[] = {"file",  "made",      "length_sec", "strategy", "audio",
                              "clips", "signature", "folders",    "index",    "settings"};

bool known(const std::string& key) {
    for (const char* k : kKnown)
        if (key == k)
            return true;
    return false;
}

// A CSV field, quoted when it holds a separator, a quote or a line end.
QString csv_field(const QString& value) {
    // Most values pass through unchanged. A quote inside a quoted field is doubled: a"b becomes
    // "a""b".
    if (!value.contains(u',') && !value.contains(u'"') && !value.contains(u'\n') &&
        !value.contains(u'\r'))
        return value;
    return u'"' + QString(value).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
}

}  // namespace

QString manifest_path(const QString& out_dir) {
    return join_path(out_dir, QString::fromLatin1(kManifestFileName));
}

// Keys come out in the order they are set here, since ordered_json keeps insertion order. The
// extra fields follow the known ones.
ordered_json manifest_json(const ManifestEntry& e) {
    ordered_json j = ordered_json::object();
    j["file"] = utf8(e.file);
    j["made"] = utf8(e.made);
    j["length_sec"] = e.length_sec;
    j["strategy"] = utf8(e.strategy);
    j["audio"] = optional_text(e.audio);
    ordered_json clips = ordered_json::array();
    for (const ManifestClip& c : e.clips) {
        ordered_json clip = ordered_json::object();
        clip["path"] = utf8(c.path);
        clip["uid"] = utf8(c.uid);
        clip["in_sec"] = c.in_sec;
        clip["out_sec"] = optional_number(c.out_sec);
        clips.push_back(std::move(clip));
    }
    j["clips"] = std::move(clips);
    j["signature"] = utf8(e.signature);
    ordered_json folders = ordered_json::array();
    for (const QString& f : e.folders)
        folders.push_back(utf8(f));
    j["folders"] = std::move(folders);
    j["index"] = e.index;
    j["settings"] = e.settings;
    // The filter keeps `extra` from overwriting a field set above, should it hold a key of the
    // same name.
    for (auto it = e.extra.begin(); it != e.extra.end(); ++it)
        if (!known(it.key()))
            j[it.key()] = it.value();
    return j;
}

// Reading is lenient: apart from a non-empty "file", a missing field leaves a default, for example
// 0.0 for "length_sec". Lines with fewer fields therefore still load.
std::optional<ManifestEntry> manifest_entry_from_json(const ordered_json& j) {
    if (!j.is_object())
        return std::nullopt;
    ManifestEntry e;
    e.file = text_at(j, "file");
    if (e.file.isEmpty())
        return std::nullopt;
    e.made = text_at(j, "made");
    e.length_sec = number_at(j, "length_sec").value_or(0.0);
    e.strategy = text_at(j, "strategy");
    if (const auto audio = j.find("audio"); audio != j.end() && audio->is_string())
        e.audio = text_of(*audio);
    if (const auto clips = j.find("clips"); clips != j.end() && clips->is_array()) {
        // An element that is not an object is dropped and the remaining clips keep their order.
        for (const ordered_json& c : *clips) {
            if (!c.is_object())
                continue;
            ManifestClip clip;
            clip.path = text_at(c, "path");
            clip.uid = text_at(c, "uid");
            clip.in_sec = number_at(c, "in_sec").value_or(0.0);
            clip.out_sec = number_at(c, "out_sec");
            e.clips.push_back(std::move(clip));
        }
    }
    e.signature = text_at(j, "signature");
    if (const auto folders = j.find("folders"); folders != j.end() && folders->is_array())
        for (const ordered_json& f : *folders)
            e.folders << text_of(f);
    // Only an integer is accepted: 3 is taken, while 3.0 or "3" leaves the index at 0.
    if (const auto index = j.find("index"); index != j.end() && index->is_number_integer())
        e.index = index->get<qint64>();
    if (const auto settings = j.find("settings"); settings != j.end() && settings->is_object())
        e.settings = *settings;
    // Keys without a field of their own are carried along, so manifest_json writes them out again.
    // A known key whose value has the wrong type does not end up here.
    for (auto it = j.begin(); it != j.end(); ++it)
        if (!known(it.key()))
            e.extra[it.key()] = it.value();
    return e;
}

namespace {

// Whether the file's last byte is a line end (or the file is empty).
bool ends_with_line_end(QFile& file) {
    // An empty file counts as ended, so the first line of a new manifest gets no blank line before
    // it.
    const qint64 size = file.size();
    if (size <= 0)
        return true;
    char last = '\n';
    // A failed seek or read gives false. The caller then adds a line end that may not be needed,
    // which costs a blank line at most, and read_manifest skips those.
    return file.seek(size - 1) && file.read(&last, 1) == 1 && last == '\n';
}

// Parses one line, or the text of one pending file. The limits are checked before the parser sees
// the text, and a parse error becomes an empty result instead of an exception, so one damaged line
// cannot stop a whole read. `why` is filled only when the limit check refuses the text.
std::optional<ManifestEntry> entry_of_line(const QByteArray& line, QString* why = nullptr) {
    if (const auto problem = json_limit_problem(line, kManifestLineMaxBytes)) {
        if (why)
            *why = *problem;
        return std::nullopt;
    }
    try {
        return manifest_entry_from_json(
            ordered_json::parse(line.constData(), line.constData() + line.size()));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<QString> append_manifest(const QString& out_dir, const ManifestEntry& entry) {
    // dump() without an indent writes no line breaks, and those inside strings are escaped, so an
    // entry always takes exactly one line.
    QByteArray line = QByteArray::fromStdString(manifest_json(entry).dump()) + '\n';
    QFile file(manifest_path(out_dir));
    // Unbuffered: the whole line goes to the system in one write, which a
    // file opened for appending places after whatever others appended.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        return file.errorString();
    // The read position moved by this check does not matter to the write, because append mode puts
    // the data at the end of the file.
    if (!ends_with_line_end(file))
        line.prepend('\n');
    // Nothing is cut back after a short write: another program may be
    // appending to the same file. The next append or run ends the line.
    if (file.write(line) != line.size() || !file.flush())
        return file.errorString();
    // Closing can itself fail, so the error is looked at once more afterwards; an append counts as
    // done only when this is clear too.
    file.close();
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    return std::nullopt;
}

QString manifest_pending_path(const QString& out_dir, const QString& host, qint64 pid, int n) {
    return join_path(out_dir,
                     QStringLiteral(".clipweave-line-%1-%2-%3.json").arg(host).arg(pid).arg(n));
}

QString new_manifest_pending_path(const QString& out_dir) {
    // Atomic, so threads of this process that ask at the same time get different numbers (1, 2, 3
    // and so on). The host and process id in the name keep other processes apart.
    static std::atomic<int> next{1};
    return manifest_pending_path(out_dir, this_host_id(), QCoreApplication::applicationPid(),
                                 next.fetch_add(1));
}

std::optional<QString> write_manifest_pending(const QString& path, const ManifestEntry& entry) {
    return write_whole_file(path, QByteArray::fromStdString(manifest_json(entry).dump()) + '\n');
}

// Works in two steps: first the manifest's last line is ended if need be, then pending files are
// gone through in name order. Each one is claimed, parsed, compared with the disk and the
// manifest, and then either dropped or appended.
QStringList repair_manifest(const QString& out_dir) {
    QStringList said;
    const QString path = manifest_path(out_dir);
    // Opening for read and write would create a missing file, so this test keeps a folder without
    // a manifest from getting an empty one.
    if (QFileInfo(path).isFile()) {
        QFile file(path);
        if (file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered) &&
            !ends_with_line_end(file)) {
            // The cut line stays (it is reported as unreadable); the next
            // line must not be glued to it.
            if (file.write("\n", 1) == 1)
                said << QStringLiteral("[提示] 输出清单的最后一行不完整，已补上换行：%1").arg(path);
        }
    }
    // Takes the host and the process id out of the name: ".clipweave-line-0a1b2c3d-4321-2.json"
    // gives "0a1b2c3d" and "4321". The pattern ends at ".json", so a file already claimed, which
    // has a further suffix, does not match.
    static const QRegularExpression pending(
        QStringLiteral(R"(^\.clipweave-line-([0-9a-f]{8})-(\d{1,10})-\d{1,10}\.json$)"));
    const QString host = this_host_id();
    const qint64 own = QCoreApplication::applicationPid();
    std::optional<ManifestRead> read;
    // Names that begin with a dot are hidden on Unix, so without QDir::Hidden the list would leave
    // them out there.
    for (const QString& name : QDir(out_dir).entryList({QStringLiteral(".clipweave-line-*")},
                                                       QDir::Files | QDir::Hidden, QDir::Name)) {
        const auto m = pending.match(name);
        // Another machine's processes cannot be seen from here; their own
        // next run repairs what they left.
        if (!m.hasMatch() || m.captured(1) != host)
            continue;
        const qint64 pid = m.captured(2).toLongLong();
        // A live process may still be between writing its pending line and appending it. Taking
        // the file now could put the same output into the manifest twice.
        if (pid == own || process_alive(pid))
            continue;
        // Taken by a rename first: plan renders on this machine may repair
        // the folder at the same time, and only one may append the line.
        const QString claimed = join_path(out_dir, name + QStringLiteral(".%1").arg(own));
        // When two processes try this, the second finds the source name gone, its rename fails and
        // it moves on.
        if (!QFile::rename(join_path(out_dir, name), claimed))
            continue;
        QFile file(claimed);
        const QByteArray text =
            file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
        // Closed before the removals and the rename below, which Windows refuses while the file is
        // open.
        file.close();
        const std::optional<ManifestEntry> entry = entry_of_line(text);
        if (!entry) {
            QFile::remove(claimed);
            continue;
        }
        // A kill before the output got its name left no output to record.
        if (!QFileInfo::exists(join_path(out_dir, entry->file))) {
            QFile::remove(claimed);
            continue;
        }
        // Read at most once, and only when a pending entry with an existing output turns up, so
        // the usual run with nothing to repair skips this cost.
        if (!read)
            read = read_manifest(out_dir);
        // File and signature must both match: a name that was used again for another composition
        // still gets its own line.
        const bool listed =
            std::any_of(read->entries.begin(), read->entries.end(), [&](const ManifestEntry& e) {
                return e.file == entry->file && e.signature == entry->signature;
            });
        if (listed) {
            QFile::remove(claimed);
            continue;
        }
        if (const auto error = append_manifest(out_dir, *entry)) {
            // Left for the next run; under its own name again.
            QFile::rename(claimed, join_path(out_dir, name));
            said << QStringLiteral("[警告] 输出清单仍无法写入：%1（%2）").arg(path, *error);
            // The remaining files would meet the same manifest, so they are left unclaimed under
            // their pending names.
            break;
        }
        // Keeps the copy in memory in step with the file, so a second pending file for the same
        // output is recognised as listed.
        read->entries.push_back(*entry);
        QFile::remove(claimed);
        said << QStringLiteral("[提示] 输出清单补记了上次未记上的输出：%1").arg(entry->file);
    }
    return said;
}

ManifestRead read_manifest(const QString& out_dir) {
    ManifestRead read;
    QFile file(manifest_path(out_dir));
    // A manifest that cannot be opened gives an empty result with no unreadable lines.
    if (!file.open(QIODevice::ReadOnly))
        return read;
    qint64 number = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Blank lines are counted before they are skipped, so the reported numbers agree with
        // those a text editor shows.
        ++number;
        if (line.isEmpty())
            continue;
        if (auto e = entry_of_line(line)) {
            read.entries.push_back(std::move(*e));
        } else {
            ++read.unreadable_lines;
            read.unreadable_line_numbers.push_back(number);
        }
    }
    return read;
}

QString line_numbers_text(const std::vector<qint64>& numbers) {
    QStringList shown;
    // Stops after ten numbers; with eleven, the first ten are shown and the suffix below is added.
    for (std::size_t i = 0; i < numbers.size() && i < 10; ++i)
        shown << QString::number(numbers[i]);
    return QStringLiteral("第 %1 行%2")
        .arg(shown.join(QStringLiteral("、")),
             numbers.size() > 10 ? QStringLiteral("等") : QString());
}

QByteArray manifest_csv(const std::vector<ManifestEntry>& entries) {
    QStringList rows;
    rows << QStringLiteral("文件,完成时间,时长(秒),策略,音频,片段数,片段,签名");
    for (const ManifestEntry& e : entries) {
        QStringList clips;
        for (const ManifestClip& c : e.clips) {
            // All three places are filled in one call. With chained calls, a path that itself
            // contains "%2" would have that text replaced by a later argument.
            clips << QStringLiteral("%1 [%2-%3]")
                         .arg(c.path, fixed_text(c.in_sec, 3),
                              c.out_sec ? fixed_text(*c.out_sec, 3) : QStringLiteral("end"));
        }
        // The numeric cells skip csv_field, while each text cell goes through it. The clips are
        // joined first and quoted as one cell, so a comma in a path does not split the row.
        rows << QStringList{csv_field(e.file),
                            csv_field(e.made),
                            fixed_text(e.length_sec, 3),
                            csv_field(e.strategy),
                            csv_field(e.audio.value_or(QString())),
                            QString::number(e.clips.size()),
                            csv_field(clips.join(QStringLiteral(" | "))),
                            csv_field(e.signature)}
                    .join(u',');
    }
    // The separator goes between rows and one more ends the last; with no entries the result is
    // still the heading row.
    return QByteArray("\xEF\xBB\xBF") + rows.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

ManifestCsvExport export_manifest_csv(const QString& dir) {
    ManifestCsvExport r;
    const QString source = manifest_path(dir);
    if (!QFileInfo::exists(source)) {
        r.error = QStringLiteral("没有找到输出清单：%1").arg(source);
        return r;
    }
    const ManifestRead read = read_manifest(dir);
    r.unreadable_lines = read.unreadable_lines;
    r.entries = qsizetype(read.entries.size());
    // Set before the write and kept when it fails, so callers must go by `error`, not by whether
    // there is a path.
    r.path = join_path(dir, QStringLiteral("clipweave-manifest.csv"));
    if (const auto error = write_whole_file(r.path, manifest_csv(read.entries)))
        r.error = QStringLiteral("无法写入：%1（%2）").arg(r.path, *error);
    return r;
}

MadeOutputs::MadeOutputs(const QString& out_dir, const std::vector<ManifestEntry>& entries)
    : out_dir_(out_dir) {
    for (const ManifestEntry& e : entries)
        if (!e.signature.isEmpty())
            add(e.signature, e.file);
}

std::optional<QString> MadeOutputs::existing(const QString& signature) const {
    // Planned outputs come first and are not looked for on disk, since they are not made yet. The
    // name may be empty, so callers must test whether there is a result, not whether its text is
    // empty.
    if (const auto planned = planned_.constFind(signature); planned != planned_.constEnd())
        return *planned;
    const auto it = files_.constFind(signature);
    if (it == files_.constEnd())
        return std::nullopt;
    // Asked when the plan is tested, so a file deleted during a run counts
    // as gone from then on.
    for (const QString& file : *it) {
        const QString path = join_path(out_dir_, file);
        if (QFileInfo::exists(path))
            return path;
    }
    return std::nullopt;
}

void MadeOutputs::add(const QString& signature, const QString& file) {
    // Creates the list on first use and appends to it, which keeps the oldest file first. A
    // planned entry of the same signature is untouched; until remove_planned is called, existing()
    // goes on returning the planned name.
    QStringList& files = files_[signature];
    if (!files.contains(file))
        files << file;
}

void MadeOutputs::add_planned(const QString& signature, const QString& path) {
    // A second plan with the same signature replaces the name of the first.
    planned_.insert(signature, path);
}

void MadeOutputs::remove_planned(const QString& signature) {
    planned_.remove(signature);
}

qint64 continuation_index(const std::vector<ManifestEntry>& entries, const QStringList& folders) {
    qint64 next = 0;
    // An index beyond any real run (a hand-edited line) is not followed.
    constexpr qint64 kLargest = qint64(1) << 40;
    // Takes the maximum, not the last entry, because lines need not be in index order: 0, 5, 2
    // gives 6. Negative indexes are skipped, and the upper bound also keeps the + 1 from
    // overflowing.
    for (const ManifestEntry& e : entries)
        if (e.folders == folders && e.index >= 0 && e.index < kLargest)
            next = std::max(next, e.index + 1);
    return next;
}

}  // namespace cw
