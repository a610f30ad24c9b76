#include "ui/settings_store.h"

#include <QCoreApplication>
#include <QSettings>

namespace cw {

std::unique_ptr<QSettings> open_settings() {
    const QString path = qEnvironmentVariable(kSettingsEnv);
    if (!path.isEmpty())
        return std::make_unique<QSettings>(path, QSettings::IniFormat);
    // Only the program itself names its organisation; a window built by a
    // test or another host without a settings file keeps no memory, so one
    // window's choices never leak into the next.
    if (QCoreApplication::organizationName().isEmpty())
        return nullptr;
    return std::make_unique<QSettings>();
}

}  // namespace cw
