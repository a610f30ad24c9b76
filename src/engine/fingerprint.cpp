#include "engine/fingerprint.h"

#include "base/text_forms.h"
#include "media/frame_samples.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>

namespace cw {

namespace {

constexpr int kLow = 8;  // the 8 x 8 lowest frequencies make the 64 bits

// cos((2x + 1) u pi / 2N) for the frequencies kept.
const std::array<std::array<double, kSampleSide>, kLow>& cosines() {
    static const auto table = [] {
        std::array<std::array<double, kSampleSide>, kLow> t{};
        for (int u = 0; u < kLow; ++u)
            for (int x = 0; x < kSampleSide; ++x)
                t[std::size_t(u)][std::size_t(x)] =
                    std::cos((2 * x + 1) * u * std::numbers::pi / (2.0 * kSampleSide));
        return t;
    }();
    return table;
}

}  // namespace

std::uint64_t picture_hash(const unsigned char* grey) {
    const auto& c = cosines();
    // Rows first: each row's lowest frequencies, then those down the columns.
    std::array<std::array<double, kLow>, kSampleSide> rows{};
    for (int y = 0; y < kSampleSide; ++y)
        for (int u = 0; u < kLow; ++u) {
            double sum = 0.0;
            for (int x = 0; x < kSampleSide; ++x)
                sum += grey[y * kSampleSide + x] * c[std::size_t(u)][std::size_t(x)];
            rows[std::size_t(y)][std::size_t(u)] = sum;
        }
    std::array<double, kLow * kLow> coefficients{};
    for (int v = 0; v < kLow; ++v)
        for (int u = 0; u < kLow; ++u) {
            double sum = 0.0;
            for (int y = 0; y < kSampleSide; ++y)
                sum += rows[std::size_t(y)][std::size_t(u)] * c[std::size_t(v)][std::size_t(y)];
            coefficients[std::size_t(v * kLow + u)] = sum;
        }
    // The median of the 63 others: the average brightness (the first
    // coefficient) says nothing of the picture's layout.
    std::array<double, kLow * kLow - 1> others{};
    std::copy(coefficients.begin() + 1, coefficients.end(), others.begin());
    std::nth_element(others.begin(), others.begin() + others.size() / 2, others.end());
    const double median = others[others.size() / 2];
    std::uint64_t hash = 0;
    for (std::size_t i = 1; i < coefficients.size(); ++i)
        if (coefficients[i] > median)
            hash |= std::uint64_t(1) << i;
    return hash;
}

Fingerprint fingerprint_of_samples(const QByteArray& raw) {
    Fingerprint fp;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
    for (qsizetype at = 0; at + kSampleBytes <= raw.size(); at += kSampleBytes)
        fp.frames.push_back(picture_hash(bytes + at));
    fp.frames_per_sample = kFramesPerSample;
    return fp;
}

double similarity(const Fingerprint& a, const Fingerprint& b, int match_bits) {
    if (a.empty() || b.empty())
        return 0.0;
    const auto matched = [match_bits](const Fingerprint& from, const Fingerprint& in) {
        const std::size_t per = std::size_t(std::max(1, from.frames_per_sample));
        std::size_t n = 0;
        for (std::size_t s = 0; s < from.samples(); ++s) {
            const auto first = from.frames.begin() + std::ptrdiff_t(s * per);
            const auto last =
                from.frames.begin() + std::ptrdiff_t(std::min(from.frames.size(), (s + 1) * per));
            const bool close = std::any_of(first, last, [&](auto f) {
                return std::any_of(in.frames.begin(), in.frames.end(), [&](std::uint64_t g) {
                    return std::popcount(f ^ g) <= match_bits;
                });
            });
            n += close ? 1 : 0;
        }
        return n;
    };
    const std::size_t samples = a.samples() + b.samples();
    if (samples == 0)
        return 0.0;
    return double(matched(a, b) + matched(b, a)) / double(samples);
}

nlohmann::ordered_json fingerprint_json(const Fingerprint& fp) {
    nlohmann::ordered_json frames = nlohmann::ordered_json::array();
    for (const std::uint64_t f : fp.frames)
        frames.push_back(QStringLiteral("%1").arg(f, 16, 16, QChar(u'0')).toStdString());
    return frames;
}

std::optional<Fingerprint> fingerprint_from_json(const nlohmann::ordered_json& value,
                                                 int frames_per_sample) {
    if (!value.is_array() || value.empty())
        return std::nullopt;
    Fingerprint fp;
    fp.frames_per_sample = std::max(1, frames_per_sample);
    for (const auto& item : value) {
        if (!item.is_string())
            return std::nullopt;
        const QString text = QString::fromStdString(item.get<std::string>());
        bool ok = false;
        const std::uint64_t f = text.toULongLong(&ok, 16);
        if (!ok || text.size() != 16)
            return std::nullopt;
        fp.frames.push_back(f);
    }
    return fp;
}

QString similarity_text(double value) {
    return fixed_text(value, 2);
}

}  // namespace cw
