// The window's daily loop: the results list restored from the output
// folder's manifest, its spreadsheet, the name template's check and the
// output folder kept when folders are added.
#include "engine/distinctness.h"
#include "engine/manifest.h"
#include "support/fixtures.h"
#include "ui/settings_form.h"
#include "ui_harness.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>

namespace cwtest {
namespace {

class ResultsTest : public AppTest {};

TEST_F(ResultsTest, TheOutputFolderOpensWithItsOutputsListedAndExportsThem) {
    const QString out = new_temp_dir(QStringLiteral("results"));
    cw::ManifestEntry e;
    e.length_sec = 12.25;
    e.clips.push_back({QStringLiteral("/素材/开头/a.mp4"), QStringLiteral("u1"), 0.0, 5.0});
    e.clips.push_back({QStringLiteral("/素材/结尾/b.mp4"), QStringLiteral("u2"), 0.0, 7.25});
    e.file = QStringLiteral("output_001.mp4");
    ASSERT_FALSE(cw::append_manifest(out, e));
    // The second names its nearest earlier output, kept above the limit.
    cw::put_distinctness(e.extra, cw::Fingerprint{{0x1234}},
                         cw::NearestOutput{QStringLiteral("output_001.mp4"), 0.75}, true);
    write_file(out + QStringLiteral("/output_001.mp4"), "video");
    e.file = QStringLiteral("20261216_153012/output_002.mp4");  // in a batch folder, since deleted
    ASSERT_FALSE(cw::append_manifest(out, e));
    {
        QSettings s(qEnvironmentVariable("CLIPWEAVE_SETTINGS"), QSettings::IniFormat);
        s.setValue("out_dir", out);
    }
    app.reset();
    root = cw::_build_root();
    app = std::make_unique<cw::App>(root.get(), dialogs);

    ASSERT_EQ(app->results->topLevelItemCount(), 2);
    const QTreeWidgetItem* first = app->results->topLevelItem(0);
    EXPECT_EQ(first->text(0), QStringLiteral("output_001.mp4"));
    EXPECT_EQ(first->text(1), QStringLiteral("12.3 秒"));
    EXPECT_EQ(first->text(2), QStringLiteral("a.mp4 + b.mp4"));
    EXPECT_EQ(first->text(3), QString());
    EXPECT_EQ(first->text(4), QStringLiteral("已有"));
    EXPECT_EQ(app->results->topLevelItem(1)->text(3),
              cw::nearest_text(cw::read_manifest(out).entries.at(1)));
    EXPECT_TRUE(
        app->results->topLevelItem(1)->text(3).startsWith(QStringLiteral("output_001.mp4（0.75")));
    EXPECT_EQ(app->results->topLevelItem(1)->text(4), QStringLiteral("已删除"));

    // A double-click plays what is there and says what is not.
    app->open_result(app->results->topLevelItem(0));
    EXPECT_EQ(dialogs->opened, QStringList{out + QStringLiteral("/output_001.mp4")});
    app->open_result(app->results->topLevelItem(1));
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
    EXPECT_TRUE(csv.readAll().startsWith("\xEF\xBB\xBF"));

    // A folder without a manifest: said, nothing written.
    app->ent_out->setText(new_temp_dir(QStringLiteral("empty_out")));
    app->btn_export_manifest->click();
    EXPECT_EQ(dialogs->boxes.back().kind, QStringLiteral("error"));
    EXPECT_TRUE(dialogs->boxes.back().text.startsWith(QStringLiteral("没有找到输出清单")));
}

TEST_F(ResultsTest, ANameTemplateIsCheckedAsItIsTypedAndBeforeAStart) {
    QLineEdit* tpl = app->form().ent_name_template;
    QLabel* problem = app->form().lbl_name_template_problem;
    root->show();
    tpl->setText(QStringLiteral("抖音_{日期}_{序号}"));
    EXPECT_FALSE(problem->isVisible());
    tpl->setText(QStringLiteral("抖音?{序号}"));
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text(), QStringLiteral("文件名模板含有文件名不能使用的字符：?"));

    app->folders = {new_temp_dir(QStringLiteral("material"))};
    app->ent_out->setText(new_temp_dir(QStringLiteral("out")));
    app->on_start();
    EXPECT_FALSE(app->running());
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("文件名模板含有文件名不能使用的字符：?"));
    tpl->clear();
    EXPECT_FALSE(problem->isVisible());
}

TEST_F(ResultsTest, AddingAFolderKeepsTheOutputFolderTheDefaultGave) {
    const QString base = new_temp_dir(QStringLiteral("keep_out"));
    const QString a = base + QStringLiteral("/a");
    const QString b = base + QStringLiteral("/b");
    ASSERT_TRUE(QDir().mkpath(a) && QDir().mkpath(b));
    app->on_drop_items({a});
    const QString made = app->ent_out->text();
    EXPECT_EQ(made, QDir::toNativeSeparators(base + QStringLiteral("/文件夹合并输出")));
    ASSERT_TRUE(QDir().mkpath(made));  // as a run would
    app->on_drop_items({b});
    EXPECT_EQ(app->ent_out->text(), made);
}

}  // namespace
}  // namespace cwtest
