#pragma once

#include <QString>

#include <optional>

namespace cw {

// A file of this name beside the program makes that copy portable: it keeps
// its settings, run logs and probe cache in its own folder, touches nothing
// of the user's profile and shares nothing with an installed copy.
inline constexpr char kPortableMarker[] = "portable";

struct DataPlaces {
    QString settings_file;  // an INI file
    QString log_dir;
    QString cache_dir;
};

// Where a portable copy in `program_dir` keeps its data; nothing when the
// folder holds no marker.
std::optional<DataPlaces> portable_places(const QString& program_dir, bool has_marker);

// At start: when the program's folder holds the marker, the settings file and
// the cache folder are pointed there (CLIPWEAVE_SETTINGS and
// CLIPWEAVE_CACHE_DIR, unless set already) and the places are given back, so
// the window can put its logs there too. Needs the application object.
std::optional<DataPlaces> use_portable_places();

}  // namespace cw
