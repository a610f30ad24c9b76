#pragma once

#include <QRandomGenerator>

#include <utility>
#include <vector>

namespace cw {

// The one process-wide generator. Seeded from the system; tests may reseed it.
QRandomGenerator& rng();
void seed_rng(quint32 seed);

// Uniform integer from lo to hi, both included.
inline int rand_int(int lo, int hi) {
    return lo + int(rng().bounded(quint32(hi - lo) + 1u));
}

// Fisher-Yates shuffle with the process-wide generator.
template <typename T>
void shuffle(std::vector<T>& items) {
    for (std::size_t i = items.size(); i > 1; --i) {
        const std::size_t j = rng().bounded(quint32(i));
        std::swap(items[i - 1], items[j]);
    }
}

}  // namespace cw
