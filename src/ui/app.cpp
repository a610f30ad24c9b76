/*
 * Builds the main window, connects its controls and shows what a run reports. The constructor
 * creates the widgets from top to bottom, with the scrolling settings and the run buttons in the
 * upper half of a splitter and the tabs for log, outputs and queue in the lower, and then restores
 * the saved state. Signals from the RunController arrive as log lines, status texts, progress
 * values, outputs and the final result. Status and progress both feed run_eta_, timed by
 * run_clock_, from which the progress label is written. Many handlers use widgets made later than
 * their connection, so the order of construction matters.
 */
#include "ui/app.h"
#include "base/version.h"
#include "ui/batch_queue.h"
#include "ui/form_widgets.h"
#include "ui/log_panel.h"
#include "ui/window_fit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>

namespace cw {

#if QT_CONFIG(draganddrop)
// Follows Qt's own build setting; _build_root reads it to decide whether the window accepts drops.
bool DND_AVAILABLE = true;
#else
bool DND_AVAILABLE = false;
#endif

namespace {

// Fills a "最近使用" menu: one entry per folder, newest first, its full path
// as the text; a folder that is gone is shown disabled.
void fill_recent_menu(QMenu* menu, const QStringList& paths,
                      const std::function<void(const QString&)>& use) {
    // The menus are filled again each time they open, so the old entries have to go first, and
    // whether a folder still exists is checked afresh.
    menu->clear();
    if (paths.isEmpty()) {
        // Keeps an empty list from opening an empty menu; being disabled, the entry cannot be
        // chosen.
        menu->addAction(QStringLiteral("（暂无）"))->setEnabled(false);
        return;
    }
    for (const QString& path : paths) {
        QAction* action = menu->addAction(QDir::toNativeSeparators(path));
        action->setEnabled(QFileInfo(path).isDir());
        // Both are captured by value because the entry is chosen after this function has returned.
        // The callback gets the path as stored, not the text with native separators.
        QObject::connect(action, &QAction::triggered, menu, [use, path] { use(path); });
    }
}

// Scrolls the settings when the window is too low for them, but is never
// narrower than they are, so no label or drop-down is cut off; the widths are
// asked for when needed, since fonts and styles settle only once the window
// is shown.
class SettingsScrollArea : public QScrollArea {
  public:
    // Only the width is replaced, the height stays that of a normal scroll area and may be less
    // than the content. Content at least 600 pixels wide, a 16 pixel bar and no frame give 616.
    // The bar's width is counted even while it is hidden, so its appearance does not cover any
    // controls.
    QSize minimumSizeHint() const override {
        QSize hint = QScrollArea::minimumSizeHint();
        if (const QWidget* w = widget())
            hint.setWidth(w->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() +
                          2 * frameWidth());
        return hint;
    }
};

}  // namespace

// The caller owns the result. App takes a plain pointer to it, so the widget must stay alive for
// as long as App uses it.
std::unique_ptr<QWidget> _build_root() {
    auto root = std::make_unique<QWidget>();
    root->setAcceptDrops(DND_AVAILABLE);
    return root;
}

App::App(QWidget* root_widget, std::shared_ptr<Dialogs> dialogs)
    : QObject(nullptr),
      root(root_widget),
      dialogs_(std::move(dialogs)),
      controller_(std::make_unique<RunController>()) {
    // With `this` as the context object Qt runs these handlers in App's thread, even if the signal
    // is emitted in another, and drops the connections when App is destroyed.
    connect(controller_.get(), &RunController::log, this, [this](const QString& t) { _log(t); });
    connect(controller_.get(), &RunController::status, this,
            [this](const QString& t) { set_status(t); });
    connect(controller_.get(), &RunController::progress, this,
            [this](double v) { set_progress(v); });
    connect(controller_.get(), &RunController::output, this,
            [this](const OutputReport& r) { add_result(r); });
    connect(controller_.get(), &RunController::finished, this,
            [this](const RunResult& r) { _on_run_finished(r); });
    root->setWindowTitle(QStringLiteral("Clipweave"));

    auto* root_layout = new QVBoxLayout(root);
    root_layout->setContentsMargins(0, 0, 0, 0);
    content = new QWidget;
    content_layout_ = new QVBoxLayout(content);
    content_layout_->setContentsMargins(12, 12, 12, 12);
    content_layout_->setSpacing(6);

    build_intro_and_folders(content_layout_);
    build_output_frame(content_layout_);
    form_ = new SettingsForm(this);
    connect(form_, &SettingsForm::pick_audio_requested, this, [this] { pick_audio(); });
    connect(form_, &SettingsForm::pick_audio_dir_requested, this, [this] { pick_audio_dir(); });
    connect(form_, &SettingsForm::detect_encoders_requested, this, [this] { detect_encoders(); });
    form_->build(content_layout_);
    // Connected after build, so changes signalled while the controls are being created do not
    // reach _update_scheme_mark.
    connect(form_, &SettingsForm::changed, this, [this] { _update_scheme_mark(); });
    // No stretch below the settings: the spare height goes to the folder list.

    settings_scroll = new SettingsScrollArea;
    settings_scroll->setWidget(content);
    // Lets the content grow with the scroll area; otherwise it would keep its own size and the
    // folder list could not take the spare height.
    settings_scroll->setWidgetResizable(true);
    settings_scroll->setFrameShape(QFrame::NoFrame);
    // No sideways scrolling is needed, since SettingsScrollArea asks for at least the content's
    // minimum width.
    settings_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // The status, the buttons and the log switch stay in view below the
    // scrolling settings, so Start and Stop are never scrolled away.
    auto* run_band = new QWidget;
    auto* run_layout = new QVBoxLayout(run_band);
    run_layout->setContentsMargins(12, 0, 12, 6);
    run_layout->setSpacing(6);
    build_status_and_buttons(run_layout);
    chk_show_log = make_check(QStringLiteral("显示日志"), true);
    // toggle_log uses log_box_, which is created further down, so the box must not be toggled
    // before that. The first state is applied by the direct call near the end.
    connect(chk_show_log, &QCheckBox::toggled, this, [this] { toggle_log(); });
    auto* log_row = new QHBoxLayout;
    log_row->addWidget(chk_show_log);
    log_row->addStretch(1);
    btn_about = new QPushButton(QStringLiteral("关于(&B)"));
    btn_about->setToolTip(QStringLiteral("Clipweave %1").arg(QStringLiteral(CLIPWEAVE_VERSION)));
    connect(btn_about, &QPushButton::clicked, this, [this] { show_about(); });
    log_row->addWidget(btn_about);
    run_layout->addLayout(log_row);

    auto* upper = new QWidget;
    auto* upper_layout = new QVBoxLayout(upper);
    upper_layout->setContentsMargins(0, 0, 0, 0);
    upper_layout->setSpacing(0);
    upper_layout->addWidget(settings_scroll, 1);
    upper_layout->addWidget(run_band);

    log_panel = new LogPanel;
    log_widget = log_panel->view();
    log_box_ = new QWidget;
    auto* log_layout = new QVBoxLayout(log_box_);
    log_layout->setContentsMargins(10, 0, 10, 10);
    // The log and the list of outputs share the lower part.
    auto* tabs = new QTabWidget;
    tabs->addTab(log_panel, QStringLiteral("日志"));
    tabs->addTab(build_results(), QStringLiteral("成品列表"));
    queue = new BatchQueue;
    connect(queue, &BatchQueue::add_requested, this, [this] { on_queue_add(); });
    connect(queue, &BatchQueue::add_schemes_requested, this, [this] { on_queue_add_schemes(); });
    connect(queue, &BatchQueue::run_requested, this, [this] { on_queue_run(); });
    connect(queue, &BatchQueue::changed, this, [this] { save_queue(); });
    tabs->addTab(queue, QStringLiteral("任务队列"));
    log_layout->addWidget(tabs, 1);
    log_layout->addWidget(log_actions_);

    splitter = new QSplitter(Qt::Vertical);
    // Dragging the handle cannot squeeze either half to nothing; the log is hidden with its check
    // box instead.
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(upper);
    splitter->addWidget(log_box_);
    // When the window grows, the lower half takes the added height.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    root_layout->addWidget(splitter);

    // The usual size where the screen has room for it, else what the screen
    // offers (a window manager's title bar takes a little more).
    const QScreen* screen = root->screen();
    // Without a screen this is an empty rectangle, which both the size and the position below are
    // then worked out from.
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const QSize size = fit_window_size(QSize(1000, 940), available.size());
    root->resize(size);
    // Centred in the screen's free area, never partly below it (the window
    // system's own first place may be).
    root->move(window_position(std::nullopt, size, available));
    // The settings get their natural height where it fits; the log takes the
    // rest.
    const int settings_h = content->sizeHint().height() + run_band->sizeHint().height();
    // In a window 940 high, settings needing 620 leave 320 for the log. If they need more than the
    // window has, the log's share would be zero or negative, so it is kept at 1.
    splitter->setSizes({settings_h, std::max(size.height() - settings_h, 1)});

    // The connections made above react only to later changes, so these three calls set the first
    // state by hand. Restoring comes after them, when the widgets exist.
    toggle_log();
    form_->_update_first_folder_seq_state();
    form_->_update_split_groups_state();
    restore_settings();
    load_queue();
    // What earlier tests found about the graphics encoders shows at once.
    form_->mark_encoders(known_encoder_proofs());
    form_->_update_encoder_captions();

    // Enter on a focused button presses it; Ctrl+Enter starts from anywhere
    // and Esc asks before it stops a run.
    for (QPushButton* b : {btn_start, btn_estimate, btn_stop})
        b->setAutoDefault(true);
    // Qt tells the main Return key from the Enter key of the number pad, so each needs a shortcut
    // of its own.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* start = new QShortcut(keys, root);
        connect(start, &QShortcut::activated, this, [this] {
            // The shortcut is tied to the window and not to the button, so without this test it
            // would start a run even while the button is disabled.
            if (btn_start->isEnabled())
                on_start();
        });
    }
    auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), root);
    // Nothing is tested here, so Esc reaches ask_stop whether or not a run is going on.
    connect(stop, &QShortcut::activated, this, [this] { ask_stop(); });

    // App is not the window itself but a separate QObject, so closing the window and resizing the
    // splitter come to its attention through eventFilter.
    root->installEventFilter(this);
    splitter->installEventFilter(this);
}

void App::build_intro_and_folders(QVBoxLayout* layout) {
    auto* intro = new QLabel(QStringLiteral(
        "逻辑：按“文件夹”为单位轮换抽取素材，可顺序/随机轮换；可按目标时长或音频时长自动截断。"));
    layout->addWidget(intro, 0, Qt::AlignLeft);

    folder_frame = new QGroupBox(QStringLiteral("素材文件夹（可拖入多个文件夹）"));
    auto* v = tight(new QVBoxLayout(folder_frame));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* btn_add = new QPushButton(QStringLiteral("添加文件夹(&A)"));
    btn_add->setToolTip(QStringLiteral("可一次选择多个文件夹"));
    // The menu pointer is passed by address and must be set when the call returns, because the
    // next line connects to that menu.
    QToolButton* btn_recent = make_recent_button(&menu_recent_folders);
    // Filled on opening and not here, so the entries match recent_folders at that moment.
    connect(menu_recent_folders, &QMenu::aboutToShow, this, [this] {
        fill_recent_menu(menu_recent_folders, recent_folders,
                         [this](const QString& path) { add_folders({path}); });
    });
    btn_remove_folder = new QPushButton(QStringLiteral("移除(&R)"));
    btn_remove_folder->setToolTip(QStringLiteral("从列表移除选中的文件夹（Delete）"));
    btn_remove_folder->setEnabled(false);
    auto* btn_clear = new QPushButton(QStringLiteral("清空列表(&C)"));
    connect(btn_add, &QPushButton::clicked, this, [this] { add_folder(); });
    connect(btn_remove_folder, &QPushButton::clicked, this, [this] { remove_selected_folders(); });
    connect(btn_clear, &QPushButton::clicked, this, [this] { clear_folders(); });
    buttons->addWidget(btn_add);
    buttons->addWidget(btn_recent);
    buttons->addWidget(btn_remove_folder);
    buttons->addWidget(btn_clear);
    buttons->addStretch(1);
    auto* order_hint = new QLabel(QStringLiteral("拖动调整顺序（即分组顺序）"));
    order_hint->setEnabled(false);
    buttons->addWidget(order_hint);
    v->addLayout(buttons);

    listbox = new QListWidget;
    listbox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listbox->setDragDropMode(QAbstractItemView::InternalMove);
    listbox->setDefaultDropAction(Qt::MoveAction);
    // Four lines when the window has room, so three folders show whole; on
    // a small screen the list gives way before the controls below it do.
    listbox->setMinimumHeight(listbox->fontMetrics().lineSpacing() * 4 + 2 * listbox->frameWidth() +
                              8);
    // A drag moves rows in the list's model only; this signal is what carries the new order over
    // to the folders App keeps.
    connect(listbox->model(), &QAbstractItemModel::rowsMoved, this,
            [this] { _sync_folders_from_list(); });
    connect(listbox, &QListWidget::itemSelectionChanged, this, [this] {
        // A selected row does not enable the button while folders is empty; both conditions must
        // hold.
        btn_remove_folder->setEnabled(!folders.isEmpty() && !listbox->selectedItems().isEmpty());
        const QList<QListWidgetItem*> picked = listbox->selectedItems();
        // The path is read from the row's user data and not from its text. With no row or several
        // rows selected an empty string is passed instead.
        show_folder_clips(picked.size() == 1 ? picked[0]->data(Qt::UserRole).toString()
                                             : QString());
    });
    auto* remove = new QShortcut(QKeySequence::Delete, listbox);
    // Delete acts only while the list itself has the focus, so it keeps its usual meaning in the
    // text fields.
    remove->setContext(Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, [this] { remove_selected_folders(); });
    v->addWidget(listbox, 1);
    // The clips of the one folder selected, as pictures.
    folder_strip = make_picture_strip(QSize(96, 54));
    // Hidden at first, since no folder is selected yet.
    folder_strip->hide();
    v->addWidget(folder_strip);
    // Comes after the remove button and the strip are made, because the selection handler above
    // uses both.
    refresh_list();

    lbl_dnd_status = new QLabel;
    v->addWidget(lbl_dnd_status, 0, Qt::AlignLeft);
    add_frame(layout, folder_frame, 1);

    // Shown before the setup runs, so a message set during the setup is not overwritten by this
    // one.
    set_dnd_status(QStringLiteral("拖拽：检测中…"));
    // Uses content and root as well, so the constructor must have created content before it calls
    // this method.
    _dnd_enabled = _setup_dnd_targets({listbox, folder_frame, content, root});
}

void App::build_output_frame(QVBoxLayout* layout) {
    auto* frame = new QGroupBox(QStringLiteral("输出目录"));
    auto* h = tight(new QHBoxLayout(frame));
    ent_out = new QLineEdit;
    auto* btn_browse = new QPushButton(QStringLiteral("浏览…"));
    connect(btn_browse, &QPushButton::clicked, this, [this] { pick_out(); });
    QToolButton* btn_recent_out = make_recent_button(&menu_recent_out);
    connect(menu_recent_out, &QMenu::aboutToShow, this, [this] {
        fill_recent_menu(menu_recent_out, recent_out_dirs, [this](const QString& path) {
            // The folder, the flag and the text on screen change together, so they cannot
            // disagree; the list of outputs then follows the new folder.
            out_dir = path;
            out_set = true;
            ent_out->setText(path);
            load_results(path);
        });
    });
    h->addWidget(ent_out, 1);
    h->addWidget(btn_browse);
    h->addWidget(btn_recent_out);
    add_frame(layout, frame);

    auto* schemes = new QGroupBox(QStringLiteral("方案"));
    auto* row = tight(new QHBoxLayout(schemes));
    cmb_scheme = new QComboBox;
    cmb_scheme->setMinimumContentsLength(16);
    cmb_scheme->setToolTip(QStringLiteral("选择一个方案即载入它的全部设置"));
    auto* btn_save = new QPushButton(QStringLiteral("保存方案"));
    auto* btn_rename = btn_rename_scheme = new QPushButton(QStringLiteral("重命名"));
    auto* btn_delete = btn_delete_scheme = new QPushButton(QStringLiteral("删除"));
    auto* btn_export = new QPushButton(QStringLiteral("导出设置文件…"));
    btn_export->setToolTip(QStringLiteral(
        "写成设置文件，可用 clipweave-cli --options 文件.json 在脚本里运行同样的批次"));
    // This signal comes only from a choice made by the user. Filling the box or setting its index
    // from code does not emit it, and so does not load a scheme over the current settings.
    connect(cmb_scheme, &QComboBox::activated, this, [this](int index) {
        // Entry 0 is not a scheme: choosing it loads nothing and only refreshes the mark. The
        // other entries carry the scheme's key as item data, which may differ from the text shown.
        if (index > 0)
            load_scheme(cmb_scheme->itemData(index).toString());
        else
            _update_scheme_mark();
    });
    connect(btn_save, &QPushButton::clicked, this, [this] { on_save_scheme(); });
    connect(btn_rename, &QPushButton::clicked, this, [this] { on_rename_scheme(); });
    connect(btn_delete, &QPushButton::clicked, this, [this] { on_delete_scheme(); });
    connect(btn_export, &QPushButton::clicked, this, [this] { on_export_scheme(); });
    row->addWidget(cmb_scheme, 1);
    for (QPushButton* b : {btn_save, btn_rename, btn_delete, btn_export})
        row->addWidget(b);
    add_frame(layout, schemes);
    // Called last, once the box and the rename and delete buttons exist.
    refresh_schemes();
}

void App::build_status_and_buttons(QVBoxLayout* layout) {
    auto* frame = new QGroupBox(QStringLiteral("状态"));
    auto* v = tight(new QVBoxLayout(frame));
    lbl_status = new QLabel(QStringLiteral("就绪"));
    progress_bar = new QProgressBar;
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    // The bar's own text is off because the label beside it gives the figures.
    progress_bar->setTextVisible(false);
    v->addWidget(lbl_status, 0, Qt::AlignLeft);
    auto* bar_row = new QHBoxLayout;
    bar_row->addWidget(progress_bar, 1);
    lbl_progress = new QLabel;
    // Wide enough for the longest text, so the bar does not twitch as it changes.
    lbl_progress->setMinimumWidth(
        lbl_progress->fontMetrics().horizontalAdvance(QStringLiteral("本条 100% · 剩余 00:00:00")));
    bar_row->addWidget(lbl_progress);
    v->addLayout(bar_row);
    add_frame(layout, frame);

    auto* row = new QHBoxLayout;
    btn_start = new QPushButton(QStringLiteral("开始合成(&S)"));
    btn_estimate = new QPushButton(QStringLiteral("预估可生成数量(&E)"));
    btn_stop = new QPushButton(QStringLiteral("停止(&T)"));
    btn_start->setToolTip(QStringLiteral("Ctrl+Enter"));
    btn_stop->setToolTip(QStringLiteral("Esc"));
    btn_plan = new QPushButton(QStringLiteral("导出生成计划(&P)"));
    btn_plan->setToolTip(
        QStringLiteral("只整理片单并预留去重记录，写成计划文件，由其他电脑或集群用 clipweave-cli "
                       "--render-plan 生成"));
    btn_start->setMinimumWidth(chars(btn_start, 14));
    btn_estimate->setMinimumWidth(chars(btn_estimate, 16));
    btn_stop->setMinimumWidth(chars(btn_stop, 14));
    // Nothing is running when the window opens.
    btn_stop->setEnabled(false);
    connect(btn_start, &QPushButton::clicked, this, [this] { on_start(); });
    connect(btn_estimate, &QPushButton::clicked, this, [this] { on_estimate(); });
    connect(btn_stop, &QPushButton::clicked, this, [this] { on_stop(); });
    connect(btn_plan, &QPushButton::clicked, this, [this] { on_export_plan(); });
    // This stretch and the one after the last button keep the row centred.
    row->addStretch(1);
    row->addWidget(btn_start);
    row->addWidget(btn_estimate);
    row->addWidget(btn_stop);
    row->addWidget(btn_plan);
    row->addStretch(1);
    layout->addLayout(row);
}

void App::show_about() {
    // The program's version is fixed when it is compiled, while qVersion gives that of the Qt
    // library loaded at run time, which can be another than the one it was built with.
    dialogs_->show_info(
        root, QStringLiteral("关于 Clipweave"),
        QStringLiteral("Clipweave %1\n按文件夹轮换抽取素材，合成多条不同的视频。\n"
                       "界面基于 Qt %2；视频由 FFmpeg（ffmpeg 与 ffprobe）处理。")
            .arg(QStringLiteral(CLIPWEAVE_VERSION), QString::fromLatin1(qVersion())));
}

void App::_reset_progress_label() {
    // Drops what the estimate learnt from an earlier run and restarts the clock before the first
    // value is noted, so that value is timed at about zero. The label changes only if running() is
    // already true, as _note_progress ignores the call otherwise.
    run_eta_ = RunEta();
    run_clock_.start();
    _note_progress(0.0);
}

void App::_note_status(const QString& text) {
    // Status texts feed the estimate too, and only during a run. Elapsed milliseconds become
    // seconds, 2500 giving 2.5; a clock not yet started counts as 0.
    if (running())
        run_eta_.status(text, run_clock_.isValid() ? run_clock_.elapsed() / 1000.0 : 0.0);
}

void App::_note_progress(double value) {
    if (!running())
        return;  // only a run's values
    run_eta_.progress(value, run_clock_.isValid() ? run_clock_.elapsed() / 1000.0 : 0.0);
    // Read after the new value has gone in, so the time left takes it into account. In the label
    // for a single output the percentage is rounded down: 99.7 reads 99%, and 100% does not show
    // early.
    const QString left = format_time_left(run_eta_.seconds_left());
    // Side by side there is no one current output whose share the bar
    // could give: the label counts the finished ones instead.
    if (side_by_side_)
        lbl_progress->setText(
            QStringLiteral("已完成 %1 · 剩余 %2")
                .arg(
                    run_eta_.total() > 0
                        ? QStringLiteral("%1/%2").arg(run_eta_.outputs_done()).arg(run_eta_.total())
                        : QString::number(run_eta_.outputs_done()))
                .arg(left));
    else
        lbl_progress->setText(QStringLiteral("本条 %1% · 剩余 %2")
                                  .arg(int(std::floor(run_eta_.output_percent())))
                                  .arg(left));
}

void App::toggle_log() {
    log_box_->setVisible(chk_show_log->isChecked());
    // isVisible is false until the window itself is shown, so the call from the constructor leaves
    // the share pending. Queuing lets the splitter lay out the reappeared log first.
    if (pending_share_ && log_box_->isVisible())
        QMetaObject::invokeMethod(
            this, [this] { _apply_pending_share(); }, Qt::QueuedConnection);
}

void App::_log(const QString& text) {
    // Each line goes two ways, to the panel on screen and to the record of the run.
    log_panel->append_line(text);
    run_log_.append(text);
}

void App::flush_log() {
    log_panel->flush();
}

std::optional<Options> App::_build_options(QString* bad_caption) const {
    // When the form yields no options, the empty result goes back to the caller as it is; a scheme
    // name is added only to options that exist and only if one is selected.
    std::optional<Options> opt = form_->options(bad_caption);
    // The chosen settings' name is the name template's {方案}.
    if (opt && cmb_scheme && !current_scheme().isEmpty())
        opt->scheme_name = current_scheme();
    return opt;
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    // For a Close the answer of _close_event is final: true keeps the event from the window, false
    // lets it close in the usual way.
    if (watched == root && event->type() == QEvent::Close)
        return _close_event(event);
    // After the splitter has taken its first real height (its own handler
    // runs after this filter, so the share is applied from the queue).
    if (watched == splitter && event->type() == QEvent::Resize && pending_share_)
        QMetaObject::invokeMethod(
            this, [this] { _apply_pending_share(); }, Qt::QueuedConnection);
    // A resize noted above is not used up there. Unless _drop_event claims it, it goes on to the
    // base class and then to the splitter, which still has to lay itself out.
    if (_drop_event(watched, event))
        return true;
    return QObject::eventFilter(watched, event);
}

}  // namespace cw
