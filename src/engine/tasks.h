#pragma once

#include <QString>

namespace cw {

// Output name stem for an audio file of batch mode, from the file's name: the
// name without its last extension, trimmed of white space, with the characters
// that file systems reject replaced by "_" and full stops removed from both
// ends; "audio" when nothing is left.
QString audio_prefix_from_name(const QString& name);

}  // namespace cw
