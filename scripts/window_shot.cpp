// Takes the README's picture of the main window: the real window, maximised on
// whatever display it is given (scripts/window-shot.sh gives it a 1366x768
// Xvfb screen with a window manager), after a short run on a sample library.
// Usage: window_shot OUT.png OUTPUT_DIR FOLDER...
#include "base/mingw_runtime.h"
#include "ui/app.h"
#include "ui/translation.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

void pump_for(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv) {
    cw::avoid_mingw_thread_exit_faults();
    QApplication qapp(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4) {
        std::fputs("usage: window_shot OUT.png OUTPUT_DIR FOLDER...\n", stderr);
        return 2;
    }
    cw::install_qt_translation(qapp);
    const std::unique_ptr<QWidget> root = cw::_build_root();
    cw::App app(root.get());
    app.on_drop_items(args.mid(3));
    app.ent_out->setText(args.at(2));
    root->showMaximized();
    pump_for(1500);

    app.on_start();
    QElapsedTimer t;
    t.start();
    while (app.running() && t.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    pump_for(1500);

    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    if (shot.isNull() || !shot.save(args.at(1))) {
        std::fputs("window_shot: could not grab or save the screen\n", stderr);
        return 1;
    }
    return app.running() ? 1 : 0;
}
