// The queue of batches: added from the window's settings, reordered, run one
// after another into their own folders, and found again after a restart or
// a kill.

#include "support/fixtures.h"
#include "ui/batch_queue.h"
#include "ui/loose_spin_box.h"
#include "ui_harness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

namespace cwtest {
namespace {

using cw::QueuedBatch;

// Opens a second window over the same settings and queue file, so a test can compare what the
// first window holds in memory with what the next one reads back. The tests work through the
// queue's buttons, with the fake dialogs answering its questions, and then look at batches() and
// the tree rows. The first window stays alive beside the second.
class QueueTest : public AppTest {
  protected:
    // Declared before app2, which holds a pointer to this widget: members are destroyed in reverse
    // order, so the App goes first.
    std::unique_ptr<QWidget> root2;
    std::unique_ptr<cw::App> app2;
    // A second window on the same settings, as at the next start.
    void reopen() {
        // The old App must go before root2 is assigned, because the assignment destroys the widget
        // it was built on. This matters from the second call on.
        app2.reset();
        root2 = cw::_build_root();
        app2 = std::make_unique<cw::App>(root2.get(), dialogs);
    }
    void TearDown() override {
        app2.reset();
        root2.reset();
        AppTest::TearDown();
    }
};

TEST_F(QueueTest, TwoBatchesRunIntoTheirFoldersAndTheQueueComesBackAfterARestart) {
    const QString base = new_temp_dir(QStringLiteral("queue"));
    const QString material = base + QStringLiteral("/素材");
    copy_clip(material + QStringLiteral("/a.mp4"));
    copy_clip(material + QStringLiteral("/b.mp4"));
    // Setting the list directly bypasses the window's own way of adding folders, so the view is
    // refreshed by hand.
    app->folders = {material};
    app->refresh_list();
    cw::Options opt = cw::default_options();
    // One output per batch gives the made count of 1 and the single output_001.mp4 checked after
    // the run.
    opt.output_count = 1;
    opt.strategy = QStringLiteral("fast_concat");
    app->form().set_options(opt);
    const QString out1 = base + QStringLiteral("/成品1");
    const QString out2 = base + QStringLiteral("/成品2");
    cw::BatchQueue& queue = *app->queue;
    // Each click queues the settings as they stand at that moment, so the two batches differ only
    // in their output folder.
    for (const QString& out : {out1, out2}) {
        app->ent_out->setText(out);
        queue.btn_add->click();
    }
    ASSERT_EQ(queue.batches().size(), 2u);
    EXPECT_EQ(queue.tree->topLevelItem(0)->text(3), QStringLiteral("等待"));

    // The second moved up runs first.
    queue.tree->setCurrentItem(queue.tree->topLevelItem(1));
    // The button moves the current row, so the selection has to come first. From here on index 0
    // is the out2 batch and index 1 the out1 batch.
    queue.btn_up->click();
    EXPECT_EQ(queue.batches()[0].out_dir, out2);

    queue.btn_run->click();
    EXPECT_TRUE(app->queue_running());
    EXPECT_FALSE(app->btn_start->isEnabled());
    // Waits for the queue and for the run itself, so the results are read only when neither is at
    // work.
    ASSERT_TRUE(pump_until([&] { return !app->queue_running() && !app->running(); }));
    for (const QueuedBatch& b : queue.batches()) {
        SCOPED_TRACE(b.out_dir.toStdString());
        EXPECT_EQ(b.state, QueuedBatch::State::Done);
        EXPECT_EQ(b.made, 1);
        EXPECT_TRUE(QFileInfo::exists(b.out_dir + QStringLiteral("/output_001.mp4")));
        EXPECT_TRUE(QFileInfo::exists(b.log_path));
    }
    EXPECT_NE(queue.batches()[0].log_path, queue.batches()[1].log_path);
    EXPECT_EQ(queue.tree->topLevelItem(1)->text(4), QStringLiteral("1/0/0"));
    EXPECT_EQ(app->last_queue_message,
              QStringLiteral("任务队列已全部完成：成功 2 个，失败 0 个。"));

    reopen();
    ASSERT_EQ(app2->queue->batches().size(), 2u);
    EXPECT_EQ(app2->queue->batches()[0].out_dir, out2);
    EXPECT_EQ(app2->queue->batches()[1].state, QueuedBatch::State::Done);
    EXPECT_EQ(app2->queue->batches()[1].opt.strategy, QStringLiteral("fast_concat"));
    EXPECT_FALSE(app2->queue->btn_run->isEnabled());  // nothing waits

    // Killed while the first batch ran: it waits to be run again.
    QFile f(app->queue_file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll();
    f.close();
    const qsizetype at = text.indexOf("\"done\"");
    ASSERT_GE(at, 0);
    // Six bytes are replaced, the four letters of done and its two quotes. The first match belongs
    // to batch 0, so only that batch looks interrupted.
    text.replace(at, 6, "\"running\"");
    write_file(app->queue_file, text);
    reopen();
    ASSERT_EQ(app2->queue->batches().size(), 2u);
    // A batch stored as running has no run behind it after a restart, so it loads as waiting. The
    // finished one keeps its state and is not run again.
    EXPECT_EQ(app2->queue->batches()[0].state, QueuedBatch::State::Waiting);
    EXPECT_EQ(app2->queue->batches()[1].state, QueuedBatch::State::Done);
    EXPECT_TRUE(app2->queue->btn_run->isEnabled());
}

// One batch per 方案 ticked, each with that 方案's settings and a folder of its
// own; the controls stay as they were.
TEST_F(QueueTest, SchemesTimesTheFolderListMakeOneBatchEach) {
    const QString base = new_temp_dir(QStringLiteral("schemes"));
    const QString material = base + QStringLiteral("/素材");
    // Nothing is run in this test, so an empty material folder is enough.
    ASSERT_TRUE(QDir().mkpath(material));
    app->folders = {material};
    app->ent_out->setText(base + QStringLiteral("/成品"));
    for (const auto& [name, crf] :
         {std::pair{QStringLiteral("竖屏/抖音"), 20}, std::pair{QStringLiteral("横屏"), 28}}) {
        app->form().spn_crf->set_value(crf);
        // The answer must be in place before the save, which asks for the scheme's name.
        dialogs->text_answers = {name};
        app->on_save_scheme();
    }
    // 33 belongs to neither scheme, so a batch that took the control's value instead of its
    // scheme's would show it.
    app->form().spn_crf->set_value(33);
    // Ticked in the reverse of the order they were saved in; the batches are expected in this
    // order, 28 before 20.
    dialogs->items_answers = {QStringList{QStringLiteral("横屏"), QStringLiteral("竖屏/抖音")}};
    app->queue->btn_add_schemes->click();
    const auto& batches = app->queue->batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].opt.crf, 28);
    EXPECT_EQ(batches[0].opt.scheme_name, QStringLiteral("横屏"));
    EXPECT_EQ(batches[0].out_dir, base + QStringLiteral("/成品/横屏"));
    EXPECT_EQ(batches[1].opt.crf, 20);
    // The slash in the scheme's name becomes an underscore, so the name stays one folder and does
    // not turn into two levels.
    EXPECT_EQ(batches[1].out_dir, base + QStringLiteral("/成品/竖屏_抖音"));
    EXPECT_EQ(batches[1].folders, QStringList{material});
    EXPECT_EQ(app->form().spn_crf->text(), QStringLiteral("33"));
}

}  // namespace
}  // namespace cwtest
