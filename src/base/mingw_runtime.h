#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace cw {

// MinGW emulates thread_local storage and can free it when a thread ends,
// before the destructors of the objects held there run. Qt keeps a
// per-thread JIT stack for QRegularExpression in such an object, so a worker
// thread that matched a pattern would free garbage as it ends and corrupt
// the heap. Without the JIT, Qt never touches that stack. The program's
// patterns are short and matched against single lines, where the
// interpreter's cost does not show. Call first thing in main(), before any
// pattern is matched.
inline void avoid_mingw_thread_exit_faults() {
#ifdef __MINGW32__
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif
}

}  // namespace cw
