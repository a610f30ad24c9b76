#include "base/whole_file.h"

#include <QSaveFile>

namespace cw {

std::optional<QString> write_whole_file(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // A small file sits in the write buffer until the flush, which is where
    // a full disk shows: without this check the commit would rename an empty
    // file over the old one.
    if (file.write(bytes) != bytes.size() || !file.flush() ||
        file.error() != QFileDevice::NoError) {
        const QString error = file.errorString();
        file.cancelWriting();
        file.commit();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

}  // namespace cw
