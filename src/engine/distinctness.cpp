#include "engine/distinctness.h"

#include "base/paths.h"
#include "base/text_forms.h"
#include "dedupe/signature.h"
#include "engine/folder_assembler.h"
#include "media/frame_samples.h"
#include "media/probes.h"

#include <QFile>

#include <mutex>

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

void put_distinctness(ordered_json& extra, const Fingerprint& fp,
                      const std::optional<NearestOutput>& nearest, bool too_similar) {
    extra["fingerprint"] = fingerprint_json(fp);
    if (nearest) {
        ordered_json n = ordered_json::object();
        n["file"] = nearest->name.toStdString();
        n["similarity"] = round_decimals(nearest->similarity, 4);
        extra["nearest"] = std::move(n);
    }
    if (too_similar)
        extra["too_similar"] = true;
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

QString FolderAssembler::_picture_samples_path(const RenderJob& job) {
    return join_path(job.tmp_work, QStringLiteral("picture_samples.gray"));
}

std::optional<FolderAssembler::OutputLook> FolderAssembler::_look_of_output(const QString& file,
                                                                            const RenderJob& job) {
    const QString samples_path = _picture_samples_path(job);
    QByteArray raw;
    if (QFile samples(samples_path); samples.open(QIODevice::ReadOnly))
        raw = samples.readAll();
    // Samples this output's encode left must not pass for the next one's.
    QFile::remove(samples_path);
    Fingerprint fp = fingerprint_of_samples(raw);
    if (fp.frames.size() != std::size_t(kSampleFrames)) {
        // The last encode wrote no samples (a join that needed no
        // compatibility pass, a picture of fewer frames than samples): the
        // finished file is decoded for them.
        const double seconds = probe_stream_durations(ffprobe, file).video_duration;
        const auto decoded = sample_frames_of_file(ffmpeg, file, seconds);
        fp = decoded ? fingerprint_of_samples(*decoded) : Fingerprint{};
    }
    if (fp.empty()) {
        job.log(QStringLiteral("[警告] 无法计算画面指纹，本条不比较相似度。"));
        return std::nullopt;
    }
    OutputLook look;
    {
        std::lock_guard lock(distinct_mutex_);
        if (!earlier_outputs_) {
            earlier_outputs_.emplace();
            for (const ManifestEntry& e : read_manifest(out_dir).entries)
                if (auto earlier = fingerprint_of(e))
                    earlier_outputs_->push_back(EarlierOutput{e.file, std::move(*earlier)});
        }
        look.nearest = nearest_output(fp, *earlier_outputs_);
    }
    look.fingerprint = std::move(fp);
    look.over_limit =
        opt.max_similarity && look.nearest && look.nearest->similarity > *opt.max_similarity;
    job.log(nearest_line(look.nearest));
    return look;
}

void FolderAssembler::_remember_output(const QString& name, const Fingerprint& fingerprint) {
    std::lock_guard lock(distinct_mutex_);
    if (earlier_outputs_)
        earlier_outputs_->push_back(EarlierOutput{name, fingerprint});
}

bool FolderAssembler::_replan_too_similar(PlannedOutput& out, QStringList& rejected, int& shift,
                                          qint64 total) {
    const auto signature_of = [this](const AcceptedPlan& a) {
        return a.sig.isEmpty() ? composition_signature(_uids_from_plan(a.plan), a.plan) : a.sig;
    };
    rejected << signature_of(out.accepted);
    // The rotation goes on past the run's own outputs, so the new plan is
    // none that a later output of this run takes in turn. The picks of the
    // rejected plan stay taken: its clips are the ones that looked alike.
    const int limit = std::max(1, opt.max_reroll);
    for (int tries = 0; tries < limit && !stop_evt->is_set(); ++tries) {
        ++shift;
        std::optional<AcceptedPlan> next =
            _accepted_plan(total + out.number - 1 + shift, out.target_sec, Planner::Run);
        if (!next)
            return false;
        if (rejected.contains(signature_of(*next))) {
            if (next->snapshot && dedupe)
                dedupe->restore(next->snapshot);
            continue;
        }
        // A later failure gives back the picks of both plans.
        next->snapshot = out.accepted.snapshot;
        out.accepted = std::move(*next);
        _measure_loudness(out.accepted.plan, out.audio_path);
        return true;
    }
    return false;
}

}  // namespace cw
