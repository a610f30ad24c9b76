/*
 * Keeps one log file per run in a folder and removes the oldest ones. Opening picks a free name
 * from the start time, creates the file and then prunes; appending writes to that file until it is
 * closed or another is opened.
 */
#include "engine/run_log_file.h"

#include "base/paths.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace cw {

namespace {

const QRegularExpression& run_log_name() {
    static const QRegularExpression re(QStringLiteral("^run_\\d{8}_\\d{6}(_\\d+)?\\.log$"));
    return re;
}

// "_10" sorts after "_9": the counter compares as a number.
bool older(const QString& a, const QString& b) {
    // The first 19 characters hold the date and time in fixed-width digits, so comparing them as
    // text gives time order.
    const QString stem_a = a.left(19);  // "run_20261216_153012"
    const QString stem_b = b.left(19);
    if (stem_a != stem_b)
        return stem_a < stem_b;
    const auto counter = [](const QString& name) {
        // A name without a counter has 23 characters and counts as 1, ahead of "_2". With "_10" it
        // has 26, and mid(20, 2) yields "10".
        return name.size() > 23 ? name.mid(20, name.size() - 24).toLongLong() : 1LL;
    };
    return counter(a) < counter(b);
}

}  // namespace

QString run_log_dir() {
    return join_path(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                     QStringLiteral("logs"));
}

QStringList run_logs_beyond(QStringList names, int keep) {
    // Names of another form are dropped here, so other files in the folder are never offered for
    // deletion.
    names.removeIf([](const QString& n) { return !run_log_name().match(n).hasMatch(); });
    std::sort(names.begin(), names.end(), older);
    const qsizetype extra = names.size() - std::max(0, keep);
    return extra > 0 ? names.mid(0, extra) : QStringList();
}

// Returns nothing on success and the error text on failure. A log still open from before is closed
// first.
std::optional<QString> RunLogFile::open(const QString& dir, const QDateTime& start, int keep) {
    close();
    QString error;
    if (!make_folder(dir, &error))
        return error;
    const QString base = QStringLiteral("run_") + start.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString name = base + QStringLiteral(".log");
    for (int k = 2; QFileInfo::exists(join_path(dir, name)); ++k)
        name = base + QStringLiteral("_%1.log").arg(k);
    file_.setFileName(join_path(dir, name));
    // NewOnly: a log of another window started in the same second is
    // never written into.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Text))
        return file_.errorString();
    path_ = file_.fileName();
    // Listed after the new file exists, so that file counts towards `keep`.
    const QStringList all = QDir(dir).entryList(QDir::Files);
    for (const QString& old : run_logs_beyond(all, keep))
        QFile::remove(join_path(dir, old));
    return std::nullopt;
}

void RunLogFile::append(const QString& line) {
    if (!file_.isOpen())
        return;
    file_.write(line.toUtf8() + '\n');
    // Hands each line to the system at once, so it is not lost in the buffer if the program
    // crashes.
    file_.flush();
}

void RunLogFile::close() {
    if (file_.isOpen())
        file_.close();
}

}  // namespace cw
