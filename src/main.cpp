#include "ui/app.h"
#include "ui/translation.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    // Where QSettings keeps the window's remembered settings.
    QCoreApplication::setOrganizationName(QStringLiteral("Clipweave"));
    QCoreApplication::setApplicationName(QStringLiteral("Clipweave"));
    cw::install_qt_translation(qapp);
    const std::unique_ptr<QWidget> root = cw::_build_root();
    cw::App app(root.get());
    root->show();
    return qapp.exec();
}
