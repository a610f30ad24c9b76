#pragma once

#include <QString>
#include <QStringList>

namespace cw {

// Video and audio file extensions, tested on the lower-cased name.
extern const QStringList SUPPORTED_EXTS;
extern const QStringList SUPPORTED_AUDIO_EXTS;

bool has_supported_ext(const QString& name, const QStringList& exts);

// The extensions as a file picker's pattern list: "*.mp3;*.wav;...".
QString ext_patterns(const QStringList& exts);

}  // namespace cw
