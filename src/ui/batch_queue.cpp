/*
 * Holds the list of batches, shows it as a table with buttons, and turns it into JSON text and
 * back. batches_ is the real list and the tree only a picture of it: row i shows batch i, so each
 * change to the list is followed by refresh, which rebuilds the rows and the button states.
 * Adding, moving and removing then emit changed(). Running is left to the owner, which can find
 * the next batch with next_waiting, change it through batch() and call refresh.
 */
#include "ui/batch_queue.h"

#include "base/paths.h"
#include "engine/json_text.h"
#include "engine/options_file.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>
#include <utility>

namespace cw {

namespace {

using json = nlohmann::ordered_json;

// Written into each queue file under "clipweave_queue".
constexpr int kQueueFileVersion = 1;

// The states as the file spells them, in the order of the enum.
constexpr std::array<const char*, 5> kStateWords = {"waiting", "running", "done", "stopped",
                                                    "failed"};

// kColumns is the number of columns, not a column. The header labels in the constructor follow
// this order.
enum Column { kName, kFolders, kOut, kState, kCounts, kColumns };

}  // namespace

QString batch_state_text(QueuedBatch::State state) {
    switch (state) {
        case QueuedBatch::State::Waiting:
            return QStringLiteral("等待");
        case QueuedBatch::State::Running:
            return QStringLiteral("运行中");
        case QueuedBatch::State::Done:
            return QStringLiteral("完成");
        case QueuedBatch::State::Stopped:
            return QStringLiteral("已停止");
        case QueuedBatch::State::Failed:
            return QStringLiteral("错误");
    }
    // Reached only by a value outside the enum, which gives an empty text.
    return {};
}

QByteArray queue_file_text(const std::vector<QueuedBatch>& batches) {
    json list = json::array();
    for (const QueuedBatch& b : batches) {
        json item;
        item["name"] = utf8(b.name);
        // The state's number is the index, so Stopped, the fourth, is written as "stopped". A new
        // state needs its word at the same place in kStateWords, or this reads the wrong word or
        // past the end.
        item["state"] = kStateWords[std::size_t(b.state)];
        item["made"] = b.made;
        item["failed"] = b.failed;
        item["skipped"] = b.skipped;
        item["log"] = utf8(b.log_path);
        // The whole settings file is nested in the item, so reading a batch back can use the same
        // parser as a settings file.
        item["settings_file"] = options_file_json(b.opt, b.opt.scheme_name, b.folders, b.out_dir);
        list.push_back(std::move(item));
    }
    json doc;
    doc["clipweave_queue"] = kQueueFileVersion;
    doc["batches"] = std::move(list);
    return QByteArray::fromStdString(doc.dump(1));
}

std::variant<std::vector<QueuedBatch>, QString> queue_from_text(const QByteArray& text,
                                                                const QString& source) {
    // With exceptions switched off, broken JSON gives a discarded value, which is not an object
    // and so fails the next check. The contains checks matter too: reading an absent key from a
    // const json value is undefined.
    const json doc = json::parse(text.toStdString(), nullptr, false);
    if (!doc.is_object() || !doc.contains("batches") || !doc["batches"].is_array())
        return QStringLiteral("%1：不是任务队列文件").arg(source);
    std::vector<QueuedBatch> batches;
    for (const json& item : doc["batches"]) {
        if (!item.is_object() || !item.contains("settings_file"))
            return QStringLiteral("%1：任务队列中有无法读取的一项").arg(source);
        // The nested object is turned back into text because options_file_from_text parses text.
        // The first batch that cannot be read ends the whole load with its error; the batches read
        // before it are not returned.
        const auto file = options_file_from_text(
            QByteArray::fromStdString(item["settings_file"].dump()), source, QString());
        if (const auto* error = std::get_if<QString>(&file))
            return *error;
        const OptionsFile& settings = std::get<OptionsFile>(file);
        const auto opt = options_from_file(settings, source);
        if (const auto* error = std::get_if<QString>(&opt))
            return *error;
        QueuedBatch b;
        b.name = text_at(item, "name");
        b.folders = settings.folders;
        b.out_dir = settings.out_dir.value_or(QString());
        b.opt = std::get<Options>(opt);
        b.opt.scheme_name = settings.name;
        // A word that matches none of the states leaves the batch at its default, Waiting.
        const QString state = text_at(item, "state");
        for (std::size_t i = 0; i < kStateWords.size(); ++i)
            if (state == QLatin1String(kStateWords[i]))
                b.state = QueuedBatch::State(i);
        // Running when the window went away: it is run again.
        if (b.state == QueuedBatch::State::Running)
            b.state = QueuedBatch::State::Waiting;
        // A count the item does not hold becomes 0.
        b.made = (long long)number_at(item, "made").value_or(0);
        b.failed = (long long)number_at(item, "failed").value_or(0);
        b.skipped = (long long)number_at(item, "skipped").value_or(0);
        b.log_path = text_at(item, "log");
        batches.push_back(std::move(b));
    }
    return batches;
}

BatchQueue::BatchQueue(QWidget* parent) : QWidget(parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    tree = new QTreeWidget;
    tree->setColumnCount(kColumns);
    tree->setHeaderLabels({QStringLiteral("批次"), QStringLiteral("素材文件夹"),
                           QStringLiteral("输出目录"), QStringLiteral("状态"),
                           QStringLiteral("成功/失败/跳过")});
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setAllColumnsShowFocus(true);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(kName, QHeaderView::ResizeToContents);
    tree->header()->setSectionResizeMode(kFolders, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(kOut, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(kState, QHeaderView::ResizeToContents);
    tree->header()->setSectionResizeMode(kCounts, QHeaderView::ResizeToContents);
    // Fires for clicks and also when refresh selects a row, so the buttons follow the selection in
    // both cases.
    connect(tree, &QTreeWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    v->addWidget(tree, 1);

    auto* row = new QHBoxLayout;
    btn_add = new QPushButton(QStringLiteral("加入队列"));
    btn_add->setToolTip(QStringLiteral("把当前的设置、素材文件夹和输出目录作为一批加入队列"));
    btn_add_schemes = new QPushButton(QStringLiteral("按方案加入…"));
    btn_add_schemes->setToolTip(QStringLiteral(
        "为勾选的每个方案加入一批：当前的素材文件夹，成品放进输出目录下以方案命名的子文件夹"));
    btn_up = new QPushButton(QStringLiteral("上移"));
    btn_down = new QPushButton(QStringLiteral("下移"));
    btn_remove = new QPushButton(QStringLiteral("移除"));
    btn_run = new QPushButton(QStringLiteral("运行队列"));
    btn_run->setToolTip(QStringLiteral("依次运行等待中的批次；“停止”结束当前批次并暂停队列"));
    // These three buttons only pass the request on: the settings, folders and run belong to the
    // owner, which answers by calling add or by starting the queue. The other three change the
    // list here.
    connect(btn_add, &QPushButton::clicked, this, &BatchQueue::add_requested);
    connect(btn_add_schemes, &QPushButton::clicked, this, &BatchQueue::add_schemes_requested);
    connect(btn_run, &QPushButton::clicked, this, &BatchQueue::run_requested);
    connect(btn_up, &QPushButton::clicked, this, [this] { move_selected(-1); });
    connect(btn_down, &QPushButton::clicked, this, [this] { move_selected(1); });
    connect(btn_remove, &QPushButton::clicked, this, [this] { remove_selected(); });
    for (QPushButton* b : {btn_add, btn_add_schemes, btn_up, btn_down, btn_remove})
        row->addWidget(b);
    row->addStretch(1);
    row->addWidget(btn_run);
    v->addLayout(row);
    // Last, because it ends in update_buttons, which uses the buttons made above.
    refresh();
}

// Replaces the list without emitting changed(), unlike add, so filling the queue from its file
// does not ask for another save.
void BatchQueue::set_batches(std::vector<QueuedBatch> batches) {
    batches_ = std::move(batches);
    refresh();
}

void BatchQueue::add(QueuedBatch batch) {
    batches_.push_back(std::move(batch));
    refresh();
    emit changed();
}

// The current row can be unselected, so both are checked. The range check covers the time when
// batches_ has changed and the tree still shows the old rows.
std::optional<std::size_t> BatchQueue::selected() const {
    const QTreeWidgetItem* item = tree->currentItem();
    if (!item || !item->isSelected())
        return std::nullopt;
    const int at = tree->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
    if (at < 0 || std::size_t(at) >= batches_.size())
        return std::nullopt;
    return std::size_t(at);
}

void BatchQueue::move_selected(int delta) {
    const std::optional<std::size_t> at = selected();
    if (!at)
        return;
    // Signed, so that moving row 0 up gives -1 and is caught below; an unsigned index would wrap
    // round to a huge number.
    const long long to = (long long)*at + delta;
    if (to < 0 || to >= (long long)batches_.size())
        return;
    // Both places are checked, since a swap moves the neighbour as well as the selected batch.
    if (batches_[*at].state == QueuedBatch::State::Running ||
        batches_[std::size_t(to)].state == QueuedBatch::State::Running)
        return;
    std::swap(batches_[*at], batches_[std::size_t(to)]);
    refresh();
    // refresh selects the old row number again, which now holds the neighbour. Moving row 1 down
    // leaves row 1 selected until this line selects row 2, so repeated clicks carry the same batch
    // along.
    tree->setCurrentItem(tree->topLevelItem(int(to)));
    emit changed();
}

void BatchQueue::remove_selected() {
    const std::optional<std::size_t> at = selected();
    if (!at || batches_[*at].state == QueuedBatch::State::Running)
        return;
    // Later batches move up one place, so any index held from before the removal may now mean
    // another batch.
    batches_.erase(batches_.begin() + (long long)*at);
    refresh();
    emit changed();
}

// Searches from the top on each call, so the order in the table decides what runs next. Done and
// failed batches are passed over.
std::optional<std::size_t> BatchQueue::next_waiting() const {
    for (std::size_t i = 0; i < batches_.size(); ++i)
        // A stopped batch goes on where it stopped when the queue runs again.
        if (batches_[i].state == QueuedBatch::State::Waiting ||
            batches_[i].state == QueuedBatch::State::Stopped)
            return i;
    return std::nullopt;
}

void BatchQueue::refresh() {
    // The row number is kept, not the item, because clear deletes the items.
    const int current = tree->currentItem() ? tree->indexOfTopLevelItem(tree->currentItem()) : -1;
    tree->clear();
    for (const QueuedBatch& b : batches_) {
        QStringList names;
        // The cell shows just the folder names; the tooltip holds the full paths.
        for (const QString& f : b.folders)
            names << file_name_of(f);
        auto* item = new QTreeWidgetItem;
        item->setText(kName, b.name);
        item->setText(kFolders, names.join(QStringLiteral("、")));
        item->setToolTip(kFolders, b.folders.join(u'\n'));
        item->setText(kOut, b.out_dir);
        item->setToolTip(kOut, b.out_dir);
        item->setText(kState, batch_state_text(b.state));
        item->setText(kCounts, QStringLiteral("%1/%2/%3").arg(b.made).arg(b.failed).arg(b.skipped));
        if (!b.log_path.isEmpty())
            item->setToolTip(kState, QStringLiteral("日志：%1").arg(b.log_path));
        tree->addTopLevelItem(item);
    }
    // After a removal the batch that moved into the row is selected. Removing row 2 of three
    // leaves two rows, 2 < 2 fails, and nothing is selected.
    if (current >= 0 && current < tree->topLevelItemCount())
        tree->setCurrentItem(tree->topLevelItem(current));
    update_buttons();
}

void BatchQueue::set_running(bool running) {
    running_ = running;
    update_buttons();
}

void BatchQueue::update_buttons() {
    const std::optional<std::size_t> at = selected();
    // False when nothing is selected, and tested first below, so *at is read only when it holds a
    // value.
    const bool movable = at && batches_[*at].state != QueuedBatch::State::Running;
    btn_up->setEnabled(movable && *at > 0);
    btn_down->setEnabled(movable && *at + 1 < batches_.size());
    btn_remove->setEnabled(movable);
    // The one button that depends on running_. It also needs a waiting or stopped batch, so it
    // goes grey once the rest are done or failed.
    btn_run->setEnabled(!running_ && next_waiting().has_value());
}

}  // namespace cw
