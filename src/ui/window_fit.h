#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace cw {

// The window's opening size: `wanted` where the screen's available area has
// room for it, else shrunk to that area, leaving `title_bar_px` for the frame
// the window manager adds above the client area.
QSize fit_window_size(QSize wanted, QSize available, int title_bar_px = 40);

// Where the window's frame goes (its top-left corner, the title bar of
// `title_bar_px` included) for a client area of `client`: the remembered
// place when the whole window is inside `available` there, else moved the
// least that puts it inside; with no place remembered, centred. The frame is
// placed, not the client area, because that is what a window system keeps
// and gives back: mixing the two moves a window down by its title bar's
// height at every start.
QPoint window_position(std::optional<QPoint> frame_pos, QSize client, QRect available,
                       int title_bar_px = 40);

// The share of the splitter's height the upper part had, kept in place of
// pixels, so the split looks the same on a screen of another height; the
// sizes it gives back for `total` pixels, neither part below `min_px`.
double splitter_share(int upper, int lower);
QList<int> sizes_for_share(double share, int total, int min_px = 80);

}  // namespace cw
