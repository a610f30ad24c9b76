/*
 * Puts up Qt's modal pickers and message boxes and turns each answer into a plain value for the
 * caller. The dialogs block until the user has answered, and nothing is kept between calls. Qt
 * reports a cancel in several ways (an empty path, a rejected dialog, a cleared flag); the pickers
 * and the text prompt map them all to an empty optional, so a caller has one thing to test. The
 * two file pickers pass their filters through qt_filter_text first.
 */
#include "ui/dialogs.h"

#include <QAbstractItemView>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>

namespace cw {

// Splits the patterns at ";", trims each and joins them with blanks: "Audio" with "*.mp3; *.wav"
// gives "Audio (*.mp3 *.wav)". Both parts go in through one arg call, so a "%2" inside the name
// stays as it is.
QString qt_filter_text(const FileFilter& filter) {
    QStringList patterns;
    for (const QString& p : filter.second.split(u';', Qt::SkipEmptyParts)) {
        const QString pattern = p.trimmed();
#ifndef Q_OS_WIN
        if (pattern == QStringLiteral("*.*")) {
            patterns << QStringLiteral("*");
            continue;
        }
#endif
        patterns << pattern;
    }
    return QStringLiteral("%1 (%2)").arg(filter.first, patterns.join(u' '));
}

std::optional<QString> QtDialogs::pick_folder(QWidget* parent, const QString& title,
                                              const QString& start_dir) {
    const QString dir = QFileDialog::getExistingDirectory(parent, title, start_dir);
    if (dir.isEmpty())
        return std::nullopt;
    return dir;
}

std::optional<QStringList> QtDialogs::pick_folders(QWidget* parent, const QString& title,
                                                   const QString& start_dir) {
    // The system's folder pickers take one folder; Qt's own takes several
    // once its views select more than one row.
    QFileDialog dialog(parent, title, start_dir);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // The loop below depends on this option: a native dialog has no Qt item views for findChildren
    // to return.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Accepting with nothing selected counts as a cancel, so a returned list holds at least one
    // path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles();
}

std::optional<QStringList> QtDialogs::pick_items(QWidget* parent, const QString& title,
                                                 const QString& text, const QStringList& items) {
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    // The layout makes its widgets children of the dialog, so they are freed with it on return.
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(text));
    auto* list = new QListWidget;
    for (const QString& item : items) {
        auto* row = new QListWidgetItem(item, list);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        // A row shows a check box only once it has a check state, so the unticked state must be
        // set too.
        row->setCheckState(Qt::Unchecked);
    }
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    QStringList picked;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            picked << list->item(i)->text();
    // Ok with nothing ticked gives an empty list, not an empty optional. The order is that of
    // `items`.
    return picked;
}

std::optional<QString> QtDialogs::pick_open_file(QWidget* parent, const QString& title,
                                                 const QString& start_dir,
                                                 const std::vector<FileFilter>& filters) {
    QStringList lines;
    for (const FileFilter& f : filters)
        lines << qt_filter_text(f);
    // Split at ";;", each line becomes its own entry in the dialog's filter list; with no filters
    // the string is empty and restricts nothing.
    const QString file = QFileDialog::getOpenFileName(parent, title, start_dir, lines.join(";;"));
    if (file.isEmpty())
        return std::nullopt;
    return file;
}

std::optional<QString> QtDialogs::pick_save_file(QWidget* parent, const QString& title,
                                                 const QString& start_path,
                                                 const std::vector<FileFilter>& filters) {
    QStringList lines;
    for (const FileFilter& f : filters)
        lines << qt_filter_text(f);
    // The result is only a name: nothing is created here, and the file need not exist.
    const QString file = QFileDialog::getSaveFileName(parent, title, start_path, lines.join(";;"));
    if (file.isEmpty())
        return std::nullopt;
    return file;
}

std::optional<QString> QtDialogs::ask_text(QWidget* parent, const QString& title,
                                           const QString& label, const QString& initial) {
    // Tells a cancel from an accepted empty line, which is returned as an empty string.
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

void QtDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    // No is the default, so pressing Enter at once does not confirm; any result but Yes is false.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

std::optional<int> QtDialogs::ask_choice(QWidget* parent, const QString& title, const QString& text,
                                         const QStringList& buttons) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    // Kept in the order of `buttons`, because the platform may arrange them on screen by role; the
    // position in here is the index returned.
    std::vector<QAbstractButton*> made;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const bool last = i + 1 == buttons.size();
        QPushButton* b =
            box.addButton(buttons[i], last ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        if (last) {
            box.setDefaultButton(b);
            box.setEscapeButton(b);
        }
        made.push_back(b);
    }
    box.exec();
    // Esc counts as a click on the last button: of three buttons it gives 2. With an empty
    // `buttons` nothing can match and the result is empty.
    for (std::size_t i = 0; i < made.size(); ++i)
        if (box.clickedButton() == made[i])
            return int(i);
    return std::nullopt;
}

bool QtDialogs::open_path(QWidget*, const QString& path) {
    // Built from a local path rather than parsed as a URL, so a "#" or "?" in a file name stays
    // part of the name.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace cw
