#pragma once

// How alike an output looks to the outputs made before it: its fingerprint,
// its nearest earlier output, and the fields the manifest keeps of both, so
// that a later run, the audit and the window's results list can read them.

#include "engine/fingerprint.h"
#include "engine/manifest.h"

#include <QString>

#include <optional>
#include <vector>

namespace cw {

// An output made before: its name as the log shows it, and its fingerprint.
struct EarlierOutput {
    QString name;
    Fingerprint fingerprint;
};

struct NearestOutput {
    QString name;
    double similarity = 0.0;
    bool operator==(const NearestOutput&) const = default;
};

// The earlier output that looks most like `fp` (of equals, the latest);
// none when there is none to compare with.
std::optional<NearestOutput> nearest_output(const Fingerprint& fp,
                                            const std::vector<EarlierOutput>& earlier);

// "[相似度] 与 output_007.mp4 最接近：0.31", or the line for an output with
// nothing to compare with.
QString nearest_line(const std::optional<NearestOutput>& nearest);

// The manifest's fields, put into a line's extra fields: "fingerprint" (one hexadecimal text per
// sample frame), "nearest" ({"file", "similarity"}) and "too_similar" (true for an output kept
// above the similarity limit).
void put_distinctness(nlohmann::ordered_json& extra, const Fingerprint& fp,
                      const std::optional<NearestOutput>& nearest, bool too_similar);
std::optional<Fingerprint> fingerprint_of(const ManifestEntry& entry);
std::optional<NearestOutput> nearest_of(const ManifestEntry& entry);
bool too_similar_of(const ManifestEntry& entry);

// What a results list shows of an output's nearest neighbour:
// "output_007.mp4（0.31）", with "，超过上限" for one kept above the limit;
// empty when the manifest line has none.
QString nearest_text(const ManifestEntry& entry);

}  // namespace cw
