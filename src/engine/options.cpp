#include "engine/options.h"

namespace cw {

Options default_options() {
    Options o;
    o.strategy = QStringLiteral("transcode_concat");
    o.mode = QStringLiteral("seq");
    o.preset = QStringLiteral("medium");
    o.encoder = QStringLiteral("x264");
    o.folder_dedupe = QStringLiteral("none");
    return o;
}

}  // namespace cw
