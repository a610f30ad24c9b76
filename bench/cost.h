#pragma once

// CPU time and wall time of one piece of work, for the benchmarks that time
// code in-process.

#include <QElapsedTimer>

#include <ctime>
#include <functional>

namespace bench {

struct Cost {
    double cpu_s;
    double wall_s;
};

inline Cost measure(const std::function<void()>& fn) {
    QElapsedTimer wall;
    const std::clock_t c0 = std::clock();
    wall.start();
    fn();
    return {double(std::clock() - c0) / CLOCKS_PER_SEC, double(wall.nsecsElapsed()) / 1e9};
}

}  // namespace bench
