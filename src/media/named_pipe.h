#pragma once

#include <QString>

namespace cw {

// A named pipe (FIFO) in a folder of the program's, read by one child from
// start to end while other children write into it one after another. From
// the moment the reader has opened it, this object keeps a write end open, so
// the reader sees the end of its input only at close(), never in the gap
// between two writers. POSIX systems only: elsewhere it is never created.
class NamedPipe {
  public:
    // Makes the pipe at `path`; created() says whether that worked.
    explicit NamedPipe(const QString& path);
    // Closes the write end and removes the pipe.
    ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    bool created() const { return created_; }
    QString path() const { return path_; }
    // Why the pipe could not be made, when it could not.
    QString error() const { return error_; }

    // Tries, without waiting, to open the write end: true once the reader
    // has opened the pipe (and from then on).
    bool hold_open();
    // Closes the write end: the reader sees the end of its input once every
    // writer has closed too.
    void close();

  private:
    QString path_;
    QString error_;
    bool created_ = false;
    int fd_ = -1;
};

}  // namespace cw
