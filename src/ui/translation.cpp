#include "ui/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace cw {

bool install_qt_translation(QCoreApplication& app, const QString& locale) {
    auto* translator = new QTranslator(&app);
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Beside the program first, for an installation that carries its own Qt
    // (Windows), then the system's folder.
    const QString own = QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
    if (translator->load(QStringLiteral("qtbase_") + locale, own) ||
        translator->load(QStringLiteral("qtbase_") + locale, dir)) {
        app.installTranslator(translator);
        return true;
    }
    delete translator;
    return false;
}

}  // namespace cw
