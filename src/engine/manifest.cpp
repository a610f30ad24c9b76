#include "engine/manifest.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "base/whole_file.h"
#include "engine/json_text.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <string>

namespace cw {

using nlohmann::ordered_json;

namespace {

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
    if (!value.contains(u',') && !value.contains(u'"') && !value.contains(u'\n') &&
        !value.contains(u'\r'))
        return value;
    return u'"' + QString(value).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
}

}  // namespace

QString manifest_path(const QString& out_dir) {
    return join_path(out_dir, QString::fromLatin1(kManifestFileName));
}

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
    for (auto it = e.extra.begin(); it != e.extra.end(); ++it)
        if (!known(it.key()))
            j[it.key()] = it.value();
    return j;
}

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
    if (const auto index = j.find("index"); index != j.end() && index->is_number_integer())
        e.index = index->get<qint64>();
    if (const auto settings = j.find("settings"); settings != j.end() && settings->is_object())
        e.settings = *settings;
    for (auto it = j.begin(); it != j.end(); ++it)
        if (!known(it.key()))
            e.extra[it.key()] = it.value();
    return e;
}

std::optional<QString> append_manifest(const QString& out_dir, const ManifestEntry& entry) {
    const QByteArray line = QByteArray::fromStdString(manifest_json(entry).dump()) + '\n';
    QFile file(manifest_path(out_dir));
    // Unbuffered: the whole line goes to the system in one write, which a
    // file opened for appending places after whatever others appended.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return file.errorString();
    // A full disk refuses a line this short whole; should part of it land,
    // the reader skips the damaged line. Nothing is cut back: another
    // program may be appending to the same file.
    if (file.write(line) != line.size())
        return file.errorString();
    return std::nullopt;
}

ManifestRead read_manifest(const QString& out_dir) {
    ManifestRead read;
    QFile file(manifest_path(out_dir));
    if (!file.open(QIODevice::ReadOnly))
        return read;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        try {
            if (auto e = manifest_entry_from_json(ordered_json::parse(line.toStdString())))
                read.entries.push_back(std::move(*e));
            else
                ++read.unreadable_lines;
        } catch (const nlohmann::json::exception&) {
            ++read.unreadable_lines;
        }
    }
    return read;
}

QByteArray manifest_csv(const std::vector<ManifestEntry>& entries) {
    QStringList rows;
    rows << QStringLiteral("文件,完成时间,时长(秒),策略,音频,片段数,片段,签名");
    for (const ManifestEntry& e : entries) {
        QStringList clips;
        for (const ManifestClip& c : e.clips) {
            clips << QStringLiteral("%1 [%2-%3]")
                         .arg(c.path, fixed_text(c.in_sec, 3),
                              c.out_sec ? fixed_text(*c.out_sec, 3) : QStringLiteral("end"));
        }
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
    QStringList& files = files_[signature];
    if (!files.contains(file))
        files << file;
}

void MadeOutputs::add_planned(const QString& signature, const QString& path) {
    planned_.insert(signature, path);
}

void MadeOutputs::remove_planned(const QString& signature) {
    planned_.remove(signature);
}

qint64 continuation_index(const std::vector<ManifestEntry>& entries, const QStringList& folders) {
    qint64 next = 0;
    // An index beyond any real run (a hand-edited line) is not followed.
    constexpr qint64 kLargest = qint64(1) << 40;
    for (const ManifestEntry& e : entries)
        if (e.folders == folders && e.index >= 0 && e.index < kLargest)
            next = std::max(next, e.index + 1);
    return next;
}

}  // namespace cw
