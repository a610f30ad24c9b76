#pragma once

#include <QString>

#include <memory>

class QSettings;

namespace cw {

// The environment variable that names the settings file (INI format) in
// place of the platform's usual location; tests point it at a temporary file.
inline constexpr char kSettingsEnv[] = "CLIPWEAVE_SETTINGS";

// The window's remembered settings: the file named by CLIPWEAVE_SETTINGS when
// it is set, else the platform's usual place for the organisation and
// application names set in main(); null when neither is given, so a window
// that its host did not name remembers nothing.
std::unique_ptr<QSettings> open_settings();

// `name` in the application's data folder, or beside the settings file
// CLIPWEAVE_SETTINGS names (so tests keep it in their temporary folder);
// empty when the window keeps no settings.
QString app_data_path(const QString& name);

}  // namespace cw
