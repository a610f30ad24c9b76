#include "support/fixtures.h"
#include "ui/log_panel.h"
#include "ui/translation.h"
#include "ui/window_fit.h"
#include "ui_harness.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTranslator>

#include <iostream>
#include <optional>

namespace cwtest {
namespace {

TEST(WindowFit, OpeningSizeFollowsTheScreen) {
    struct Case {
        QSize available;
        QSize expected;
    };
    const Case cases[] = {
        {{1920, 1040}, {1000, 940}},  // room enough: the usual size
        {{1366, 728}, {1000, 688}},   // laptop with a panel
        {{1280, 720}, {1000, 680}},  {{900, 600}, {900, 560}},
        {{}, {1000, 940}},  // no screen known
    };
    for (const Case& c : cases)
        EXPECT_EQ(cw::fit_window_size({1000, 940}, c.available), c.expected) << c.available.width();
}

TEST(WindowFit, TheWindowOpensInsideTheScreensFreeAreaAndStaysWhereItWas) {
    // A 1366x768 laptop with a 40 px panel at the bottom; the window's client
    // area 1000x688 and a 40 px title bar above it.
    const QRect laptop(0, 0, 1366, 728);
    const QSize client(1000, 688);
    const struct {
        std::optional<QPoint> kept;
        QPoint expected;
    } cases[] = {
        {std::nullopt, {183, 0}},      // first start: centred, the title bar at the top
        {QPoint(183, 0), {183, 0}},    // the place it had: kept, start after start
        {QPoint(100, 12), {100, 0}},   // partly below the free area: moved up
        {QPoint(-50, -30), {0, 0}},    // off to the left and above
        {QPoint(900, 500), {366, 0}},  // off to the right and below
    };
    for (const auto& c : cases)
        EXPECT_EQ(cw::window_position(c.kept, client, laptop), c.expected)
            << c.kept.value_or(QPoint()).y();
    // Room to spare: centred, and a place that fits is left alone.
    EXPECT_EQ(cw::window_position(std::nullopt, {1000, 940}, {0, 0, 1920, 1040}), QPoint(460, 30));
    EXPECT_EQ(cw::window_position(QPoint(20, 50), {1000, 940}, {0, 0, 1920, 1040}), QPoint(20, 50));
    // A second screen to the right, its panel on top.
    EXPECT_EQ(cw::window_position(QPoint(3000, 0), {800, 600}, {1920, 30, 1366, 738}),
              QPoint(2486, 30));
}

TEST(WindowFit, TheSplitterComesBackAsAShareOfTheHeight) {
    EXPECT_DOUBLE_EQ(cw::splitter_share(600, 300), 2.0 / 3.0);
    EXPECT_EQ(cw::sizes_for_share(2.0 / 3.0, 690), (QList<int>{460, 230}));
    // Neither part vanishes, whatever was kept.
    EXPECT_EQ(cw::sizes_for_share(1.0, 600), (QList<int>{520, 80}));
    EXPECT_EQ(cw::sizes_for_share(-3.0, 600), (QList<int>{80, 520}));
    EXPECT_EQ(cw::sizes_for_share(0.5, 100), (QList<int>{50, 50}));
}

// The window's parts found as a user sees them, not through members.
QScrollArea* settings_area(QWidget* root) {
    return root->findChild<QScrollArea*>();
}
cw::LogPanel* log_panel(QWidget* root) {
    return root->findChild<cw::LogPanel*>();
}

// The captions are Chinese: without a font that has Chinese characters they
// are drawn as boxes whose sizes say nothing of the real window's.
void require_chinese_font() {
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "no font with Chinese characters is installed, so the window's captions would be "
           "boxes and its layout cannot be judged; install one (Debian: fonts-wqy-microhei or "
           "fonts-noto-cjk; scripts/setup.sh does)";
}

TEST_F(AppTest, SmallestWindowFitsALaptopScreenWithTheLogShown) {
    require_chinese_font();
    root->show();
    pump();
    ASSERT_TRUE(log_panel(root.get())->isVisible());
    const QSize min = root->minimumSizeHint().expandedTo(root->minimumSize());
    EXPECT_LE(min.width(), 1366);
    EXPECT_LE(min.height(), 768 - 40);  // a title bar and a panel take some height
    cw::LogPanel* log = log_panel(root.get());
    EXPECT_GE(log->minimumHeight(), log->min_height_for_lines(6));
    std::cout << "smallest window: " << min.width() << "x" << min.height() << "\n";
}

TEST_F(AppTest, ThreeFoldersShowWholeAtTheOpeningSize) {
    require_chinese_font();
    const QString base = new_temp_dir(QStringLiteral("three"));
    for (const char* name : {"开头", "中段", "结尾"}) {
        ASSERT_TRUE(QDir().mkpath(base + u'/' + QString::fromUtf8(name)));
        app->folders << base + u'/' + QString::fromUtf8(name);
    }
    app->refresh_list();
    root->show();
    pump();
    const QRect last = app->listbox->visualItemRect(app->listbox->item(2));
    EXPECT_LE(last.bottom(), app->listbox->viewport()->height()) << root->height();
}

TEST_F(AppTest, EveryControlIsReachableAt1366x768And1280x720AndAtTheSmallestWidth) {
    require_chinese_font();
    for (const QSize size : {QSize(1366, 768 - 40), QSize(1280, 720 - 40),
                             QSize(root->minimumSizeHint().width(), 720 - 40)}) {
        SCOPED_TRACE(size.width());
        root->resize(size);
        root->show();
        pump();
        EXPECT_EQ(root->size(), size);
        QScrollArea* scroll = settings_area(root.get());
        ASSERT_TRUE(scroll);
        int checked = 0;
        for (QWidget* w : scroll->widget()->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                                 qobject_cast<QLineEdit*>(w) || qobject_cast<QListWidget*>(w) ||
                                 qobject_cast<QLabel*>(w);
            if (!control || !w->isVisibleTo(root.get()) || qobject_cast<QComboBox*>(w->parent()) ||
                qobject_cast<QAbstractSpinBox*>(w->parent()))
                continue;
            ++checked;
            // Scrolled as a user would, until the whole control shows.
            // (ensureWidgetVisible brings only a line edit's text cursor
            // into view, and one pixel short at the bottom.)
            const QPoint centre = w->mapTo(scroll->widget(), w->rect().center());
            scroll->ensureVisible(centre.x(), centre.y(), w->width() / 2 + 1, w->height() / 2 + 1);
            pump();
            const QRect in_view(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(in_view))
                << w->metaObject()->className() << " in "
                << (w->parentWidget() ? w->parentWidget()->metaObject()->className() : "-")
                << " at " << in_view.x() << "," << in_view.y() << " size " << in_view.width() << "x"
                << in_view.height() << ", the view " << scroll->viewport()->width() << "x"
                << scroll->viewport()->height() << ", text "
                << w->property("text").toString().toStdString();
            // Nothing is squeezed below the size it needs to show its text.
            EXPECT_GE(w->width(), w->minimumSizeHint().width())
                << w->metaObject()->className() << " "
                << w->property("text").toString().toStdString()
                << w->property("currentText").toString().toStdString();
        }
        EXPECT_GT(checked, 30);
        // The log still shows its lines below the settings.
        cw::LogPanel* log = log_panel(root.get());
        EXPECT_GE(log->height(), log->min_height_for_lines(6));
        EXPECT_GT(log->mapTo(root.get(), QPoint(0, 0)).y(),
                  scroll->mapTo(root.get(), QPoint(0, 0)).y());
        // Below the settings, on every tab: the buttons and captions show
        // their whole text, inside the window.
        auto* tabs = root->findChild<QTabWidget*>();
        ASSERT_TRUE(tabs);
        for (int t = 0; t < tabs->count(); ++t) {
            tabs->setCurrentIndex(t);
            pump();
            for (QWidget* w : log->parentWidget()->parentWidget()->findChildren<QWidget*>()) {
                if (!(qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w)) ||
                    !w->isVisibleTo(root.get()) || w->property("text").toString().isEmpty())
                    continue;
                EXPECT_GE(w->width(), w->minimumSizeHint().width())
                    << tabs->tabText(t).toStdString() << ": "
                    << w->property("text").toString().toStdString();
                EXPECT_TRUE(
                    root->rect().contains(QRect(w->mapTo(root.get(), QPoint(0, 0)), w->size())))
                    << tabs->tabText(t).toStdString() << ": "
                    << w->property("text").toString().toStdString();
            }
        }
        tabs->setCurrentIndex(0);
        // A picture to look at, where one is asked for.
        const QString shots = qEnvironmentVariable("CLIPWEAVE_SHOT_DIR");
        if (!shots.isEmpty())
            root->grab().save(QStringLiteral("%1/window-%2x%3.png")
                                  .arg(shots)
                                  .arg(size.width())
                                  .arg(size.height()));
    }
}

TEST(QtTexts, MessageBoxButtonsSpeakChinese) {
    QApplication& qapp = qt_app();
    ASSERT_TRUE(cw::install_qt_translation(qapp));
    QDialogButtonBox box(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Ok);
    EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text().remove(u'&'), QStringLiteral("是(Y)"));
    EXPECT_FALSE(box.button(QDialogButtonBox::Ok)->text().contains(QStringLiteral("OK")));
    // Leave the rest of the tests with the program's usual texts.
    for (QTranslator* t : qapp.findChildren<QTranslator*>())
        qapp.removeTranslator(t);
}

}  // namespace
}  // namespace cwtest
