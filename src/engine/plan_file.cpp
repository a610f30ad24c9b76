/*
 * Turns a plan into JSON text and back, and works out which of its outputs a process renders and
 * where the plan's paths lie on this machine. Writing goes from a PlanFile through plan_file_text
 * to a single whole-file write. Reading runs the other way: read_plan_file bounds the size,
 * parse_plan_file checks the content, and the caller gets either a filled plan or a message, not a
 * half-read plan. The remaining functions are small helpers without shared state: shards come from
 * text or environment variables and are tested with in_shard, and path maps are applied by
 * map_path.
 */
#include "engine/plan_file.h"

#include "base/json_limits.h"
#include "base/whole_file.h"

#include "base/paths.h"
#include "engine/json_text.h"

#include <QFile>

namespace cw {

using nlohmann::ordered_json;

// The keys written here are the ones parse_plan_file looks up, so a renamed key has to change in
// both. ordered_json keeps insertion order, so the file lists its fields in the order of these
// statements.
QByteArray plan_file_text(const PlanFile& plan) {
    ordered_json j = ordered_json::object();
    j["format"] = kPlanFormat;
    j["version"] = plan.version;
    j["id"] = utf8(plan.id);
    j["created"] = utf8(plan.created);
    j["out_dir"] = utf8(plan.out_dir);
    j["options"] = plan.options;
    ordered_json groups = ordered_json::array();
    for (const PlanLibraryGroup& g : plan.groups) {
        ordered_json clips = ordered_json::array();
        for (const PlanLibraryClip& c : g.clips)
            clips.push_back(
                {{"path", utf8(c.path)}, {"uid", utf8(c.uid)}, {"duration_sec", c.duration_sec}});
        groups.push_back({{"key", utf8(g.key)}, {"clips", std::move(clips)}});
    }
    j["library"] = std::move(groups);
    ordered_json outputs = ordered_json::array();
    for (const PlanOutput& o : plan.outputs) {
        ordered_json clips = ordered_json::array();
        for (const PlanClip& c : o.clips)
            clips.push_back({{"path", utf8(c.path)},
                             {"uid", utf8(c.uid)},
                             {"cut_sec", optional_number(c.cut_sec)}});
        ordered_json out = ordered_json::object();
        out["position"] = o.position;
        out["number"] = o.number;
        out["rotation_index"] = o.rotation_index;
        out["name"] = utf8(o.name);
        out["strategy"] = utf8(o.strategy);
        out["audio"] = optional_text(o.audio);
        out["target_sec"] = optional_number(o.target_sec);
        out["length_sec"] = o.length_sec;
        out["signature"] = utf8(o.signature);
        out["clips"] = std::move(clips);
        outputs.push_back(std::move(out));
    }
    j["outputs"] = std::move(outputs);
    return QByteArray::fromStdString(j.dump(2)) + '\n';
}

// Stops at the first problem and returns its message. The order matters: limits before parsing,
// then the format name, then the version, so that a foreign file or another version is reported as
// such and not as a plan with missing fields.
std::variant<PlanFile, QString> parse_plan_file(const QByteArray& bytes) {
    // A value nested a hundred thousand deep would crash every reader that
    // copies it; a file that large is no plan this program wrote.
    if (const auto problem = json_limit_problem(bytes, kPlanFileMaxBytes))
        return QStringLiteral("不是有效的生成计划（%1）").arg(*problem);
    ordered_json j;
    try {
        // The pointer pair hands over exactly size() bytes.
        j = ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const nlohmann::json::exception&) {
        return QStringLiteral("不是有效的 JSON");
    }
    if (!j.is_object() || text_at(j, "format") != QLatin1String(kPlanFormat))
        return QStringLiteral("不是 Clipweave 的生成计划");
    PlanFile plan;
    // A missing version becomes 0, which differs from kPlanVersion and is refused below.
    plan.version = int(number_at(j, "version").value_or(0));
    if (plan.version != kPlanVersion)
        return QStringLiteral("计划版本 %1 不受支持（本程序读第 %2 版）")
            .arg(plan.version)
            .arg(kPlanVersion);
    plan.id = text_at(j, "id");
    plan.created = text_at(j, "created");
    plan.out_dir = text_at(j, "out_dir");
    if (plan.id.isEmpty() || plan.out_dir.isEmpty())
        return QStringLiteral("缺少计划编号或输出目录");
    // Options are not required: without an object here the plan keeps its default empty one.
    if (const auto it = j.find("options"); it != j.end() && it->is_object())
        plan.options = *it;
    const auto library = j.find("library");
    const auto outputs = j.find("outputs");
    if (library == j.end() || !library->is_array() || outputs == j.end() || !outputs->is_array())
        return QStringLiteral("缺少素材库或输出列表");
    for (const ordered_json& g : *library) {
        if (!g.is_object() || !g.contains("clips") || !g["clips"].is_array())
            return QStringLiteral("素材库的一组格式不对");
        PlanLibraryGroup group;
        group.key = text_at(g, "key");
        for (const ordered_json& c : g["clips"]) {
            if (!c.is_object() || text_at(c, "path").isEmpty())
                return QStringLiteral("素材库里有一段缺少路径");
            group.clips.push_back({text_at(c, "path"), text_at(c, "uid"),
                                   number_at(c, "duration_sec").value_or(0.0)});
        }
        plan.groups.push_back(std::move(group));
    }
    QStringList names;
    for (const ordered_json& o : *outputs) {
        if (!o.is_object() || !o.contains("clips") || !o["clips"].is_array())
            return QStringLiteral("输出列表的一项格式不对");
        PlanOutput out;
        // A missing position becomes -1, which can't equal an index and so fails the position
        // check below.
        out.position = qint64(number_at(o, "position").value_or(-1));
        out.number = qint64(number_at(o, "number").value_or(0));
        // Without a rotation index the output's number stands in, shifted to count from 0: number
        // 5 gives 4.
        out.rotation_index =
            qint64(number_at(o, "rotation_index").value_or(double(out.number - 1)));
        out.name = text_at(o, "name");
        out.strategy = text_at(o, "strategy");
        // Empty audio text is the same as none, so a set audio field holds a non-empty path.
        if (const QString audio = text_at(o, "audio"); !audio.isEmpty())
            out.audio = audio;
        out.target_sec = number_at(o, "target_sec");
        out.length_sec = number_at(o, "length_sec").value_or(0.0);
        out.signature = text_at(o, "signature");
        // A name that leaves the output folder is never written.
        if (out.name.isEmpty() || out.name.contains(u'/') || out.name.contains(u'\\') ||
            out.name == QLatin1String(".") || out.name == QLatin1String(".."))
            return QStringLiteral("输出名“%1”不能用作文件名").arg(out.name);
        // Positions have to be 0, 1, 2 and so on in file order: the third output must say 2.
        // Shards divide the outputs by position, so a repeated or skipped one would upset the
        // split.
        if (out.position != qint64(plan.outputs.size()))
            return QStringLiteral("输出 %1 的序号不对").arg(out.name);
        // Case is ignored because some file systems treat "A.mp4" and "a.mp4" as one file, and the
        // second output would then meet the first.
        if (names.contains(out.name, Qt::CaseInsensitive))
            return QStringLiteral("输出名“%1”出现了两次").arg(out.name);
        names << out.name;
        for (const ordered_json& c : o["clips"]) {
            if (!c.is_object() || text_at(c, "path").isEmpty())
                return QStringLiteral("输出 %1 里有一段缺少路径").arg(out.name);
            // cut_sec stays optional here, unlike the library's duration_sec, which falls back to
            // 0: an absent cut means the whole clip, while 0 would be a cut.
            out.clips.push_back({text_at(c, "path"), text_at(c, "uid"), number_at(c, "cut_sec")});
        }
        if (out.clips.empty())
            return QStringLiteral("输出 %1 没有片段").arg(out.name);
        plan.outputs.push_back(std::move(out));
    }
    return plan;
}

std::variant<PlanFile, QString> read_plan_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取生成计划 %1：%2").arg(path, file.errorString());
    // Checked before readAll so that an oversized file is not loaded into memory just to be
    // refused.
    if (const auto big = json_size_problem(file.size(), kPlanFileMaxBytes))
        return QStringLiteral("生成计划 %1 无法使用：%2").arg(path, *big);
    auto parsed = parse_plan_file(file.readAll());
    if (auto* why = std::get_if<QString>(&parsed))
        return QStringLiteral("生成计划 %1 无法使用：%2").arg(path, *why);
    return parsed;
}

std::optional<QString> write_plan_file(const QString& path, const PlanFile& plan) {
    return write_whole_file(path, plan_file_text(plan));
}

Options plan_options(const PlanFile& plan) {
    return options_from_json(plan.options);
}

// With count 3, position 7 belongs to index 1, since 7 % 3 is 1. The count test comes first and
// also keeps the modulo from dividing by zero; a count below 1 selects nothing.
bool in_shard(qint64 position, const Shard& shard) {
    return shard.count >= 1 && position % shard.count == shard.index;
}

// Spaces around the text and around each number are accepted: " 2 / 8 " gives index 2 of 8. "8/8"
// is refused because indexes start at 0.
std::optional<Shard> parse_shard(const QString& text) {
    const QStringList parts = text.trimmed().split(u'/');
    if (parts.size() != 2)
        return std::nullopt;
    bool ok_i = false, ok_n = false;
    const int i = parts[0].trimmed().toInt(&ok_i);
    const int n = parts[1].trimmed().toInt(&ok_n);
    if (!ok_i || !ok_n || n < 1 || i < 0 || i >= n)
        return std::nullopt;
    return Shard{i, n};
}

// The engines are tried in a fixed order, and the first whose index variable is set decides. If
// its values are unusable the result is empty with `error` filled, and the later engines are not
// tried. When no index variable is set, `error` is left untouched, which is how a caller tells the
// two empty results apart.
std::optional<Shard> shard_from_environment(const QProcessEnvironment& env, QString* error) {
    // Has three outcomes: empty when the variable is not set, -1 when it is set but is not a whole
    // number from 0 up, otherwise the value. make() turns the -1 into an error.
    const auto whole = [&](const char* name) -> std::optional<int> {
        if (!env.contains(QString::fromLatin1(name)))
            return std::nullopt;
        bool ok = false;
        const int v = env.value(QString::fromLatin1(name)).trimmed().toInt(&ok);
        if (!ok || v < 0)
            return -1;
        return v;
    };
    // A missing count is an error too, because an index alone does not say how the outputs are
    // divided.
    const auto make = [&](std::optional<int> index, std::optional<int> count,
                          const QString& what) -> std::optional<Shard> {
        if (index && count && *index >= 0 && *count >= 1 && *index < *count)
            return Shard{*index, *count};
        if (error)
            *error = QStringLiteral("环境变量 %1 给出的分片不可用").arg(what);
        return std::nullopt;
    };
    if (const auto id = whole("SLURM_ARRAY_TASK_ID")) {
        // An array with a step (--array=0-30:2) numbers its tasks 0, 2, 4...:
        // the shard is the task's place among them.
        std::optional<int> index = id;
        const auto min = whole("SLURM_ARRAY_TASK_MIN");
        const auto step = whole("SLURM_ARRAY_TASK_STEP");
        // A minimum or step that is missing or unusable falls back to 0 and 1, which leaves the
        // task id as the index.
        const int first = min && *min >= 0 ? *min : 0;
        const int stride = step && *step >= 1 ? *step : 1;
        // For --array=1-9:2, task 5 becomes (5 - 1) / 2 = 2. An id that is off the step, below the
        // minimum or unreadable becomes -1, so make() refuses it.
        if (*id >= first && (*id - first) % stride == 0)
            index = (*id - first) / stride;
        else
            index = -1;
        return make(index, whole("SLURM_ARRAY_TASK_COUNT"),
                    QStringLiteral("SLURM_ARRAY_TASK_ID/SLURM_ARRAY_TASK_COUNT"));
    }
    if (const auto index = whole("AWS_BATCH_JOB_ARRAY_INDEX"))
        return make(index, whole("AWS_BATCH_JOB_ARRAY_SIZE"),
                    QStringLiteral("AWS_BATCH_JOB_ARRAY_INDEX/AWS_BATCH_JOB_ARRAY_SIZE"));
    if (const auto index = whole("JOB_COMPLETION_INDEX"))
        return make(index, whole("CLIPWEAVE_SHARD_COUNT"),
                    QStringLiteral("JOB_COMPLETION_INDEX/CLIPWEAVE_SHARD_COUNT"));
    return std::nullopt;
}

std::optional<PathMap> parse_path_map(const QString& text) {
    // Splits at the first '=', so NEW may contain further ones but OLD cannot. Both sides must be
    // non-empty.
    const qsizetype eq = text.indexOf(u'=');
    if (eq <= 0 || eq == text.size() - 1)
        return std::nullopt;
    return PathMap{text.left(eq), text.mid(eq + 1)};
}

// At most one map is applied and its result is not mapped again, so the order of `maps` matters: a
// more specific prefix has to come before a shorter one. The comparison is case-sensitive.
QString map_path(const QString& path, const std::vector<PathMap>& maps) {
    for (const PathMap& m : maps) {
        QString from = m.from;
        // Trailing separators go so that the character after the prefix in `path` is the separator
        // tested below; "/data/" and "/data" then act alike. A lone "/" is kept.
        while (from.size() > 1 && (from.endsWith(u'/') || from.endsWith(u'\\')))
            from.chop(1);
        if (!path.startsWith(from))
            continue;
        // Only at a folder boundary: "/data" maps "/data/a.mp4", not
        // "/database/a.mp4".
        if (path.size() > from.size() && path[from.size()] != u'/' && path[from.size()] != u'\\')
            continue;
        QString to = m.to;
        while (to.size() > 1 && (to.endsWith(u'/') || to.endsWith(u'\\')))
            to.chop(1);
        // The remainder is empty or starts with its own separator, so none is added: "/data/a.mp4"
        // with "/data/=/mnt/" gives "/mnt/a.mp4". Separators inside the remainder stay as they
        // were.
        return to + path.mid(from.size());
    }
    return path;
}

}  // namespace cw
