#pragma once

#include <QSize>

namespace cw {

// The window's opening size: `wanted` where the screen's available area has
// room for it, else shrunk to that area, leaving `title_bar_px` for the frame
// the window manager adds above the client area.
QSize fit_window_size(QSize wanted, QSize available, int title_bar_px = 40);

}  // namespace cw
