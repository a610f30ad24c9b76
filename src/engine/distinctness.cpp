#include "engine/distinctness.h"

#include "base/paths.h"
#include "base/text_forms.h"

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

}  // namespace cw
