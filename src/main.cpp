#include "base/mingw_runtime.h"
#include "base/version.h"
#include "media/process.h"
#include "ui/app.h"
#include "ui/translation.h"

#include <QApplication>

int main(int argc, char** argv) {
    cw::avoid_mingw_thread_exit_faults();
    QApplication qapp(argc, argv);
    // Where QSettings keeps the window's remembered settings.
    QCoreApplication::setOrganizationName(QStringLiteral("Clipweave"));
    QCoreApplication::setApplicationName(QStringLiteral("Clipweave"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CLIPWEAVE_VERSION));
    cw::install_qt_translation(qapp);
    const std::unique_ptr<QWidget> root = cw::_build_root();
    cw::App app(root.get());
    if (const auto why = cw::enter_self_job(cw::ProgramKind::Window))
        app._log(QStringLiteral("[警告] 无法把程序放入作业对象（%1），程序被强行结束时 ffmpeg "
                                "可能继续运行。")
                     .arg(*why));
    root->show();
    return qapp.exec();
}
