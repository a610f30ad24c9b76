#include "base/random.h"

namespace cw {

namespace {
QRandomGenerator& generator() {
    static QRandomGenerator gen(QRandomGenerator::system()->generate());
    return gen;
}
}  // namespace

QRandomGenerator& rng() {
    return generator();
}

void seed_rng(quint32 seed) {
    generator().seed(seed);
}

}  // namespace cw
