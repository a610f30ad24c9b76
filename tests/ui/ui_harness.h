#pragma once

#include "support/fixtures.h"
#include "support/scope_guards.h"
#include "ui/app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace cwtest {

// Answers the window's pickers and message boxes from queues, and records
// every box shown.
class FakeDialogs : public cw::Dialogs {
  public:
    struct Box {
        QString kind;  // "error" | "info" | "question"
        QString title;
        QString text;
    };
    struct FileCall {
        QString title;
        std::vector<cw::FileFilter> filters;
        QString start_dir;
    };

    std::deque<std::optional<QString>> folder_answers;
    std::deque<std::optional<QString>> file_answers;
    bool yes_answer = false;
    QStringList folder_titles;
    QStringList folder_start_dirs;
    std::vector<FileCall> file_calls;
    std::vector<Box> boxes;

    std::optional<QString> pick_folder(QWidget*, const QString& title,
                                       const QString& start_dir) override {
        folder_titles << title;
        folder_start_dirs << start_dir;
        return take(folder_answers);
    }
    // Answers for the several-folders picker; when none is queued it asks
    // the one-folder queue, as the real default does.
    std::deque<QStringList> folders_answers;
    std::optional<QStringList> pick_folders(QWidget* parent, const QString& title,
                                            const QString& start_dir) override {
        if (folders_answers.empty())
            return cw::Dialogs::pick_folders(parent, title, start_dir);
        folder_titles << title;
        QStringList answer = folders_answers.front();
        folders_answers.pop_front();
        return answer;
    }
    std::deque<std::optional<QStringList>> items_answers;
    std::optional<QStringList> pick_items(QWidget*, const QString& title, const QString& text,
                                          const QStringList&) override {
        boxes.push_back({QStringLiteral("items"), title, text});
        if (items_answers.empty())
            return std::nullopt;
        std::optional<QStringList> answer = items_answers.front();
        items_answers.pop_front();
        return answer;
    }
    std::optional<QString> pick_open_file(QWidget*, const QString& title, const QString& start_dir,
                                          const std::vector<cw::FileFilter>& filters) override {
        file_calls.push_back({title, filters, start_dir});
        return take(file_answers);
    }
    std::optional<QString> pick_save_file(QWidget*, const QString& title, const QString& start_path,
                                          const std::vector<cw::FileFilter>& filters) override {
        file_calls.push_back({title, filters, start_path});
        return take(file_answers);
    }
    std::deque<std::optional<QString>> text_answers;
    std::optional<QString> ask_text(QWidget*, const QString& title, const QString&,
                                    const QString&) override {
        boxes.push_back({QStringLiteral("text"), title, QString()});
        return take(text_answers);
    }
    void show_error(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({QStringLiteral("error"), title, text});
    }
    void show_info(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({QStringLiteral("info"), title, text});
    }
    // Runs while a question is open, before it is answered (a run may end
    // meanwhile).
    std::function<void()> while_asking;
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({QStringLiteral("question"), title, text});
        if (while_asking)
            while_asking();
        return yes_answer;
    }
    std::deque<std::optional<int>> choice_answers;
    std::vector<QStringList> choice_buttons;
    std::optional<int> ask_choice(QWidget*, const QString& title, const QString& text,
                                  const QStringList& buttons) override {
        boxes.push_back({QStringLiteral("choice"), title, text});
        choice_buttons.push_back(buttons);
        if (choice_answers.empty())
            return std::nullopt;
        const std::optional<int> answer = choice_answers.front();
        choice_answers.pop_front();
        return answer;
    }
    QStringList opened;  // every path handed to the system
    bool open_path(QWidget*, const QString& path) override {
        opened << path;
        return true;
    }

  private:
    static std::optional<QString> take(std::deque<std::optional<QString>>& q) {
        if (q.empty())
            return std::nullopt;
        // Copied out as plain values: g++ 12 misreads a moved optional here
        // as maybe uninitialised.
        const bool answered = q.front().has_value();
        const QString value = q.front().value_or(QString());
        q.pop_front();
        if (!answered)
            return std::nullopt;
        return value;
    }
};

// One QApplication for the whole test process.
inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The offscreen screen is 800x600 unless told otherwise; the window
        // fits itself to the screen, so give it a desktop-sized one.
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if (platform.isEmpty() || platform == "offscreen") {
            static QTemporaryDir dir;
            const QString config = dir.path() + QStringLiteral("/screen.json");
            QFile f(config);
            if (f.open(QIODevice::WriteOnly))
                f.write(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1920,)"
                        R"( "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            f.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
        }
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs the event loop until `done` holds; a generous cap only keeps a broken
// build from hanging forever, and the caller asserts on `done` afterwards.
inline bool pump_until(const std::function<bool()>& done, int cap_ms = 180000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < cap_ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

inline void pump() {
    QCoreApplication::processEvents();
}

// A window on a fresh root with fake dialogs.
class AppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qt_app();
        // Every test starts from its own empty settings file, never the
        // user's own.
        settings_dir = std::make_unique<QTemporaryDir>();
        settings_env.emplace("CLIPWEAVE_SETTINGS",
                             settings_dir->filePath(QStringLiteral("settings.ini")).toLocal8Bit());
        root = cw::_build_root();
        dialogs = std::make_shared<FakeDialogs>();
        app = std::make_unique<cw::App>(root.get(), dialogs);
        // Run logs go beside the settings, never into the user's data folder.
        app->log_dir = settings_dir->filePath(QStringLiteral("logs"));
    }
    void TearDown() override {
        app.reset();
        root.reset();
    }

    QStringList log_lines() const {
        app->flush_log();
        const QString text = app->log_widget->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }

    std::unique_ptr<QTemporaryDir> settings_dir;
    std::optional<EnvGuard> settings_env;
    std::unique_ptr<QWidget> root;
    std::shared_ptr<FakeDialogs> dialogs;
    std::unique_ptr<cw::App> app;
};

}  // namespace cwtest
