/*
 * Drives the Clipweave main window through its real controls and checks what comes out: widget
 * state, the Options that _build_options reads from the form, the log panel and the dialog boxes.
 * Most tests use the AppTest fixture, which supplies root, app and a dialogs object that records
 * boxes so that a test can read them. A typical test clicks or types into app->form(), then calls
 * _build_options and compares fields. Steps within a test build on each other, since the controls
 * keep their state between checks. The last test builds its own windows to show the drag-and-drop
 * status texts.
 */
#include "base/version.h"
#include "support/fixtures.h"
#include "support/scope_guards.h"
#include "ui/loose_spin_box.h"
#include "ui_harness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>

#include <cmath>

namespace cwtest {
namespace {

using cw::App;

// Collects the item texts in index order, so comparing the result with a table checks order as
// well as content.
QStringList combo_labels(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Accepts a range of pairs whose first member is the shown label; the second member, the value
// passed to Options, is ignored here.
template <typename Table>
QStringList table_labels(const Table& table) {
    QStringList out;
    for (const auto& row : table)
        out << row.first;
    return out;
}

TEST_F(AppTest, AboutBoxNamesTheVersion) {
    EXPECT_TRUE(app->btn_about->toolTip().contains(QStringLiteral(CLIPWEAVE_VERSION)));
    app->btn_about->click();
    // Must stop the test on failure, because the next lines index boxes[0].
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, QStringLiteral("info"));
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("关于 Clipweave"));
    // The macro is joined to its neighbours as adjacent string literals, so it has to be a literal
    // itself. The newline in the prefix makes the version match whole: "1.2" would not pass for
    // "1.20".
    EXPECT_TRUE(
        dialogs->boxes[0].text.startsWith(QStringLiteral("Clipweave " CLIPWEAVE_VERSION "\n")));
}

TEST_F(AppTest, StartsWithDefaultsAndIdleControls) {
    EXPECT_EQ(root->windowTitle(), QStringLiteral("Clipweave"));
    EXPECT_EQ(root->size(), QSize(1000, 940));

    // The list is not empty without folders: it holds one hint row.
    ASSERT_EQ(app->listbox->count(), 1);
    EXPECT_EQ(app->listbox->item(0)->text(),
              QStringLiteral("（此处支持拖拽文件夹；或点击上方按钮添加）"));
    EXPECT_EQ(app->lbl_dnd_status->text(), QStringLiteral("拖拽：已启用（可拖入文件夹/视频文件）"));
    EXPECT_TRUE(app->_dnd_enabled);
    EXPECT_TRUE(app->ent_out->text().isEmpty());
    EXPECT_TRUE(app->form().ent_audio->text().isEmpty());
    EXPECT_FALSE(app->out_set);

    EXPECT_EQ(app->status(), QStringLiteral("就绪"));
    EXPECT_EQ(app->progress_bar->value(), 0);
    EXPECT_TRUE(app->btn_start->isEnabled());
    EXPECT_TRUE(app->btn_estimate->isEnabled());
    EXPECT_FALSE(app->btn_stop->isEnabled());
    EXPECT_TRUE(app->chk_show_log->isChecked());
    EXPECT_TRUE(app->log_widget->toPlainText().isEmpty());
    EXPECT_TRUE(app->log_widget->isReadOnly());

    // Dependent fields start in step with their check boxes: the first two belong to boxes that
    // start unticked, the tail pad to one that starts ticked.
    EXPECT_FALSE(app->form().chk_first_folder_seq->isEnabled());
    EXPECT_FALSE(app->form().ent_split_groups->isEnabled());
    EXPECT_TRUE(app->form().ent_audio_tail_pad->isEnabled());

    // The untouched controls read back as the engine's defaults.
    const std::optional<cw::Options> o = app->_build_options();
    // Reading through an empty optional is undefined, so the test has to end here if the build
    // failed.
    ASSERT_TRUE(o);
    const cw::Options d = cw::default_options();
    EXPECT_EQ(o->strategy, d.strategy);
    EXPECT_EQ(o->mode, d.mode);
    EXPECT_EQ(o->preset, d.preset);
    EXPECT_EQ(o->encoder, QStringLiteral("x264"));
    EXPECT_EQ(o->folder_dedupe, d.folder_dedupe);
    // Literal numbers from here on pin the values themselves. A comparison with d would still pass
    // if the form and the engine changed together.
    EXPECT_EQ(o->pos_threshold, 0);
    EXPECT_EQ(o->output_count, 1);
    EXPECT_EQ(o->split_groups_count, 2);
    EXPECT_EQ(o->crf, 18);
    EXPECT_EQ(o->threads, 0);
    EXPECT_EQ(o->max_reroll, 30);
    EXPECT_DOUBLE_EQ(o->target_sec, 30.0);
    EXPECT_DOUBLE_EQ(o->audio_tail_pad_sec, 1.0);
    EXPECT_DOUBLE_EQ(o->xfade_sec, 0.3);
    // One true flag is enough to fail this, but the message will not say which one it was.
    EXPECT_FALSE(o->random_pick || o->first_folder_seq || o->split_groups_enable ||
                 o->enable_duration || o->use_audio || o->audio_batch || o->unique_composition ||
                 o->cross_run || o->enable_xfade);
    EXPECT_TRUE(o->mux_audio);
    EXPECT_TRUE(o->audio_tail_pad_enable);
    // Paths left blank must come back as unset, not as empty text.
    EXPECT_FALSE(o->audio_path || o->audio_dir || o->state_dir);
}

TEST_F(AppTest, DropDownsOfferExactlyTheirTables) {
    EXPECT_EQ(combo_labels(app->form().cmb_mode), table_labels(cw::SettingsForm::MODE_CN2EN));
    EXPECT_EQ(combo_labels(app->form().cmb_strategy),
              table_labels(cw::SettingsForm::STRATEGY_CN2EN));
    EXPECT_EQ(combo_labels(app->form().cmb_preset), table_labels(cw::SettingsForm::PRESET_CN2EN));
    EXPECT_EQ(combo_labels(app->form().cmb_folder_dedupe),
              table_labels(cw::SettingsForm::FOLDER_DEDUPE_CN2EN));
    EXPECT_EQ(combo_labels(app->form().cmb_pos_dedupe),
              table_labels(cw::SettingsForm::POS_DEDUPE_CN2VAL));
    // Nine entries means indexes 0 to 8, so the two checks below pin both ends of the list.
    EXPECT_EQ(app->form().cmb_preset->count(), 9);
    EXPECT_EQ(app->form().cmb_preset->itemText(0), QStringLiteral("超快"));
    EXPECT_EQ(app->form().cmb_preset->itemText(8), QStringLiteral("很慢"));
    for (const QComboBox* c :
         {app->form().cmb_mode, app->form().cmb_strategy, app->form().cmb_preset,
          app->form().cmb_folder_dedupe, app->form().cmb_pos_dedupe})
        EXPECT_FALSE(c->isEditable());

    // Each chosen label reaches Options as its table value.
    app->form().cmb_mode->setCurrentIndex(1);
    // Rows are picked by index, so the values expected below depend on the order of the tables.
    app->form().cmb_strategy->setCurrentIndex(0);
    app->form().cmb_preset->setCurrentIndex(0);
    app->form().cmb_folder_dedupe->setCurrentIndex(2);
    app->form().cmb_pos_dedupe->setCurrentIndex(2);
    const std::optional<cw::Options> o = app->_build_options();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->mode, QStringLiteral("rand"));
    EXPECT_EQ(o->strategy, QStringLiteral("fast_concat"));
    EXPECT_EQ(o->preset, QStringLiteral("ultrafast"));
    EXPECT_EQ(o->folder_dedupe, QStringLiteral("strict"));
    // The value comes from the table and is not the row number: row 2 stands for a threshold of 3.
    EXPECT_EQ(o->pos_threshold, 3);
}

// Follows one encoder from the table through detection to a refused start. The expected texts hold
// on a host where nvenc fails to load libcuda.so.1 and no hardware encoder works.
TEST_F(AppTest, EncoderChoiceOffersThisSystemsEncodersAndTestsThemOnRequest) {
    // Each system is offered x264, auto and its own graphics encoders.
    const auto values = [](cw::HostOs os) {
        // Joins the value column into one string, so that a mismatch shows the whole list and its
        // order at once.
        QStringList out;
        for (const auto& row : cw::SettingsForm::encoder_table(os))
            out << row.second;
        return out.join(u' ');
    };
    // The system is a parameter, so the three lists can be checked on one host; the form itself is
    // then compared with the table for host_os().
    EXPECT_EQ(values(cw::HostOs::Windows), "x264 auto nvenc qsv amf mf");
    EXPECT_EQ(values(cw::HostOs::Linux), "x264 auto nvenc qsv vaapi");
    EXPECT_EQ(values(cw::HostOs::MacOs), "x264 auto videotoolbox");
    EXPECT_EQ(combo_labels(app->form().cmb_encoder),
              table_labels(cw::SettingsForm::encoder_table(cw::host_os())));
    EXPECT_EQ(app->form().cmb_encoder->currentText(), QStringLiteral("x264（CPU，默认）"));
    // Row 1 is auto in each of the three lists above.
    app->form().cmb_encoder->setCurrentIndex(1);
    EXPECT_EQ(app->_build_options()->encoder, QStringLiteral("auto"));

    // "检测硬件编码" tests again beside the window, which stays usable, and
    // says what works and why the others do not.
    const EnvGuard cache("CLIPWEAVE_CACHE_DIR", new_temp_dir("cache").toUtf8());
    QPushButton* detect = app->form().btn_detect_encoders;
    EXPECT_EQ(detect->text(), QStringLiteral("检测硬件编码"));
    detect->click();
    // Detection is still under way when click() returns. This and the next check have to come
    // before events are pumped, since pumping is what lets it finish.
    EXPECT_FALSE(detect->isEnabled());
    EXPECT_TRUE(app->btn_start->isEnabled());
    // The button becoming enabled again marks the end of detection; the log and the drop-down are
    // read only after that.
    ASSERT_TRUE(pump_until([&] { return detect->isEnabled(); }, 60000));
    const QStringList lines = log_lines();
    // Also guarantees that lines.back() below has a line to return. The whole log is printed on
    // failure.
    ASSERT_GE(lines.size(), 6) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(
        lines.contains(QStringLiteral("[编码器] h264_nvenc：不可用（Cannot load libcuda.so.1）")))
        << lines.join(u'\n').toStdString();
    EXPECT_TRUE(
        lines.back().startsWith(QStringLiteral("[编码器] 自动（auto）：没有可用的硬件编码器（")));
    EXPECT_FALSE(app->detecting_encoders());

    // The encoder that failed is marked and cannot be picked; why is its
    // tooltip.
    QComboBox* encoder = app->form().cmb_encoder;
    // Detection has changed the row's label, so it is looked up by its new text. findText gives -1
    // when nothing matches, which the next line catches before the index is used.
    const int nvenc = encoder->findText(QStringLiteral("NVIDIA NVENC（本机不可用）"));
    ASSERT_GE(nvenc, 0) << combo_labels(encoder).join(u' ').toStdString();
    EXPECT_EQ(encoder->itemData(nvenc, Qt::ToolTipRole).toString(),
              QStringLiteral("Cannot load libcuda.so.1"));
    // A combo box has no enabled flag per row; that lives in the items of its standard model. The
    // cast gives null for another kind of model.
    const auto* model = qobject_cast<QStandardItemModel*>(encoder->model());
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->item(nvenc)->isEnabled());
    EXPECT_TRUE(model->item(0)->isEnabled());
    // The captions follow the encoder.
    EXPECT_EQ(app->form().lbl_preset->text(), QStringLiteral("x264速度"));
    // A disabled row blocks the user's pick but not setCurrentIndex, which is how the window can
    // end up holding an unavailable encoder.
    encoder->setCurrentIndex(nvenc);
    EXPECT_EQ(app->_build_options()->encoder, QStringLiteral("nvenc"));
    EXPECT_EQ(app->form().lbl_preset->text(), QStringLiteral("NVENC速度"));
    EXPECT_EQ(app->form().lbl_crf->text(), QStringLiteral("质量(越低越清)"));

    // Chosen anyway (a remembered choice), a run is refused in a box before
    // anything is scanned.
    const QString material = new_temp_dir("material");
    copy_clip(material + QStringLiteral("/a.mp4"));
    app->folders = {material};
    app->ent_out->setText(new_temp_dir("out"));
    // Compared again after on_start: an unchanged count shows that the refusal came before the run
    // logged anything.
    const qsizetype before = log_lines().size();
    app->on_start();
    EXPECT_FALSE(app->running());
    ASSERT_FALSE(dialogs->boxes.empty());
    EXPECT_EQ(dialogs->boxes.back().kind, QStringLiteral("error"));
    EXPECT_TRUE(dialogs->boxes.back().text.startsWith(
        QStringLiteral("所选编码器 h264_nvenc 在本机不可用：Cannot load libcuda.so.1。")))
        << dialogs->boxes.back().text.toStdString();
    EXPECT_EQ(log_lines().size(), before);
}

TEST_F(AppTest, EnablingRulesFollowTheirCheckBoxes) {
    // First-folder sequence exists only together with random pick.
    app->form().chk_random_pick->click();
    EXPECT_TRUE(app->form().chk_first_folder_seq->isEnabled());
    app->form().chk_first_folder_seq->click();
    EXPECT_TRUE(app->form().chk_first_folder_seq->isChecked());
    // Unticking the parent clears the dependent box as well as disabling it.
    app->form().chk_random_pick->click();
    EXPECT_FALSE(app->form().chk_first_folder_seq->isChecked());
    EXPECT_FALSE(app->form().chk_first_folder_seq->isEnabled());
    app->form().chk_first_folder_seq->click();  // a disabled box ignores clicks
    EXPECT_FALSE(app->form().chk_first_folder_seq->isChecked());
    // Ticking the parent again enables the box but does not bring back its earlier tick.
    app->form().chk_random_pick->click();
    EXPECT_TRUE(app->form().chk_first_folder_seq->isEnabled());
    EXPECT_FALSE(app->form().chk_first_folder_seq->isChecked());

    // Disabling keeps the typed value, and a disabled control is still read.
    app->form().chk_split_groups->click();
    EXPECT_TRUE(app->form().ent_split_groups->isEnabled());
    // Typed while the field is enabled; the next click disables it, and the 5 must still reach
    // Options.
    app->form().ent_split_groups->set_value(5);
    app->form().chk_split_groups->click();
    EXPECT_FALSE(app->form().ent_split_groups->isEnabled());
    EXPECT_EQ(app->_build_options()->split_groups_count, 5);

    app->form().ent_audio_tail_pad->setText(QStringLiteral("2.5"));
    app->form().chk_audio_tail_pad->click();
    EXPECT_FALSE(app->form().ent_audio_tail_pad->isEnabled());
    EXPECT_DOUBLE_EQ(app->_build_options()->audio_tail_pad_sec, 2.5);
    app->form().chk_audio_tail_pad->click();
    EXPECT_TRUE(app->form().ent_audio_tail_pad->isEnabled());

    // Batch mode keeps "by audio duration" ticked.
    app->form().chk_audio_batch->click();
    // Ticking batch ticks this box too. A click on it while batch is on has no lasting effect, and
    // turning batch off leaves it ticked but lets the next click clear it.
    EXPECT_TRUE(app->form().chk_use_audio->isChecked());
    app->form().chk_use_audio->click();
    EXPECT_TRUE(app->form().chk_use_audio->isChecked());
    app->form().chk_audio_batch->click();
    EXPECT_TRUE(app->form().chk_use_audio->isChecked());
    app->form().chk_use_audio->click();
    EXPECT_FALSE(app->form().chk_use_audio->isChecked());
}

TEST_F(AppTest, SpinArrowsStopAtBoundsButTypedTextIsKept) {
    // 50 plus 5 steps would be 55 and stops at the upper bound of 51. Likewise threads goes from 0
    // down to 0, then up 20 steps to 16.
    app->form().spn_crf->set_value(50);
    app->form().spn_crf->stepBy(5);
    EXPECT_EQ(app->form().spn_crf->text(), QStringLiteral("51"));
    app->form().spn_threads->stepBy(-10);
    EXPECT_EQ(app->form().spn_threads->text(), QStringLiteral("0"));
    app->form().spn_threads->stepBy(20);
    EXPECT_EQ(app->form().spn_threads->text(), QStringLiteral("16"));
    // Bounds apply to stepping, not to text: 60 is over the limit of 51 and stays as it is.
    app->form().spn_crf->set_text(QStringLiteral("60"));
    EXPECT_EQ(app->form().spn_crf->text(), QStringLiteral("60"));
}

// Typed control text and what _build_options makes of it.
struct TypedCase {
    // Shown in the trace of a failure, to tell which case it came from.
    const char* name;
    // Runs on a newly built App, before its options are read.
    std::function<void(App&)> type;
    std::function<void(const cw::Options&)> check;  // empty: the build must fail
    // Read only when check is empty: the caption _build_options must report for the field it
    // refused.
    const char* bad_caption = nullptr;
};

TEST(LooseSpinBox, WholeNumberFieldsTakeNoFraction) {
    // A key that would make a fraction is refused as it is typed; anything
    // else not yet a number is let through and named when the run starts.
    cw::LooseSpinBox box(1, 999, 1);
    // "-3" and the empty text are acceptable even though the box runs from 1 to 999, because the
    // range is not enforced while typing.
    const struct {
        const char* text;
        QValidator::State state;
    } cases[] = {
        {"12", QValidator::Acceptable}, {"-3", QValidator::Acceptable},
        {"", QValidator::Acceptable},   {"1.", QValidator::Invalid},
        {"1.5", QValidator::Invalid},   {"1,000", QValidator::Invalid},
        {"2e1", QValidator::Invalid},   {"abc", QValidator::Invalid},
    };
    // validate takes its text and cursor position by non-const reference, so each case needs its
    // own variables. The cursor sits at the end, as it does after typing.
    for (const auto& c : cases) {
        QString text = QString::fromLatin1(c.text);
        int pos = int(text.size());
        EXPECT_EQ(box.validate(text, pos), c.state) << c.text;
    }
}

// Separates the three fates of typed text: raised to a minimum, passed through, or refused with
// the field's caption.
TEST_F(AppTest, BuildOptionsClampsAndRejectsTypedValues) {
    // The text goes into the field's control; _build_options reads it back.
    auto typed = [](const char* key, const char* text) {
        // Captures bare pointers, which is fine for the string literals passed below because they
        // last as long as the program.
        return [key, text](App& a) {
            // Reads the whole form, changes one entry and writes everything back, so the other
            // fields keep their defaults.
            cw::OptionInputs in = a.form().inputs();
            in.set_text(key, QString::fromUtf8(text));
            a.form().set_inputs(in);
        };
    };
    // Low whole numbers are raised: count 0 to 1, split -4 to 2, reroll 0 to 1, and a tail pad of
    // -3 becomes 0. A fraction in a whole-number field, empty text, infinity or 1e30 for an int is
    // refused rather than rounded or cut. Fields are checked even when their feature is off, as
    // with the empty split count.
    const std::vector<TypedCase> cases = {
        {"count 0", typed("output_count", "0"),
         [](const cw::Options& o) { EXPECT_EQ(o.output_count, 1); }},
        {"count 3.7", typed("output_count", "3.7"), {}, "输出个数"},
        {"count -0.5", typed("output_count", "-0.5"), {}, "输出个数"},
        {"split 1", typed("split_groups_count", "1"),
         [](const cw::Options& o) { EXPECT_EQ(o.split_groups_count, 2); }},
        {"split -4", typed("split_groups_count", "-4"),
         [](const cw::Options& o) { EXPECT_EQ(o.split_groups_count, 2); }},
        {"reroll 0", typed("max_reroll", "0"),
         [](const cw::Options& o) { EXPECT_EQ(o.max_reroll, 1); }},
        {"crf 60", typed("crf", "60"), [](const cw::Options& o) { EXPECT_EQ(o.crf, 60); }},
        {"threads 0", typed("threads", "0"), [](const cw::Options& o) { EXPECT_EQ(o.threads, 0); }},
        {"tail pad -3", typed("audio_tail_pad_sec", "-3"),
         [](const cw::Options& o) { EXPECT_EQ(o.audio_tail_pad_sec, 0.0); }},
        {"target 12.5 with duration off", typed("target_sec", " 12.5 "),
         [](const cw::Options& o) { EXPECT_DOUBLE_EQ(o.target_sec, 12.5); }},
        {"xfade 0.75", typed("xfade_sec", "0.75"),
         [](const cw::Options& o) { EXPECT_DOUBLE_EQ(o.xfade_sec, 0.75); }},
        {"state dir blanks", typed("state_dir", "   "),
         [](const cw::Options& o) { EXPECT_FALSE(o.state_dir); }},
        {"state dir trimmed", typed("state_dir", "  /tmp/st "),
         [](const cw::Options& o) { EXPECT_EQ(o.state_dir, QStringLiteral("/tmp/st")); }},
        {"batch means use_audio", [](App& a) { a.form().chk_audio_batch->setChecked(true); },
         [](const cw::Options& o) { EXPECT_TRUE(o.use_audio && o.audio_batch); }},
        {"empty target", typed("target_sec", ""), {}, "启用目标时长(秒)"},
        {"target not a number", typed("target_sec", "abc"), {}, "启用目标时长(秒)"},
        {"target infinite", typed("target_sec", "inf"), {}, "启用目标时长(秒)"},
        {"empty split while off", typed("split_groups_count", ""), {}, "单文件夹分成"},
        {"count text", typed("output_count", "x"), {}, "输出个数"},
        {"count beyond int", typed("output_count", "1e30"), {}, "输出个数"},
        {"empty xfade", typed("xfade_sec", ""), {}, "转场时长"},
    };
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window per case keeps one case's text from reaching the next. It is declared
        // before the App built on it, so it is destroyed after it.
        auto fresh_root = cw::_build_root();
        App a(fresh_root.get(), dialogs);
        c.type(a);
        QString bad;
        const std::optional<cw::Options> o = a._build_options(&bad);
        if (c.check) {
            // A failure here leaves the whole test, so later cases do not run.
            ASSERT_TRUE(o);
            c.check(*o);
        } else {
            EXPECT_FALSE(o);
            EXPECT_EQ(bad, QString::fromUtf8(c.bad_caption));
        }
    }
}

TEST_F(AppTest, LogLinesSurviveHidingThePanel) {
    app->_log(QStringLiteral("第一行"));
    // isVisible is true only if the parent window is shown too, so without this the checks on the
    // panel would mean nothing.
    root->show();
    app->chk_show_log->click();
    EXPECT_FALSE(app->log_widget->isVisible());
    app->_log(QStringLiteral("隐藏时写入"));
    app->chk_show_log->click();
    EXPECT_TRUE(app->log_widget->isVisible());
    // An exact match: the line logged while the panel was hidden is neither lost nor doubled, and
    // the order holds.
    EXPECT_EQ(log_lines(), (QStringList{QStringLiteral("第一行"), QStringLiteral("隐藏时写入")}));
    // Still the last thing in the window.
    EXPECT_GT(app->log_widget->mapTo(root.get(), QPoint(0, 0)).y(),
              app->chk_show_log->mapTo(root.get(), QPoint(0, 0)).y());
}

TEST_F(AppTest, LogPanelTakesTensOfThousandsOfLinesAndShowsTheEnd) {
    root->show();
    for (int i = 0; i < 40000; ++i)
        app->_log(QStringLiteral("[预估] 第 %1 次尝试").arg(i));
    // Lets pending events run before the panel's contents and scroll position are read.
    pump();
    // One text block per logged line, with no empty block at either end. Counting starts at 0, so
    // the last line is number 39999.
    EXPECT_EQ(app->log_widget->blockCount(), 40000);
    EXPECT_EQ(log_lines().last(), QStringLiteral("[预估] 第 39999 次尝试"));
    // The bar resting at its maximum means the newest line is in view.
    const QScrollBar* bar = app->log_widget->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(DropTargets, StatusLineNamesEachOutcome) {
    // This test has no fixture, so the Qt application must be set up here before the first widget
    // is made.
    qt_app();
    auto root = cw::_build_root();
    auto dialogs = std::make_shared<FakeDialogs>();
    App app(root.get(), dialogs);

    // Null targets force the failure path: the call returns false and the status line falls back
    // to pointing at the button.
    EXPECT_FALSE(app._setup_dnd_targets({nullptr, nullptr}));
    EXPECT_EQ(app.lbl_dnd_status->text(),
              QStringLiteral("拖拽：初始化失败（已降级，可用“添加文件夹”按钮）"));

    // Has to be in place before the second App is built, as that App's state is checked straight
    // after construction.
    const ValueGuard<bool> no_dnd(cw::DND_AVAILABLE, false);
    auto plain_root = cw::_build_root();
    App without(plain_root.get(), dialogs);
    EXPECT_FALSE(without._dnd_enabled);
    EXPECT_FALSE(plain_root->acceptDrops());
    EXPECT_EQ(without.lbl_dnd_status->text(), QStringLiteral("拖拽：不可用（缺少 Qt 拖放支持）"));
}

}  // namespace
}  // namespace cwtest
