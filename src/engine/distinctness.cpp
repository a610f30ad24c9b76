#include "engine/distinctness.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "dedupe/signature.h"
#include "engine/folder_assembler.h"
#include "media/frame_samples.h"
#include "media/probes.h"

#include <QFile>

namespace cw {

using nlohmann::ordered_json;

std::optional<NearestOutput> nearest_output(const Fingerprint& fp,
                                            const std::vector<EarlierOutput>& earlier) {
    std::optional<NearestOutput> best;
    for (const EarlierOutput& e : earlier) {
        const double s = similarity(fp, e.fingerprint);
        if (!best || s >= best->similarity)
            best = NearestOutput{e.name, s};
    }
    return best;
}

QString nearest_line(const std::optional<NearestOutput>& nearest) {
    if (!nearest)
        return QStringLiteral("[相似度] 暂无可比较的输出。");
    return QStringLiteral("[相似度] 与 %1 最接近：%2")
        .arg(nearest->name, similarity_text(nearest->similarity));
}

void put_distinctness(ManifestEntry& entry, const Fingerprint& fp,
                      const std::optional<NearestOutput>& nearest, bool too_similar) {
    entry.extra["fingerprint"] = fingerprint_json(fp);
    if (nearest) {
        ordered_json n = ordered_json::object();
        n["file"] = nearest->name.toStdString();
        n["similarity"] = round_decimals(nearest->similarity, 4);
        entry.extra["nearest"] = std::move(n);
    }
    if (too_similar)
        entry.extra["too_similar"] = true;
}

std::optional<Fingerprint> fingerprint_of(const ManifestEntry& entry) {
    const auto it = entry.extra.find("fingerprint");
    if (it == entry.extra.end())
        return std::nullopt;
    return fingerprint_from_json(*it);
}

std::optional<NearestOutput> nearest_of(const ManifestEntry& entry) {
    const auto it = entry.extra.find("nearest");
    if (it == entry.extra.end() || !it->is_object())
        return std::nullopt;
    const auto file = it->find("file");
    const auto value = it->find("similarity");
    if (file == it->end() || !file->is_string() || value == it->end() || !value->is_number())
        return std::nullopt;
    return NearestOutput{QString::fromStdString(file->get<std::string>()), value->get<double>()};
}

bool too_similar_of(const ManifestEntry& entry) {
    const auto it = entry.extra.find("too_similar");
    return it != entry.extra.end() && it->is_boolean() && it->get<bool>();
}

QString nearest_text(const ManifestEntry& entry) {
    const auto nearest = nearest_of(entry);
    if (!nearest)
        return {};
    QString text =
        QStringLiteral("%1（%2").arg(nearest->name, similarity_text(nearest->similarity));
    if (too_similar_of(entry))
        text += QStringLiteral("，超过上限");
    return text + QStringLiteral("）");
}

// ---- the run's side ------------------------------------------------------

QString FolderAssembler::_picture_samples_path() const {
    return join_path(tmp_work, QStringLiteral("picture_samples.gray"));
}

std::optional<AcceptedPlan> FolderAssembler::_plan_output(std::int64_t out_idx,
                                                          std::optional<double> target_sec) {
    // Samples an earlier output's encode left must not pass for this one's.
    QFile::remove(_picture_samples_path());
    if (similarity_retry.output != out_idx) {
        similarity_retry = SimilarityRetry{};
        similarity_retry.output = out_idx;
    }
    if (similarity_retry.next) {
        std::optional<AcceptedPlan> next = std::move(similarity_retry.next);
        similarity_retry.next.reset();
        return next;
    }
    return _accepted_plan(out_idx, target_sec, Planner::Run);
}

Fingerprint FolderAssembler::_output_fingerprint(const QString& file) {
    QFile samples(_picture_samples_path());
    QByteArray raw;
    if (samples.open(QIODevice::ReadOnly))
        raw = samples.readAll();
    samples.close();
    QFile::remove(_picture_samples_path());
    Fingerprint fp = fingerprint_of_samples(raw);
    if (fp.frames.size() == std::size_t(kSampleFrames))
        return fp;
    // The last encode wrote no samples (a compatibility pass that was
    // skipped, a picture of fewer frames than samples): the finished file is
    // decoded for them.
    const double seconds = probe_stream_durations(ffprobe, file).video_duration;
    if (const auto decoded = sample_frames_of_file(ffmpeg, file, seconds))
        return fingerprint_of_samples(*decoded);
    return {};
}

void FolderAssembler::_load_earlier_outputs() {
    if (earlier_outputs)
        return;
    earlier_outputs.emplace();
    for (const ManifestEntry& e : read_manifest(out_dir).entries)
        if (auto fp = fingerprint_of(e))
            earlier_outputs->push_back(EarlierOutput{e.file, std::move(*fp)});
}

FolderAssembler::Look FolderAssembler::_judge_distinctness(const QString& file,
                                                           const AcceptedPlan& accepted,
                                                           std::int64_t out_idx, qint64 total,
                                                           std::optional<double> target_sec) {
    output_look.reset();
    _load_earlier_outputs();
    const Fingerprint fp = _output_fingerprint(file);
    if (fp.empty()) {
        log(QStringLiteral("[警告] 无法计算画面指纹，本条不比较相似度。"));
        return Look::Keep;
    }
    OutputLook look{fp, nearest_output(fp, *earlier_outputs), false};
    log(nearest_line(look.nearest));
    ++similarity_retry.renders;
    const bool over =
        opt.max_similarity && look.nearest && look.nearest->similarity > *opt.max_similarity;
    if (!over) {
        output_look = std::move(look);
        return Look::Keep;
    }
    const int limit = std::max(1, opt.max_reroll);
    const QString limit_text = similarity_text(*opt.max_similarity);
    if (similarity_retry.renders < limit) {
        // Another plan, unlike every one rejected for this output: the
        // rotation goes on past the run's own outputs, so the plan is none
        // that a later output of this run takes in turn.
        similarity_retry.rejected << (accepted.sig.isEmpty()
                                          ? composition_signature(_uids_from_plan(accepted.plan),
                                                                  accepted.plan)
                                          : accepted.sig);
        log(QStringLiteral("[相似度] 超过上限 %1，换片单重做（%2/%3）")
                .arg(limit_text)
                .arg(similarity_retry.renders + 1)
                .arg(limit));
        for (int tries = 0; tries < limit && !stop_evt->is_set(); ++tries) {
            ++similarity_retry.shift;
            std::optional<AcceptedPlan> next = _accepted_plan(
                out_idx + total + similarity_retry.shift - 1, target_sec, Planner::Run);
            if (!next)
                break;
            const QString sig = next->sig.isEmpty()
                                    ? composition_signature(_uids_from_plan(next->plan), next->plan)
                                    : next->sig;
            if (!similarity_retry.rejected.contains(sig)) {
                similarity_retry.next = std::move(next);
                return Look::Replan;
            }
            if (next->snapshot && dedupe)
                dedupe->restore(next->snapshot);
        }
        log(QStringLiteral("[相似度] 没有其他可用片单，保留本条并在清单中标记。"));
    } else {
        log(QStringLiteral("[相似度] 已重做 %1 次仍超过上限 %2，保留本条并在清单中标记。")
                .arg(similarity_retry.renders - 1)
                .arg(limit_text));
    }
    look.too_similar = true;
    output_look = std::move(look);
    return Look::Keep;
}

void FolderAssembler::_note_distinctness(ManifestEntry& entry) {
    if (!output_look)
        return;
    put_distinctness(entry, output_look->fingerprint, output_look->nearest,
                     output_look->too_similar);
    if (earlier_outputs)
        earlier_outputs->push_back(EarlierOutput{entry.file, output_look->fingerprint});
    output_look.reset();
}

}  // namespace cw
