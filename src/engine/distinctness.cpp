#include "engine/distinctness.h"

#include "base/paths.h"
#include "base/text_forms.h"

#include <algorithm>
#include <utility>

namespace cw {

using nlohmann::ordered_json;

std::vector<ClipSpan> spans_of(const ManifestEntry& entry) {
    std::vector<ClipSpan> spans;
    for (const ManifestClip& c : entry.clips)
        if (!c.uid.isEmpty() && c.out_sec && *c.out_sec > c.in_sec)
            spans.push_back(ClipSpan{c.uid, c.in_sec, *c.out_sec});
    return spans;
}

double shown_share(const std::vector<ClipSpan>& of, const std::vector<ClipSpan>& in) {
    double length = 0.0;
    double shown = 0.0;
    for (const ClipSpan& s : of) {
        length += s.out_sec - s.in_sec;
        // The parts of `s` that `in` shows, merged where they overlap, so a
        // clip shown twice there does not count twice here.
        std::vector<std::pair<double, double>> parts;
        for (const ClipSpan& t : in) {
            if (t.uid != s.uid)
                continue;
            const double from = std::max(s.in_sec, t.in_sec);
            const double to = std::min(s.out_sec, t.out_sec);
            if (to > from)
                parts.emplace_back(from, to);
        }
        std::sort(parts.begin(), parts.end());
        double reached = s.in_sec;
        for (const auto& [from, to] : parts) {
            const double start = std::max(from, reached);
            if (to > start) {
                shown += to - start;
                reached = to;
            }
        }
    }
    return length > 0.0 ? std::clamp(shown / length, 0.0, 1.0) : 0.0;
}

double output_similarity(const Fingerprint& fp, const std::vector<ClipSpan>& spans,
                         const EarlierOutput& earlier) {
    return std::max(similarity(fp, earlier.fingerprint), shown_share(spans, earlier.spans));
}

std::optional<NearestOutput> nearest_output(const Fingerprint& fp,
                                            const std::vector<ClipSpan>& spans,
                                            const std::vector<EarlierOutput>& earlier) {
    std::optional<NearestOutput> best;
    for (const EarlierOutput& e : earlier) {
        const double s = output_similarity(fp, spans, e);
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
    if (fp.frames_per_sample > 1)
        extra["fingerprint_frames_per_sample"] = fp.frames_per_sample;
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
    int per = 1;
    if (const auto p = entry.extra.find("fingerprint_frames_per_sample");
        p != entry.extra.end() && p->is_number_integer())
        per = int(std::clamp<long long>(p->get<long long>(), 1, 1000));
    return fingerprint_from_json(*it, per);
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

}  // namespace cw
