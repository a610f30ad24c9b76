#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

namespace cw {

// A named file-type filter of the open-file picker: the name and its patterns
// separated by ";" ("*.mp3;*.wav").
using FileFilter = std::pair<QString, QString>;

// Every picker and message box the window opens goes through this interface,
// so that tests can answer them without a human.
class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // Folder picker opening in `start_dir` (empty: the toolkit's choice);
    // empty optional when the user cancels.
    virtual std::optional<QString> pick_folder(QWidget* parent, const QString& title,
                                               const QString& start_dir) = 0;
    // Several folders at once; the default asks for one.
    virtual std::optional<QStringList> pick_folders(QWidget* parent, const QString& title,
                                                    const QString& start_dir) {
        const std::optional<QString> one = pick_folder(parent, title, start_dir);
        if (!one)
            return std::nullopt;
        return QStringList{*one};
    }
    // Some of `items`, ticked in a list; empty optional when cancelled.
    virtual std::optional<QStringList> pick_items(QWidget* parent, const QString& title,
                                                  const QString& text,
                                                  const QStringList& items) = 0;
    // Open-file picker with named filters, the first one preselected.
    virtual std::optional<QString> pick_open_file(QWidget* parent, const QString& title,
                                                  const QString& start_dir,
                                                  const std::vector<FileFilter>& filters) = 0;
    // Save-file picker proposing `start_path`; empty optional when cancelled.
    virtual std::optional<QString> pick_save_file(QWidget* parent, const QString& title,
                                                  const QString& start_path,
                                                  const std::vector<FileFilter>& filters) = 0;
    // A line of text from the user, starting as `initial`; empty optional when
    // cancelled.
    virtual std::optional<QString> ask_text(QWidget* parent, const QString& title,
                                            const QString& label, const QString& initial) = 0;
    virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_info(QWidget* parent, const QString& title, const QString& text) = 0;
    // True when the user answers yes.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // A message with a button for each of `buttons`, the last one the
    // default and the answer to Esc; the index pressed, or empty when the box
    // is closed otherwise.
    virtual std::optional<int> ask_choice(QWidget* parent, const QString& title,
                                          const QString& text, const QStringList& buttons) = 0;
    // Opens a file or folder in the program the system gives it (a video in
    // the player, a folder in the file manager); false when none took it.
    virtual bool open_path(QWidget* parent, const QString& path) = 0;
};

// The real thing: QFileDialog and QMessageBox.
class QtDialogs : public Dialogs {
  public:
    std::optional<QString> pick_folder(QWidget* parent, const QString& title,
                                       const QString& start_dir) override;
    std::optional<QString> pick_open_file(QWidget* parent, const QString& title,
                                          const QString& start_dir,
                                          const std::vector<FileFilter>& filters) override;
    std::optional<QString> pick_save_file(QWidget* parent, const QString& title,
                                          const QString& start_path,
                                          const std::vector<FileFilter>& filters) override;
    std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                    const QString& initial) override;
    void show_error(QWidget* parent, const QString& title, const QString& text) override;
    void show_info(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<int> ask_choice(QWidget* parent, const QString& title, const QString& text,
                                  const QStringList& buttons) override;
    std::optional<QStringList> pick_folders(QWidget* parent, const QString& title,
                                            const QString& start_dir) override;
    std::optional<QStringList> pick_items(QWidget* parent, const QString& title,
                                          const QString& text, const QStringList& items) override;
    bool open_path(QWidget* parent, const QString& path) override;
};

// The filter line QFileDialog expects for one named filter: "音频文件 (*.mp3 *.wav)".
// Qt matches "*.*" only against names that contain a dot, so outside Windows it
// becomes "*" to keep "all files" meaning all files.
QString qt_filter_text(const FileFilter& filter);

}  // namespace cw
