// Named settings ("方案"): saved, loaded, renamed, deleted and exported as a
// settings file that clipweave-cli --options runs the same way.

#include "cli/cli_options.h"
#include "support/fixtures.h"
#include "ui_harness.h"

#include <QComboBox>
#include <QLineEdit>

namespace cwtest {
namespace {

class SchemesTest : public AppTest {
  protected:
    cw::Options current() const { return app->_build_options().value_or(cw::Options{}); }
};

TEST_F(SchemesTest, SavedSettingsComeBackByNameAndRunTheSameFromTheCommandLine) {
    cw::Options tuned = cw::default_options();
    tuned.strategy = QStringLiteral("single_pass");
    tuned.crf = 23;
    tuned.output_count = 12;
    tuned.enable_xfade = true;
    tuned.loudness_lufs = -16.0;
    tuned.name_template = QStringLiteral("抖音30秒_{日期}_{序号}");
    app->form().set_options(tuned);
    // A name with a slash stays one name.
    dialogs->text_answers = {QStringLiteral("抖音/竖屏")};
    app->on_save_scheme();
    EXPECT_EQ(app->scheme_names(), QStringList{QStringLiteral("抖音/竖屏")});
    EXPECT_EQ(app->cmb_scheme->currentText(), QStringLiteral("抖音/竖屏"));
    EXPECT_EQ(current().scheme_name, QStringLiteral("抖音/竖屏"));

    // Other settings, then the saved ones back.
    app->form().set_options(cw::default_options());
    EXPECT_EQ(current().crf, cw::default_options().crf);
    ASSERT_TRUE(app->load_scheme(QStringLiteral("抖音/竖屏")));
    EXPECT_EQ(current().crf, 23);
    EXPECT_EQ(current().strategy, QStringLiteral("single_pass"));
    EXPECT_EQ(current().output_count, 12);
    EXPECT_TRUE(current().enable_xfade);
    EXPECT_EQ(current().loudness_lufs, std::optional<double>(-16.0));
    EXPECT_EQ(current().name_template, tuned.name_template);

    // The window's own settings are saved without losing the schemes.
    app->save_settings();
    EXPECT_EQ(app->scheme_names(), QStringList{QStringLiteral("抖音/竖屏")});

    // Renamed, it keeps its settings under the new name only.
    dialogs->text_answers = {QStringLiteral("快手")};
    app->on_rename_scheme();
    EXPECT_EQ(app->scheme_names(), QStringList{QStringLiteral("快手")});
    EXPECT_EQ(app->cmb_scheme->currentText(), QStringLiteral("快手"));

    // Exported, the command line reads the same options.
    const QString dir = new_temp_dir(QStringLiteral("schemes"));
    app->ent_out->setText(dir + QStringLiteral("/输出"));
    const QString file = dir + QStringLiteral("/快手.json");
    dialogs->file_answers = {file};
    app->on_export_scheme();
    const auto parsed = cw::parse_cli_args({QStringLiteral("--options"), file});
    ASSERT_TRUE(std::holds_alternative<cw::CliArgs>(parsed));
    const cw::Options from_file = std::get<cw::CliArgs>(parsed).opt;
    const cw::Options shown = current();
    EXPECT_EQ(from_file.crf, shown.crf);
    EXPECT_EQ(from_file.strategy, shown.strategy);
    EXPECT_EQ(from_file.output_count, shown.output_count);
    EXPECT_EQ(from_file.enable_xfade, shown.enable_xfade);
    EXPECT_EQ(from_file.loudness_lufs, shown.loudness_lufs);
    EXPECT_EQ(from_file.name_template, shown.name_template);
    EXPECT_EQ(from_file.scheme_name, QStringLiteral("快手"));
    EXPECT_EQ(std::get<cw::CliArgs>(parsed).out_dir,
              std::optional<QString>(dir + QStringLiteral("/输出")));

    // Deleting asks first.
    dialogs->yes_answer = false;
    app->on_delete_scheme();
    EXPECT_EQ(app->scheme_names().size(), 1);
    dialogs->yes_answer = true;
    app->on_delete_scheme();
    EXPECT_TRUE(app->scheme_names().isEmpty());
    EXPECT_EQ(app->cmb_scheme->currentIndex(), 0);
    EXPECT_TRUE(current().scheme_name.isEmpty());

    // {方案} in the template with none chosen is asked about before a start.
    app->form().ent_name_template->setText(QStringLiteral("{方案}_{序号}"));
    app->folders = {new_temp_dir(QStringLiteral("material"))};
    dialogs->yes_answer = false;
    app->on_start();
    EXPECT_FALSE(app->running());
    EXPECT_EQ(dialogs->boxes.back().title, QStringLiteral("文件名模板"));
}

}  // namespace
}  // namespace cwtest
