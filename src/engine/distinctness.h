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

// A part of a clip that an output shows: the clip's UID and the seconds of
// it, from its start.
struct ClipSpan {
    QString uid;
    double in_sec = 0.0;
    double out_sec = 0.0;
    bool operator==(const ClipSpan&) const = default;
};

// The spans of a manifest line's clips; a clip of unknown length or without
// a UID has none.
std::vector<ClipSpan> spans_of(const ManifestEntry& entry);

// The share of the length of the spans `of` that the spans `in` show too, 0
// to 1: what the program knows two outputs share, however their pictures
// were sampled. 0 when `of` has no length.
double shown_share(const std::vector<ClipSpan>& of, const std::vector<ClipSpan>& in);

// An output made before: its name as the log shows it, its fingerprint (empty
// when it has none) and the spans of its clips.
struct EarlierOutput {
    QString name;
    Fingerprint fingerprint;
    std::vector<ClipSpan> spans{};
};

// How alike an output with fingerprint `fp` and clip spans `spans` is to
// `earlier`: the larger of how alike their pictures look and the share of
// the output that `earlier` already shows. Sharing a clip makes outputs at
// least that alike even when the samples fell on other frames of it.
double output_similarity(const Fingerprint& fp, const std::vector<ClipSpan>& spans,
                         const EarlierOutput& earlier);

struct NearestOutput {
    QString name;
    double similarity = 0.0;
    bool operator==(const NearestOutput&) const = default;
};

// The earlier output most like the output of `fp` and `spans` by
// output_similarity (of equals, the latest); none when there is none to
// compare with.
std::optional<NearestOutput> nearest_output(const Fingerprint& fp,
                                            const std::vector<ClipSpan>& spans,
                                            const std::vector<EarlierOutput>& earlier);

// "[相似度] 与 output_007.mp4 最接近：0.31", or the line for an output with
// nothing to compare with.
QString nearest_line(const std::optional<NearestOutput>& nearest);

// The manifest's fields, put into a line's extra fields: "fingerprint" (one hexadecimal text per
// sample frame), "fingerprint_frames_per_sample" (when a sample has more than one), "nearest"
// ({"file", "similarity"}) and "too_similar" (true for an output kept above the similarity
// limit).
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
