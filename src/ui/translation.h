#pragma once

#include <QString>

class QCoreApplication;

namespace cw {

// Loads Qt's own Chinese texts (message-box buttons, the file and folder
// dialogs) from the system's Qt translations folder, so Qt speaks the same
// language as the rest of the window. False when the file is not there; the
// window then simply shows Qt's English texts.
bool install_qt_translation(QCoreApplication& app, const QString& locale = QStringLiteral("zh_CN"));

}  // namespace cw
