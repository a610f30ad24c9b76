#pragma once

#include <QString>

#include <functional>

namespace cw {

using LogFn = std::function<void(const QString&)>;  // one line, no line end
using ProgressFn = std::function<void(double)>;     // percentage 0..100
using StatusFn = std::function<void(const QString&)>;

}  // namespace cw
