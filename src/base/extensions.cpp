#include "base/extensions.h"

namespace cw {

const QStringList SUPPORTED_EXTS = {".mp4", ".mov", ".m4v", ".avi", ".mkv", ".webm", ".ts"};
const QStringList SUPPORTED_AUDIO_EXTS = {".mp3", ".wav", ".m4a", ".aac", ".flac", ".ogg"};

bool has_supported_ext(const QString& name, const QStringList& exts) {
    const QString lower = name.toLower();
    for (const QString& ext : exts)
        if (lower.endsWith(ext))
            return true;
    return false;
}

QString ext_patterns(const QStringList& exts) {
    QStringList patterns;
    for (const QString& ext : exts)
        patterns << u'*' + ext;
    return patterns.join(u';');
}

}  // namespace cw
