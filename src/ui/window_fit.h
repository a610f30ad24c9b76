#pragma once

#include <QList>
#include <QRect>
#include <QSize>

namespace cw {

// The window's opening size: `wanted` where the screen's available area has
// room for it, else shrunk to that area, leaving `title_bar_px` for the frame
// the window manager adds above the client area.
QSize fit_window_size(QSize wanted, QSize available, int title_bar_px = 40);

// A window's remembered frame put back on the screen it opens on: shrunk to
// the screen's available area (less the title bar) and moved so that all of
// it is inside, so a size kept from a larger screen or a screen that is gone
// comes back whole.
QRect clamp_to_screen(QRect window, QRect available, int title_bar_px = 40);

// The share of the splitter's height the upper part had, kept in place of
// pixels, so the split looks the same on a screen of another height; the
// sizes it gives back for `total` pixels, neither part below `min_px`.
double splitter_share(int upper, int lower);
QList<int> sizes_for_share(double share, int total, int min_px = 80);

}  // namespace cw
