/*
 * Works out window and splitter geometry from plain numbers, without touching a widget or a
 * screen. An available area that is empty means the screen is unknown, and the wanted values are
 * then passed through.
 */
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

QPoint window_position(std::optional<QPoint> frame_pos, QSize client, QRect available,
                       int title_bar_px) {
    if (available.isEmpty())
        return frame_pos.value_or(QPoint(0, 0));
    const QSize frame(client.width(), client.height() + title_bar_px);
    // QRect::right() is left + width - 1, hence the + 1. The outer max keeps the upper bound from
    // falling below the lower one, which std::clamp requires, when the frame is larger than the
    // area.
    const int x_max = std::max(available.left(), available.right() + 1 - frame.width());
    const int y_max = std::max(available.top(), available.bottom() + 1 - frame.height());
    if (!frame_pos)
        return QPoint(available.left() + (x_max - available.left()) / 2,
                      available.top() + (y_max - available.top()) / 2);
    return QPoint(std::clamp(frame_pos->x(), available.left(), x_max),
                  std::clamp(frame_pos->y(), available.top(), y_max));
}

double splitter_share(int upper, int lower) {
    const int total = upper + lower;
    return total > 0 ? double(upper) / double(total) : 0.5;
}

QList<int> sizes_for_share(double share, int total, int min_px) {
    if (total <= 0)
        return {0, 0};
    // Capping the minimum at half keeps the clamp's bounds in order: a total of 100 with min_px 80
    // gives 50 and 50.
    const int floor_px = std::min(min_px, total / 2);
    const int upper = std::clamp(int(std::lround(std::clamp(share, 0.0, 1.0) * total)), floor_px,
                                 total - floor_px);
    return {upper, total - upper};
}

}  // namespace cw
