#include "ui/log_panel.h"
#include "ui/loose_spin_box.h"
#include "ui_harness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>

namespace cwtest {
namespace {

// Every option control of a window, in building order.
struct Controls {
    QList<QCheckBox*> checks;
    QList<QComboBox*> combos;
    QList<QLineEdit*> entries;
    QList<cw::LooseSpinBox*> spins;
};

Controls controls_of(QWidget* root) {
    Controls c{root->findChildren<QCheckBox*>(),
               root->findChildren<QComboBox*>(),
               {},
               root->findChildren<cw::LooseSpinBox*>()};
    // Spin boxes and combo boxes hold line edits of their own.
    for (QLineEdit* e : root->findChildren<QLineEdit*>()) {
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
    void reopen() {
        root2 = cw::_build_root();
        app2 = std::make_unique<cw::App>(root2.get(), dialogs);
    }
    QStringList log_lines2() const {
        app2->flush_log();
        return app2->log_panel->lines();
    }
    void TearDown() override {
        app2.reset();
        root2.reset();
        AppTest::TearDown();
    }
};

TEST_F(SettingsTest, EveryControlComesBackInTheNextWindow) {
    QTemporaryDir media;
    const QString a = media.filePath(QStringLiteral("素材 A"));
    const QString b = media.filePath(QStringLiteral("b"));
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
    ASSERT_GE(c.checks.size(), 13);
    for (QCheckBox* box : c.checks)
        box->setChecked(!box->isChecked());
    for (QComboBox* combo : c.combos)
        combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
    for (qsizetype i = 0; i < c.entries.size(); ++i) {
        if (c.entries[i] != app->form().ent_audio)  // shows the audio file or folder
            c.entries[i]->setText(QStringLiteral("%1.5").arg(i + 2));
    }
    for (qsizetype i = 0; i < c.spins.size(); ++i)
        c.spins[i]->set_text(QString::number(i + 3));
    root->resize(1010, 700);
    root->move(33, 44);
    const Controls before = controls_of(root.get());
    ASSERT_FALSE(app->chk_show_log->isChecked());
    ASSERT_TRUE(app->log_panel->key_only());
    ASSERT_TRUE(app->form().chk_audio_batch->isChecked());

    EXPECT_TRUE(root->close());
    reopen();

    const Controls after = controls_of(root2.get());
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
    EXPECT_TRUE(log_lines2().isEmpty());
}

TEST_F(SettingsTest, UnreadableFileOpensWithDefaultsAndSaysSo) {
    const QString path = qEnvironmentVariable("CLIPWEAVE_SETTINGS");
    struct Case {
        const char* name;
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
        QDir(path).removeRecursively();
        QFile::remove(path);
        c.damage();
        reopen();
        const QStringList lines = log_lines2();
        ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[警告] 无法读取保存的设置（")));
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("），本次使用默认设置。")));
        EXPECT_TRUE(app2->folders.isEmpty());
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
    app->folders = {gone, kept};
    app->save_settings();
    ASSERT_TRUE(QDir(gone).removeRecursively());

    reopen();
    EXPECT_EQ(app2->folders, QStringList({kept}));
    ASSERT_EQ(app2->listbox->count(), 1);
    EXPECT_EQ(app2->listbox->item(0)->text(), QStringLiteral("kept"));
    EXPECT_EQ(
        log_lines2(),
        QStringList({QStringLiteral("[提示] 上次的素材文件夹已不存在，已从列表移除：") + gone}));
}

}  // namespace
}  // namespace cwtest
