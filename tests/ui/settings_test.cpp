/*
 * Checks that what a user leaves in the window is found again by a second window built on the same
 * settings file. Each test changes or damages state through the first window or on disk, has the
 * settings written by closing the window or by save_settings, then builds the second window with
 * reopen() and compares the two. The first window stays alive meanwhile, so its live values serve
 * as the expected ones. Both windows share one fake dialogs object, and the log lines of the
 * second show what it reported while loading.
 */
#include "ui/log_panel.h"
#include "ui/loose_spin_box.h"
#include "ui/window_fit.h"
#include "ui_harness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>

#include <cmath>

namespace cwtest {
namespace {

// Every option control of a window, in building order.
struct Controls {
    QList<QCheckBox*> checks;
    QList<QComboBox*> combos;
    QList<QLineEdit*> entries;
    QList<cw::LooseSpinBox*> spins;
};

// Walks the whole widget tree, so two windows built by the same code give lists in the same order
// and can be compared index by index.
Controls controls_of(QWidget* root) {
    Controls c{root->findChildren<QCheckBox*>(),
               root->findChildren<QComboBox*>(),
               {},
               root->findChildren<cw::LooseSpinBox*>()};
    // Spin boxes and combo boxes hold line edits of their own.
    for (QLineEdit* e : root->findChildren<QLineEdit*>()) {
        // Without this check the inner editors would be listed as entries too, and the test would
        // write its entry text into spin boxes and combo boxes.
        if (!qobject_cast<QAbstractSpinBox*>(e->parent()) && !qobject_cast<QComboBox*>(e->parent()))
            c.entries << e;
    }
    return c;
}

class SettingsTest : public AppTest {
  protected:
    // A second window on the same settings file, as at the next start.
    std::unique_ptr<QWidget> root2;
    std::unique_ptr<cw::App> app2;
    // The settings path set in SetUp is still in the environment, so the new App reads what the
    // first window wrote. Settings must be saved before this call.
    void reopen() {
        root2 = cw::_build_root();
        app2 = std::make_unique<cw::App>(root2.get(), dialogs);
    }
    // Flushes first, so that lines still waiting to reach the panel are counted.
    QStringList log_lines2() const {
        app2->flush_log();
        return app2->log_panel->lines();
    }
    void TearDown() override {
        // The App was built on a raw pointer to its root, so it goes first, the same order the
        // base class uses for the first window.
        app2.reset();
        root2.reset();
        AppTest::TearDown();
    }
};

TEST_F(SettingsTest, EveryControlComesBackInTheNextWindow) {
    QTemporaryDir media;
    const QString a = media.filePath(QStringLiteral("素材 A"));
    const QString b = media.filePath(QStringLiteral("b"));
    // The folders must really exist, because a missing one is dropped from the list at the next
    // start.
    ASSERT_TRUE(QDir().mkpath(a) && QDir().mkpath(b));
    app->folders = {a, b};
    app->refresh_list();
    app->form().set_audio_paths(media.filePath(QStringLiteral("song.mp3")),
                                media.filePath(QStringLiteral("audio")));
    app->out_set = true;
    app->picker_dirs = {media.filePath(QStringLiteral("p1")), media.filePath(QStringLiteral("p2")),
                        media.filePath(QStringLiteral("p3")), media.filePath(QStringLiteral("p4"))};

    // Change every control away from its opening value.
    Controls c = controls_of(root.get());
    // Guards against a search that finds nothing, which would let the loops below pass without
    // checking anything.
    ASSERT_GE(c.checks.size(), 13);
    for (QCheckBox* box : c.checks)
        box->setChecked(!box->isChecked());
    // Steps to the next choice and wraps from the last to the first: with 3 choices, index 2
    // becomes 0. A combo with a single choice stays where it is.
    for (QComboBox* combo : c.combos)
        combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
    // Gives each entry its own text, "2.5", "3.5" and so on by index, so two entries swapped on
    // loading would show up.
    for (qsizetype i = 0; i < c.entries.size(); ++i) {
        if (c.entries[i] != app->form().ent_audio)  // shows the audio file or folder
            c.entries[i]->setText(QStringLiteral("%1.5").arg(i + 2));
    }
    for (qsizetype i = 0; i < c.spins.size(); ++i)
        c.spins[i]->set_text(QString::number(i + 3));
    root->resize(1010, 700);
    root->move(33, 44);
    // Holds pointers, not copies of the values: the comparisons below read the first window's
    // controls after it is closed, which works because root is still alive.
    const Controls before = controls_of(root.get());
    // Flipping every check box must have led to these states; the checks on the hidden log panel
    // and on the audio entry further down rest on them.
    ASSERT_FALSE(app->chk_show_log->isChecked());
    ASSERT_TRUE(app->log_panel->key_only());
    ASSERT_TRUE(app->form().chk_audio_batch->isChecked());

    // Closing is what saves here; the test makes no save_settings call.
    EXPECT_TRUE(root->close());
    reopen();

    const Controls after = controls_of(root2.get());
    // The counts must match before the loop, or an index could run past the shorter list.
    ASSERT_EQ(after.checks.size(), before.checks.size());
    for (qsizetype i = 0; i < before.checks.size(); ++i)
        EXPECT_EQ(after.checks[i]->isChecked(), before.checks[i]->isChecked())
            << before.checks[i]->text().toStdString();
    ASSERT_EQ(after.combos.size(), before.combos.size());
    for (qsizetype i = 0; i < before.combos.size(); ++i)
        EXPECT_EQ(after.combos[i]->currentText(), before.combos[i]->currentText());
    ASSERT_EQ(after.entries.size(), before.entries.size());
    for (qsizetype i = 0; i < before.entries.size(); ++i)
        EXPECT_EQ(after.entries[i]->text(), before.entries[i]->text());
    ASSERT_EQ(after.spins.size(), before.spins.size());
    for (qsizetype i = 0; i < before.spins.size(); ++i)
        EXPECT_EQ(after.spins[i]->text(), before.spins[i]->text());

    EXPECT_EQ(app2->folders, QStringList({a, b}));
    EXPECT_EQ(app2->listbox->count(), 2);
    EXPECT_EQ(app2->form().ent_audio->text(),
              app->form().audio_dir());  // batch mode shows the folder
    // The entry shows the folder in batch mode, so the single file's path has to be checked apart
    // from it.
    EXPECT_EQ(app2->form().audio_path(), app->form().audio_path());
    EXPECT_EQ(app2->form().audio_dir(), app->form().audio_dir());
    EXPECT_TRUE(app2->out_set);
    EXPECT_EQ(app2->picker_dirs.folders, app->picker_dirs.folders);
    EXPECT_EQ(app2->picker_dirs.out_dir, app->picker_dirs.out_dir);
    EXPECT_EQ(app2->picker_dirs.audio_file, app->picker_dirs.audio_file);
    EXPECT_EQ(app2->picker_dirs.audio_dir, app->picker_dirs.audio_dir);
    EXPECT_EQ(root2->size(), QSize(1010, 700));
    EXPECT_EQ(root2->pos(), QPoint(33, 44));
    EXPECT_FALSE(app2->log_panel->isVisibleTo(root2.get()));
    // An empty log means the load dropped no folder and found the file readable.
    EXPECT_TRUE(log_lines2().isEmpty());
}

// The split comes back as the user left it, on the screens where it used to
// squash the settings, and does not drift over further restarts.
TEST_F(SettingsTest, TheSplitComesBackAfterEachRestart) {
    const auto share_of = [](QWidget* r) {
        const QList<int> sizes = r->findChild<QSplitter*>()->sizes();
        return cw::splitter_share(sizes[0], sizes[1]);
    };
    struct Case {
        QSize size;
        double share;
    };
    for (const Case& c : {Case{QSize(1366, 768 - 40), 0.73}, Case{QSize(1280, 720 - 40), 0.75}}) {
        SCOPED_TRACE(c.size.height());
        root->resize(c.size);
        // The splitter has real pane sizes once the window is shown and its events have run, so
        // the sizes are read after pump().
        root->show();
        pump();
        auto* splitter = root->findChild<QSplitter*>();
        const QList<int> sizes = splitter->sizes();
        splitter->setSizes(cw::sizes_for_share(c.share, sizes[0] + sizes[1]));
        pump();
        // The lower part's smallest height may take a little of it.
        const double left = share_of(root.get());
        // Makes sure the requested split was largely applied, since the restarts are compared with
        // the measured share and not with c.share.
        EXPECT_GT(left, 0.6);
        ASSERT_TRUE(root->close());
        // Both restarts are held to the first window's share, so small shifts add up: a drift of
        // 0.006 each time passes once but fails at 0.012. Closing root2 saves the share that the
        // next round loads.
        for (int restart = 1; restart <= 2; ++restart) {
            SCOPED_TRACE(restart);
            reopen();
            root2->show();
            // The layout may need several rounds of events to settle, so this waits for the share
            // instead of reading it once.
            ASSERT_TRUE(
                pump_until([&] { return std::abs(share_of(root2.get()) - left) < 0.01; }, 20000))
                << share_of(root2.get()) << " in place of " << left;
            ASSERT_TRUE(root2->close());
        }
    }
}

// The chosen 方案 comes back with the settings, marked "*" while they differ
// from it; saving over it asks, and renaming leaves the edits to the user.
TEST_F(SettingsTest, TheChosenSchemeComesBackMarkedWhileChanged) {
    // Nothing chosen: nothing to rename or delete.
    EXPECT_FALSE(app->btn_rename_scheme->isEnabled());
    EXPECT_FALSE(app->btn_delete_scheme->isEnabled());
    app->form().spn_crf->set_value(23);
    dialogs->text_answers = {QStringLiteral("竖屏")};
    app->on_save_scheme();
    EXPECT_TRUE(app->btn_rename_scheme->isEnabled());
    EXPECT_TRUE(app->btn_delete_scheme->isEnabled());
    EXPECT_EQ(app->cmb_scheme->currentText(), QStringLiteral("竖屏"));
    app->form().spn_crf->set_value(30);
    EXPECT_EQ(app->cmb_scheme->currentText(), QStringLiteral("竖屏 *"));
    // Going back to the saved 23 clears the mark, so it follows a comparison of values and not the
    // mere fact of an edit.
    app->form().spn_crf->set_value(23);
    EXPECT_EQ(app->cmb_scheme->currentText(), QStringLiteral("竖屏"));
    app->form().spn_crf->set_value(30);
    ASSERT_TRUE(root->close());

    reopen();
    // The mark belongs to the displayed text; current_scheme() and the built options carry the
    // plain name.
    EXPECT_EQ(app2->current_scheme(), QStringLiteral("竖屏"));
    EXPECT_EQ(app2->cmb_scheme->currentText(), QStringLiteral("竖屏 *"));
    EXPECT_EQ(app2->form().spn_crf->text(), QStringLiteral("30"));
    EXPECT_EQ(app2->_build_options()->scheme_name, QStringLiteral("竖屏"));

    // Saving under the chosen name asks; "no" keeps the 方案 as it was.
    dialogs->yes_answer = false;
    dialogs->text_answers = {QStringLiteral("竖屏")};
    app2->on_save_scheme();
    EXPECT_EQ(dialogs->boxes.back().text, QStringLiteral("方案“竖屏”已存在，要替换吗？"));
    // Still marked as changed, so the stored 23 was not replaced by the window's 30. The first
    // rename case below depends on that.
    EXPECT_TRUE(app2->scheme_changed());

    // Renamed with the edits kept in the window only, with them saved, or
    // with them dropped (the answers are the buttons' places).
    struct Case {
        int answer;
        QString crf_after;
        bool changed_after;
        QString crf_stored;
    };
    // The order matters, as each case starts from what the last one stored. Answer 2 leaves 23
    // stored under an edited 30; answer 1 then stores the 30; answer 0 drops an edit of 40 and
    // returns to that 30.
    const Case cases[] = {{2, QStringLiteral("30"), true, QStringLiteral("23")},
                          {1, QStringLiteral("30"), false, QStringLiteral("30")},
                          {0, QStringLiteral("30"), false, QStringLiteral("30")}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The last case needs a value other than 30, which is stored by then, or there would be no
        // edit to drop.
        app2->form().spn_crf->set_value(c.answer == 0 ? 40 : 30);
        ASSERT_TRUE(app2->scheme_changed());
        const QString to = QStringLiteral("方案%1").arg(++n);
        dialogs->text_answers = {to};
        dialogs->choice_answers = {c.answer};
        app2->on_rename_scheme();
        EXPECT_EQ(app2->scheme_names(), QStringList{to});
        EXPECT_EQ(app2->current_scheme(), to);
        EXPECT_EQ(app2->form().spn_crf->text(), c.crf_after);
        EXPECT_EQ(app2->scheme_changed(), c.changed_after);
        // 1 differs from both stored values, so the number read next must come from loading the
        // scheme.
        app2->form().spn_crf->set_value(1);
        ASSERT_TRUE(app2->load_scheme(to));
        EXPECT_EQ(app2->form().spn_crf->text(), c.crf_stored);
    }
}

TEST_F(SettingsTest, UnreadableFileOpensWithDefaultsAndSaysSo) {
    const QString path = qEnvironmentVariable("CLIPWEAVE_SETTINGS");
    struct Case {
        const char* name;
        // Returns void because ASSERT_TRUE leaves the function with a plain return.
        std::function<void()> damage;
    };
    const std::vector<Case> cases = {
        {"garbage bytes",
         [&] {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("\x01\x02\xff[[[ not settings\nwords without a value\n");
         }},
        {"a folder in its place", [&] { ASSERT_TRUE(QDir().mkpath(path)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears a folder or a file, whichever is at the path; the garbage file of the first case
        // would otherwise keep mkpath from making the folder.
        QDir(path).removeRecursively();
        QFile::remove(path);
        c.damage();
        reopen();
        const QStringList lines = log_lines2();
        // Stops here unless there is exactly one line, since lines[0] is read next. The text
        // between the brackets is left unchecked.
        ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[警告] 无法读取保存的设置（")));
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("），本次使用默认设置。")));
        EXPECT_TRUE(app2->folders.isEmpty());
        // The first window opened without saved settings and was not touched, so its values stand
        // for the defaults.
        EXPECT_EQ(app2->form().cmb_strategy->currentText(),
                  app->form().cmb_strategy->currentText());
        EXPECT_EQ(app2->form().spn_crf->text(), app->form().spn_crf->text());
        EXPECT_TRUE(app2->chk_show_log->isChecked());
        EXPECT_EQ(root2->size(), root->size());
    }
}

TEST_F(SettingsTest, FolderThatIsGoneIsDroppedWithALogLine) {
    QTemporaryDir media;
    const QString kept = media.filePath(QStringLiteral("kept"));
    const QString gone = media.filePath(QStringLiteral("已删除"));
    ASSERT_TRUE(QDir().mkpath(kept) && QDir().mkpath(gone));
    // The folder to be lost comes first, so the one that is kept has to move up in the list.
    app->folders = {gone, kept};
    app->save_settings();
    // Removed after saving, so the file still names it when the second window loads.
    ASSERT_TRUE(QDir(gone).removeRecursively());

    reopen();
    EXPECT_EQ(app2->folders, QStringList({kept}));
    ASSERT_EQ(app2->listbox->count(), 1);
    EXPECT_EQ(app2->listbox->item(0)->text(), QStringLiteral("kept（0 个视频）"));
    EXPECT_EQ(
        log_lines2(),
        QStringList({QStringLiteral("[提示] 上次的素材文件夹已不存在，已从列表移除：") + gone}));
}

}  // namespace
}  // namespace cwtest
