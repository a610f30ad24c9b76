#include "ui/window_fit.h"

#include <algorithm>

namespace cw {

QSize fit_window_size(QSize wanted, QSize available, int title_bar_px) {
    if (available.isEmpty())
        return wanted;
    return QSize(std::min(wanted.width(), available.width()),
                 std::min(wanted.height(), std::max(available.height() - title_bar_px, 1)));
}

}  // namespace cw
