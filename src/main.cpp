#include "ui/app.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    const std::unique_ptr<QWidget> root = cw::_build_root();
    cw::App app(root.get());
    root->show();
    return qapp.exec();
}
