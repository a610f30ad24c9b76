// The window's daily loop: the results list restored from the output
// folder's manifest, its spreadsheet, the name template's check and the
// output folder kept when folders are added.
#include "engine/distinctness.h"
#include "engine/manifest.h"
#include "support/fixtures.h"
#include "ui/settings_form.h"
#include "ui/thumbnails.h"
#include "ui_harness.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>

namespace cwtest {
namespace {

// Checks how the window presents and handles outputs without rendering any. Results come from a
// manifest written by hand or from a report passed to add_result, and folders from simulated
// drops. The fake dialogs hand back prepared answers and record boxes and opened paths, so many
// outcomes are read from those records. Box counts run from the start of a test, which makes the
// order of the steps matter.
class ResultsTest : public AppTest {};

TEST_F(ResultsTest, TheOutputFolderOpensWithItsOutputsListedAndExportsThem) {
    const QString out = new_temp_dir(QStringLiteral("results"));
    // One entry is filled, appended, changed and appended again, so both outputs share the same
    // clips and length.
    cw::ManifestEntry e;
    e.length_sec = 12.25;
    e.clips.push_back({QStringLiteral("/素材/开头/a.mp4"), QStringLiteral("u1"), 0.0, 5.0});
    e.clips.push_back({QStringLiteral("/素材/结尾/b.mp4"), QStringLiteral("u2"), 0.0, 7.25});
    e.file = QStringLiteral("output_001.mp4");
    // The return value is true when there is an error, hence the negated assertion.
    ASSERT_FALSE(cw::append_manifest(out, e));
    // The second names its nearest earlier output, kept above the limit.
    cw::put_distinctness(e.extra, cw::Fingerprint{{0x1234}},
                         cw::NearestOutput{QStringLiteral("output_001.mp4"), 0.75}, true);
    // Only the first output gets a file on disk, which is what separates the two states expected
    // in column 4.
    write_file(out + QStringLiteral("/output_001.mp4"), "video");
    e.file = QStringLiteral("20261216_153012/output_002.mp4");  // in a batch folder, since deleted
    ASSERT_FALSE(cw::append_manifest(out, e));
    {
        // The inner scope destroys this object, which writes the value out before the new window
        // reads the settings.
        QSettings s(qEnvironmentVariable("CLIPWEAVE_SETTINGS"), QSettings::IniFormat);
        s.setValue("out_dir", out);
    }
    // The App goes before its root widget is replaced, since it was built on that widget.
    app.reset();
    root = cw::_build_root();
    app = std::make_unique<cw::App>(root.get(), dialogs);

    ASSERT_EQ(app->results->topLevelItemCount(), 2);
    const QTreeWidgetItem* first = app->results->topLevelItem(0);
    EXPECT_EQ(first->text(0), QStringLiteral("output_001.mp4"));
    // 12.25 is an exact tie in binary, so this fixes the rounding: half goes up to 12.3, where
    // half-to-even would give 12.2.
    EXPECT_EQ(first->text(1), QStringLiteral("12.3 秒"));
    EXPECT_EQ(first->text(2), QStringLiteral("a.mp4 + b.mp4"));
    // This entry was appended before the nearest output was put into e.extra, so it has none to
    // show.
    EXPECT_EQ(first->text(3), QString());
    EXPECT_EQ(first->text(4), QStringLiteral("已有"));
    EXPECT_EQ(app->results->topLevelItem(1)->text(3),
              cw::nearest_text(cw::read_manifest(out).entries.at(1)));
    // The comparison above would also hold if both texts were empty; the literal start rules that
    // out.
    EXPECT_TRUE(
        app->results->topLevelItem(1)->text(3).startsWith(QStringLiteral("output_001.mp4（0.75")));
    EXPECT_EQ(app->results->topLevelItem(1)->text(4), QStringLiteral("已删除"));

    // A double-click plays what is there and says what is not.
    app->open_result(app->results->topLevelItem(0));
    EXPECT_EQ(dialogs->opened, QStringList{out + QStringLiteral("/output_001.mp4")});
    app->open_result(app->results->topLevelItem(1));
    // Exactly one box also shows that opening the first output raised none.
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, QStringLiteral("error"));
    app->btn_open_out->click();
    EXPECT_EQ(dialogs->opened.last(), out);

    app->btn_export_manifest->click();
    ASSERT_EQ(dialogs->boxes.size(), 2u);
    EXPECT_EQ(dialogs->boxes[1].title, QStringLiteral("导出清单"));
    EXPECT_EQ(dialogs->boxes[1].kind, QStringLiteral("info"));
    QFile csv(out + QStringLiteral("/clipweave-manifest.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding of the
    // Chinese text.
    EXPECT_TRUE(csv.readAll().startsWith("\xEF\xBB\xBF"));

    // A folder without a manifest: said, nothing written.
    app->ent_out->setText(new_temp_dir(QStringLiteral("empty_out")));
    app->btn_export_manifest->click();
    EXPECT_EQ(dialogs->boxes.back().kind, QStringLiteral("error"));
    EXPECT_TRUE(dialogs->boxes.back().text.startsWith(QStringLiteral("没有找到输出清单")));
}

// Each output gets a picture from one frame, its clips a strip of pictures
// when it is selected; pictures are made once and then read from the cache.
// The right-click menu plays it and moves it to the recycle bin.
TEST_F(ResultsTest, OutputsAndTheirClipsGetPicturesMadeOnceAndAMenu) {
    const QString base = new_temp_dir(QStringLiteral("pictures"));
    // The recycle bin inside the test's folder, never the user's.
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/data")));
    const EnvGuard trash_home("XDG_DATA_HOME", (base + QStringLiteral("/data")).toUtf8());
    const QString a = copy_clip(base + QStringLiteral("/素材/a.mp4"));
    const QString b = copy_clip(base + QStringLiteral("/素材/b.mp4"));
    const QString out = copy_clip(base + QStringLiteral("/out/output_001.mp4"));
    cw::OutputReport r;
    r.path = out;
    // The entry is optional and has to be created before it is written through.
    r.entry.emplace();
    r.entry->file = QStringLiteral("output_001.mp4");
    r.entry->length_sec = 1.0;
    r.entry->clips = {{a, QStringLiteral("u1"), 0.0, 0.5}, {b, QStringLiteral("u2"), 0.0, 0.5}};
    app->add_result(r);
    QTreeWidgetItem* row = app->results->topLevelItem(0);
    // The picture arrives later through the event loop, so the test pumps events instead of
    // checking at once.
    ASSERT_TRUE(pump_until([&] { return !row->icon(0).isNull(); }, 60000));
    EXPECT_EQ(app->thumbnails()->made(), 1);
    const QStringList pictures =
        QDir(app->thumbnails()->dir()).entryList({QStringLiteral("*.jpg")}, QDir::Files);
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_LT(QFileInfo(app->thumbnails()->dir() + u'/' + pictures[0]).size(), 30000);

    app->results->setCurrentItem(row);
    ASSERT_EQ(app->clip_strip->count(), 2);
    EXPECT_EQ(app->clip_strip->item(1)->toolTip(), b);
    ASSERT_TRUE(pump_until(
        [&] {
            return !app->clip_strip->item(0)->icon().isNull() &&
                   !app->clip_strip->item(1)->icon().isNull();
        },
        60000));
    // One picture for the output and two for its clips: 1 + 2 = 3.
    EXPECT_EQ(app->thumbnails()->made(), 3);
    // Shown again: from the cache, nothing decoded.
    app->add_result(r);
    // Checked without pumping events: a cached picture has to be there as soon as the row is
    // added.
    EXPECT_FALSE(app->results->topLevelItem(1)->icon(0).isNull());
    EXPECT_EQ(app->thumbnails()->made(), 3);

    const auto action = [&](const QString& text) -> QAction* {
        // The menu is asked for again on each lookup, so the last check below sees it as it is
        // after the file has gone.
        for (QAction* act : app->result_menu(row)->actions())
            if (act->text() == text)
                return act;
        return nullptr;
    };
    ASSERT_TRUE(action(QStringLiteral("播放")));
    action(QStringLiteral("播放"))->trigger();
    EXPECT_EQ(dialogs->opened.last(), out);
    action(QStringLiteral("打开所在文件夹"))->trigger();
    EXPECT_EQ(dialogs->opened.last(), base + QStringLiteral("/out"));
    dialogs->yes_answer = false;
    EXPECT_FALSE(app->trash_result(row));
    EXPECT_TRUE(QFileInfo::exists(out));
    dialogs->yes_answer = true;
    EXPECT_TRUE(app->trash_result(row));
    EXPECT_FALSE(QFileInfo::exists(out));
    // Trashed files are kept under Trash/files in XDG_DATA_HOME, so this shows the output was
    // moved and not deleted.
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/data/Trash/files/output_001.mp4")));
    EXPECT_EQ(row->text(4), QStringLiteral("已删除"));
    EXPECT_FALSE(action(QStringLiteral("播放"))->isEnabled());
}

TEST_F(ResultsTest, ANameTemplateIsCheckedAsItIsTypedAndBeforeAStart) {
    QLineEdit* tpl = app->form().ent_name_template;
    QLabel* problem = app->form().lbl_name_template_problem;
    // isVisible() is true only when every ancestor is shown too, so without this the label would
    // count as hidden whatever the template.
    root->show();
    tpl->setText(QStringLiteral("抖音_{日期}_{序号}"));
    EXPECT_FALSE(problem->isVisible());
    tpl->setText(QStringLiteral("抖音?{序号}"));
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text(), QStringLiteral("文件名模板含有文件名不能使用的字符：?"));

    // Folders and output are valid here, which leaves the template as the only reason to refuse
    // the start.
    app->folders = {new_temp_dir(QStringLiteral("material"))};
    app->ent_out->setText(new_temp_dir(QStringLiteral("out")));
    app->on_start();
    EXPECT_FALSE(app->running());
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("文件名模板含有文件名不能使用的字符：?"));
    tpl->clear();
    // An empty template is accepted, so clearing the field removes the message.
    EXPECT_FALSE(problem->isVisible());
}

TEST_F(ResultsTest, AddingAFolderKeepsTheOutputFolderTheDefaultGave) {
    const QString base = new_temp_dir(QStringLiteral("keep_out"));
    const QString a = base + QStringLiteral("/a");
    const QString b = base + QStringLiteral("/b");
    ASSERT_TRUE(QDir().mkpath(a) && QDir().mkpath(b));
    // The first drop fills the output field with a default inside the parent of the dropped
    // folder, here base.
    app->on_drop_items({a});
    const QString made = app->ent_out->text();
    EXPECT_EQ(made, QDir::toNativeSeparators(base + QStringLiteral("/文件夹合并输出")));
    ASSERT_TRUE(QDir().mkpath(made));  // as a run would
    app->on_drop_items({b});
    // The second drop must leave the field alone although its text came from the default and was
    // not typed by the user.
    EXPECT_EQ(app->ent_out->text(), made);
}

}  // namespace
}  // namespace cwtest
