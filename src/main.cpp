#include "base/mingw_runtime.h"
#include "base/version.h"
#include "media/portable.h"
#include "media/process.h"
#include "ui/app.h"
#include "ui/translation.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    cw::avoid_mingw_thread_exit_faults();
    QApplication qapp(argc, argv);
    // Where QSettings keeps the window's remembered settings.
    QCoreApplication::setOrganizationName(QStringLiteral("Clipweave"));
    QCoreApplication::setApplicationName(QStringLiteral("Clipweave"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CLIPWEAVE_VERSION));
    cw::install_qt_translation(qapp);
    // A portable copy keeps its settings, logs and cache beside itself; the
    // settings are read as the window is built.
    const auto portable = cw::use_portable_places();
    const std::unique_ptr<QWidget> root = cw::_build_root();
    cw::App app(root.get());
    if (portable)
        app.log_dir = portable->log_dir;
    // The window enters no job of its own (see enter_self_job): what it opens
    // for the user must outlive it, and its ffmpeg children each have one.
    root->show();
    // The tools are looked for once the window is up, so that a box saying
    // what is missing opens over it.
    QTimer::singleShot(0, &app, [&app] { app.check_tools(); });
    return qapp.exec();
}
