#include "media/portable.h"

#include "base/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace cw {

std::optional<DataPlaces> portable_places(const QString& program_dir, bool has_marker) {
    if (!has_marker || program_dir.isEmpty())
        return std::nullopt;
    return DataPlaces{join_path(program_dir, QStringLiteral("settings.ini")),
                      join_path(program_dir, QStringLiteral("logs")),
                      join_path(program_dir, QStringLiteral("cache"))};
}

std::optional<DataPlaces> use_portable_places() {
    if (!QCoreApplication::instance())
        return std::nullopt;
    const QString dir = QCoreApplication::applicationDirPath();
    const auto places = portable_places(
        dir, QFileInfo(QDir(dir).filePath(QLatin1String(kPortableMarker))).isFile());
    if (!places)
        return std::nullopt;
    // What the user or a test set explicitly still wins.
    if (qEnvironmentVariableIsEmpty("CLIPWEAVE_SETTINGS"))
        qputenv("CLIPWEAVE_SETTINGS", places->settings_file.toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("CLIPWEAVE_CACHE_DIR"))
        qputenv("CLIPWEAVE_CACHE_DIR", places->cache_dir.toLocal8Bit());
    return places;
}

}  // namespace cw
