#include "ui/settings_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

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

QString app_data_path(const QString& name) {
    const QString settings = qEnvironmentVariable(kSettingsEnv);
    if (!settings.isEmpty())
        return QFileInfo(settings).absoluteDir().filePath(name);
    if (!open_settings())
        return {};
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return data.isEmpty() ? QString() : QDir(data).filePath(name);
}

}  // namespace cw
