#pragma once

// What an output looks like, in a few bytes: a perceptual hash of each
// sample frame (media/frame_samples.h), and how alike two outputs are by
// them. Platforms that compare uploads sample frames too, and shuffling the
// same clips does not make an output look different to them, so a sample of
// one output counts as matched when any frame of the other is close to one of
// its frames, wherever it lies.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace cw {

// Two frame hashes this close (differing bits of 64) show the same picture:
// re-encoding, a slight shift or a change of brightness stays well inside it.
inline constexpr int kMatchBits = 10;

struct Fingerprint {
    std::vector<std::uint64_t> frames;
    // Frames that follow one another at each sample time, in order; 1 for
    // fingerprints made before samples had several frames. The last sample
    // may have fewer: the picture can end before its frames do.
    int frames_per_sample = 1;
    bool empty() const { return frames.empty(); }
    std::size_t samples() const {
        const std::size_t per = std::size_t(std::max(1, frames_per_sample));
        return (frames.size() + per - 1) / per;
    }
    bool operator==(const Fingerprint&) const = default;
};

// The hash of one kSampleSide-square grey frame: the signs of its 64 lowest
// frequencies (a two-dimensional DCT) against their median. It follows the
// picture's layout of light and dark, not its exact pixels.
std::uint64_t picture_hash(const unsigned char* grey);

// The fingerprint of raw grey sample frames, kSampleBytes each (a trailing
// part frame is ignored), kFramesPerSample frames a sample.
Fingerprint fingerprint_of_samples(const QByteArray& raw);

// How alike two outputs look, 0 to 1: the share of the samples of both
// that have a frame close to a frame of the other. 1 for outputs that look
// the same, 0 for outputs that share no picture; 0 when either has no frames.
double similarity(const Fingerprint& a, const Fingerprint& b, int match_bits = kMatchBits);

// As the manifest keeps it: one 16-digit hexadecimal text per frame, and
// the frames per sample apart (absent on older lines: one).
nlohmann::ordered_json fingerprint_json(const Fingerprint& fp);
std::optional<Fingerprint> fingerprint_from_json(const nlohmann::ordered_json& value,
                                                 int frames_per_sample = 1);

// "0.31": a similarity as the log and the audit show it.
QString similarity_text(double value);

}  // namespace cw
