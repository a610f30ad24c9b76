#include "media/named_pipe.h"

#include <QFile>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

namespace cw {

NamedPipe::NamedPipe(const QString& path) : path_(path) {
#ifdef Q_OS_WIN
    error_ = QStringLiteral("named pipes by path are not available here");
#else
    QFile::remove(path_);
    if (::mkfifo(QFile::encodeName(path_).constData(), 0600) == 0)
        created_ = true;
    else
        error_ = QString::fromLocal8Bit(std::strerror(errno));
#endif
}

NamedPipe::~NamedPipe() {
    close();
    if (created_)
        QFile::remove(path_);
}

bool NamedPipe::hold_open() {
#ifdef Q_OS_WIN
    return false;
#else
    if (fd_ >= 0)
        return true;
    if (!created_)
        return false;
    // Without a reader a non-blocking open for writing fails (ENXIO) instead
    // of waiting, so the caller can watch the reader in the meantime.
    // Close-on-exec: a child that inherited this end would keep the reader
    // from ever seeing the end of its input.
    fd_ = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return false;
#ifdef F_SETPIPE_SZ
    // Raw frames are megabytes each; a wider pipe means fewer wake-ups on
    // both sides than the default 64 KiB.
    ::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
#endif
    return true;
#endif
}

void NamedPipe::close() {
#ifndef Q_OS_WIN
    if (fd_ >= 0)
        ::close(fd_);
#endif
    fd_ = -1;
}

}  // namespace cw
