/*
 * Reports how far a plan's outputs have got by matching the plan against two records in the output
 * folder. Manifest entries tagged with the plan's id show what was made, and a JSON-lines file, to
 * which each failure is appended, shows what went wrong. The status function joins both to the
 * plan by output position and counts per shard and in total; the line builders then turn those
 * counts into the printed text.
 */
#include "engine/plan_status.h"

#include "base/json_limits.h"
#include "base/paths.h"
#include "render/final_output.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <nlohmann/json.hpp>

namespace cw {

using nlohmann::ordered_json;

// Both keys are type-checked before being read, because nlohmann's get throws on a mismatched
// type. An entry lacking either key, or carrying another plan's id, yields nothing.
std::optional<qint64> plan_position_of(const ManifestEntry& entry, const QString& plan_id) {
    const ordered_json& x = entry.extra;
    if (!x.is_object())
        return std::nullopt;
    const auto plan = x.find("plan");
    const auto pos = x.find("position");
    if (plan == x.end() || !plan->is_string() || pos == x.end() || !pos->is_number_integer())
        return std::nullopt;
    if (QString::fromStdString(plan->get<std::string>()) != plan_id)
        return std::nullopt;
    return pos->get<qint64>();
}

void note_plan_failure(const QString& out_dir, const QString& plan_id, const PlanOutput& o,
                       const QString& reason) {
    const QDateTime now = QDateTime::currentDateTime();
    ordered_json j = ordered_json::object();
    j["plan"] = plan_id.toStdString();
    j["position"] = o.position;
    j["name"] = o.name.toStdString();
    j["host"] = this_host_id().toStdString();
    // Converting to a fixed offset makes the ISO text carry that offset; a plain local time would
    // print without one and be ambiguous between machines in different zones.
    j["time"] = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toStdString();
    j["reason"] = reason.toStdString();
    // dump() without an indent escapes line breaks inside strings, so even a multi-line reason
    // stays one record on one line, which the line-by-line reader relies on.
    const QByteArray line = QByteArray::fromStdString(j.dump()) + '\n';
    QFile file(join_path(out_dir, QString::fromLatin1(kPlanFailuresFile)));
    // One write to a file opened for appending, as the manifest does, so the
    // lines of machines failing at once never mix.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        file.write(line);
}

PlanStatus plan_status(const PlanFile& plan, const QString& out_dir, int shard_count) {
    // At least one shard, so the modulo below never divides by zero and a count of 0 reports like
    // an unsharded run.
    const int count = std::max(1, shard_count);
    PlanStatus status;
    for (int i = 0; i < count; ++i)
        status.shards.push_back(PlanShardStatus{i});

    // A set, so a position with several manifest lines counts once. An entry whose file has since
    // gone is not counted as made.
    QSet<qint64> made;
    for (const ManifestEntry& e : read_manifest(out_dir).entries)
        if (const auto p = plan_position_of(e, plan.id))
            if (QFileInfo::exists(join_path(out_dir, e.file)))
                made.insert(*p);

    // The last failure noted for each position.
    QHash<qint64, PlanFailure> failed;
    QFile file(join_path(out_dir, QString::fromLatin1(kPlanFailuresFile)));
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.isEmpty())
                continue;
            // The limit check comes before parsing, so an oversized line never reaches the parser.
            if (json_limit_problem(line, kManifestLineMaxBytes))
                continue;
            // With exceptions off, a malformed or cut-off line parses to a discarded value, which
            // is not an object and is skipped below.
            const ordered_json j = ordered_json::parse(line.toStdString(), nullptr, false);
            if (!j.is_object() || j.value("plan", std::string()) != plan.id.toStdString())
                continue;
            const auto pos = j.find("position");
            if (pos == j.end() || !pos->is_number_integer())
                continue;
            PlanFailure f;
            f.position = pos->get<qint64>();
            f.name = QString::fromStdString(j.value("name", std::string()));
            f.host = QString::fromStdString(j.value("host", std::string()));
            f.time = QString::fromStdString(j.value("time", std::string()));
            f.reason = QString::fromStdString(j.value("reason", std::string()));
            // Inserting replaces the earlier value for the position, and lines are appended, so
            // the latest one read wins.
            failed.insert(f.position, f);
        }
    }

    for (const PlanOutput& o : plan.outputs) {
        // Shards take positions by remainder: with 3 shards, position 7 falls to shard 1.
        PlanShardStatus& shard = status.shards[std::size_t(o.position % count)];
        ++shard.outputs;
        ++status.all.outputs;
        // Made is tested first, since failure lines stay in the file after a successful retry.
        // Each output lands in exactly one group, so made, failed and missing add up to outputs.
        if (made.contains(o.position)) {
            ++shard.made;
            ++status.all.made;
        } else if (failed.contains(o.position)) {
            ++shard.failed;
            ++status.all.failed;
            status.failures.push_back(failed.value(o.position));
        } else {
            ++shard.missing;
            ++status.all.missing;
        }
    }
    return status;
}

QString plan_summary_line(const QString& plan_path, const RunCounts& c) {
    if (c.made == 0)
        return QStringLiteral("[计划] 没有可整理的输出，未写入计划文件。");
    QString line =
        QStringLiteral("[计划] 已写入计划文件：%1（%2 条输出）").arg(plan_path).arg(c.made);
    if (c.skipped > 0)
        line += QStringLiteral("，%1 条无法整理").arg(c.skipped);
    return line;
}

QStringList plan_status_lines(const PlanFile& plan, const PlanStatus& s) {
    QStringList lines;
    lines << QStringLiteral("[计划] %1：共 %2 条，已完成 %3，未完成 %4，失败 %5")
                 .arg(plan.id)
                 .arg(s.all.outputs)
                 .arg(s.all.made)
                 .arg(s.all.missing)
                 .arg(s.all.failed);
    const int count = int(s.shards.size());
    // With a single shard its line would only repeat the totals.
    if (count > 1) {
        for (const PlanShardStatus& shard : s.shards)
            lines << QStringLiteral("[分片] %1/%2：共 %3 条，已完成 %4，未完成 %5，失败 %6")
                         .arg(shard.index)
                         .arg(count)
                         .arg(shard.outputs)
                         .arg(shard.made)
                         .arg(shard.missing)
                         .arg(shard.failed);
    }
    // The shard is worked out again from the position with the same remainder as in plan_status,
    // so the two must change together.
    for (const PlanFailure& f : s.failures)
        lines << QStringLiteral("[失败] %1（第 %2 条，分片 %3/%4，%5 %6）：%7")
                     .arg(f.name)
                     .arg(f.position)
                     .arg(count > 0 ? f.position % count : 0)
                     .arg(std::max(1, count))
                     .arg(f.host, f.time, f.reason);
    return lines;
}

}  // namespace cw
