#include "ui/window_fit.h"

#include <algorithm>
#include <cmath>

namespace cw {

QSize fit_window_size(QSize wanted, QSize available, int title_bar_px) {
    if (available.isEmpty())
        return wanted;
    return QSize(std::min(wanted.width(), available.width()),
                 std::min(wanted.height(), std::max(available.height() - title_bar_px, 1)));
}

QRect clamp_to_screen(QRect window, QRect available, int title_bar_px) {
    if (available.isEmpty() || window.isEmpty())
        return window;
    const QSize size = fit_window_size(window.size(), available.size(), title_bar_px);
    // The rectangle is the client area; the title bar sits above it.
    const int x_max = available.right() + 1 - size.width();
    const int y_min = available.top() + std::min(title_bar_px, available.height() - size.height());
    const int y_max = available.bottom() + 1 - size.height();
    return QRect(
        QPoint(std::clamp(window.left(), available.left(), std::max(available.left(), x_max)),
               std::clamp(window.top(), y_min, std::max(y_min, y_max))),
        size);
}

double splitter_share(int upper, int lower) {
    const int total = upper + lower;
    return total > 0 ? double(upper) / double(total) : 0.5;
}

QList<int> sizes_for_share(double share, int total, int min_px) {
    if (total <= 0)
        return {0, 0};
    const int floor_px = std::min(min_px, total / 2);
    const int upper = std::clamp(int(std::lround(std::clamp(share, 0.0, 1.0) * total)), floor_px,
                                 total - floor_px);
    return {upper, total - upper};
}

}  // namespace cw
