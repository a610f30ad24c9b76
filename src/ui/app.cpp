#include "ui/app.h"
#include "base/version.h"
#include "engine/options_from_inputs.h"
#include "ui/log_panel.h"
#include "ui/loose_spin_box.h"
#include "ui/window_fit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace cw {

#if QT_CONFIG(draganddrop)
bool DND_AVAILABLE = true;
#else
bool DND_AVAILABLE = false;
#endif

const App::LabelTable App::MODE_CN2EN = {
    {QStringLiteral("顺序轮换（按文件夹）"), QStringLiteral("seq")},
    {QStringLiteral("随机轮换（按文件夹）"), QStringLiteral("rand")},
};

const App::LabelTable App::STRATEGY_CN2EN = {
    {QStringLiteral("快速拼接（无重编码）"), QStringLiteral("fast_concat")},
    {QStringLiteral("兼容拼接（统一规格 + 精确时长）"), QStringLiteral("transcode_concat")},
    {QStringLiteral("单次编码（最快，统一规格 + 精确时长）"), QStringLiteral("single_pass")},
};

const App::LabelTable App::PRESET_CN2EN = {
    {QStringLiteral("超快"), QStringLiteral("ultrafast")},
    {QStringLiteral("特快"), QStringLiteral("superfast")},
    {QStringLiteral("很快"), QStringLiteral("veryfast")},
    {QStringLiteral("较快"), QStringLiteral("faster")},
    {QStringLiteral("快"), QStringLiteral("fast")},
    {QStringLiteral("中等"), QStringLiteral("medium")},
    {QStringLiteral("慢"), QStringLiteral("slow")},
    {QStringLiteral("较慢"), QStringLiteral("slower")},
    {QStringLiteral("很慢"), QStringLiteral("veryslow")},
};

const App::LabelTable App::FOLDER_DEDUPE_CN2EN = {
    {QStringLiteral("不启用"), QStringLiteral("none")},
    {QStringLiteral("文件夹内不重复（用完一轮再循环）"), QStringLiteral("cycle")},
    {QStringLiteral("严格不重复（用完即停止）"), QStringLiteral("strict")},
};

const App::IntLabelTable App::POS_DEDUPE_CN2VAL = {
    {QStringLiteral("关闭"), 0},
    {QStringLiteral("两段位置一致跳过"), 2},
    {QStringLiteral("三段位置一致跳过"), 3},
};

namespace {

// Scrolls the settings when the window is too low for them, but is never
// narrower than they are, so no label or drop-down is cut off; the widths are
// asked for when needed, since fonts and styles settle only once the window
// is shown.
class SettingsScrollArea : public QScrollArea {
  public:
    QSize minimumSizeHint() const override {
        QSize hint = QScrollArea::minimumSizeHint();
        if (const QWidget* w = widget())
            hint.setWidth(w->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() +
                          2 * frameWidth());
        return hint;
    }
};

// Pixel width of `n` average characters of the widget's font, the unit the
// layout is described in.
int chars(const QWidget* w, int n) {
    return w->fontMetrics().averageCharWidth() * n;
}

template <typename Table>
QComboBox* make_combo(const Table& table, const QString& initial, int width_chars) {
    auto* combo = new QComboBox;
    for (const auto& row : table)
        combo->addItem(row.first);
    combo->setCurrentText(initial);
    // At least the given width, wider when a label needs it so no label is cut.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // An explicit minimum replaces the widget's own in the layout, so it must
    // not be less than the longest label needs.
    combo->setMinimumWidth(std::max(chars(combo, width_chars), combo->minimumSizeHint().width()));
    return combo;
}

QLineEdit* make_entry(const QString& text, int width_chars) {
    auto* entry = new QLineEdit(text);
    // Room for the frame and the text margins around the characters.
    entry->setFixedWidth(chars(entry, width_chars) + 12);
    return entry;
}

LooseSpinBox* make_spin(int minimum, int maximum, int value, int width_chars) {
    auto* spin = new LooseSpinBox(minimum, maximum, value);
    // Room for the arrow buttons beside the digits.
    spin->setFixedWidth(chars(spin, width_chars) + 28);
    return spin;
}

QCheckBox* make_check(const QString& text, bool checked) {
    auto* check = new QCheckBox(text);
    check->setChecked(checked);
    return check;
}

// The style's default frame padding is generous; with it the window would not
// fit its 940-pixel opening height.
template <typename L>
L* tight(L* layout) {
    layout->setContentsMargins(8, 4, 8, 6);
    layout->setSpacing(4);
    return layout;
}

// Labelled frames sit 10 pixels in from the sides of the content area.
void add_frame(QVBoxLayout* layout, QWidget* frame, int stretch = 0) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 0, 10, 0);
    row->addWidget(frame);
    layout->addLayout(row, stretch);
}

template <typename Table, typename Value>
Value lookup(const Table& table, const QString& label, Value fallback) {
    for (const auto& row : table) {
        if (row.first == label)
            return row.second;
    }
    return fallback;
}

}  // namespace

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
    connect(controller_.get(), &RunController::log, this, [this](const QString& t) { _log(t); });
    connect(controller_.get(), &RunController::status, this,
            [this](const QString& t) { set_status(t); });
    connect(controller_.get(), &RunController::progress, this,
            [this](double v) { set_progress(v); });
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
    build_params_frame(content_layout_);
    build_dedupe_frame(content_layout_);
    content_layout_->addStretch(1);

    settings_scroll = new SettingsScrollArea;
    settings_scroll->setWidget(content);
    settings_scroll->setWidgetResizable(true);
    settings_scroll->setFrameShape(QFrame::NoFrame);
    settings_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // The status, the buttons and the log switch stay in view below the
    // scrolling settings, so Start and Stop are never scrolled away.
    auto* run_band = new QWidget;
    auto* run_layout = new QVBoxLayout(run_band);
    run_layout->setContentsMargins(12, 0, 12, 6);
    run_layout->setSpacing(6);
    build_status_and_buttons(run_layout);
    chk_show_log = make_check(QStringLiteral("显示日志"), true);
    connect(chk_show_log, &QCheckBox::toggled, this, [this] { toggle_log(); });
    auto* log_row = new QHBoxLayout;
    log_row->addWidget(chk_show_log);
    log_row->addStretch(1);
    btn_about = new QPushButton(QStringLiteral("关于"));
    btn_about->setFlat(true);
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
    log_layout->addWidget(log_panel);

    splitter = new QSplitter(Qt::Vertical);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(upper);
    splitter->addWidget(log_box_);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    root_layout->addWidget(splitter);

    // The usual size where the screen has room for it, else what the screen
    // offers (a window manager's title bar takes a little more).
    const QScreen* screen = root->screen();
    const QSize size =
        fit_window_size(QSize(1000, 940), screen ? screen->availableGeometry().size() : QSize());
    root->resize(size);
    // The settings get their natural height where it fits; the log takes the
    // rest.
    const int settings_h = content->sizeHint().height() + run_band->sizeHint().height();
    splitter->setSizes({settings_h, std::max(size.height() - settings_h, 1)});

    toggle_log();
    _update_first_folder_seq_state();
    _update_split_groups_state();
    restore_settings();

    root->installEventFilter(this);
}

void App::build_intro_and_folders(QVBoxLayout* layout) {
    auto* intro = new QLabel(QStringLiteral(
        "逻辑：按“文件夹”为单位轮换抽取素材，可顺序/随机轮换；可按目标时长或音频时长自动截断。"));
    layout->addWidget(intro, 0, Qt::AlignLeft);

    folder_frame = new QGroupBox(QStringLiteral("素材文件夹（可拖入多个文件夹）"));
    auto* v = tight(new QVBoxLayout(folder_frame));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* btn_add = new QPushButton(QStringLiteral("添加文件夹"));
    auto* btn_clear = new QPushButton(QStringLiteral("清空列表"));
    connect(btn_add, &QPushButton::clicked, this, [this] { add_folder(); });
    connect(btn_clear, &QPushButton::clicked, this, [this] { clear_folders(); });
    buttons->addWidget(btn_add);
    buttons->addWidget(btn_clear);
    buttons->addStretch(1);
    v->addLayout(buttons);

    listbox = new QListWidget;
    // Six lines when the window has room; on a small screen the list gives way
    // before the controls below it do.
    listbox->setMinimumHeight(listbox->fontMetrics().lineSpacing() * 3 + 2 * listbox->frameWidth() +
                              4);
    v->addWidget(listbox, 1);
    refresh_list();

    lbl_dnd_status = new QLabel;
    v->addWidget(lbl_dnd_status, 0, Qt::AlignLeft);
    add_frame(layout, folder_frame, 1);

    set_dnd_status(QStringLiteral("拖拽：检测中…"));
    _dnd_enabled = _setup_dnd_targets({listbox, folder_frame, content, root});
}

void App::build_output_frame(QVBoxLayout* layout) {
    auto* frame = new QGroupBox(QStringLiteral("输出目录"));
    auto* h = tight(new QHBoxLayout(frame));
    ent_out = new QLineEdit;
    auto* btn_browse = new QPushButton(QStringLiteral("浏览…"));
    connect(btn_browse, &QPushButton::clicked, this, [this] { pick_out(); });
    h->addWidget(ent_out, 1);
    h->addWidget(btn_browse);
    add_frame(layout, frame);
}

void App::build_params_frame(QVBoxLayout* layout) {
    const Options d = default_options();
    auto* frame = new QGroupBox(QStringLiteral("合成参数"));
    auto* columns = tight(new QHBoxLayout(frame));

    // First column: mode, count, random pick and the per-folder switches.
    auto* g1 = new QGridLayout;
    g1->setVerticalSpacing(4);
    cmb_mode = make_combo(MODE_CN2EN, MODE_CN2EN[0].first, 24);
    spn_output_count = make_spin(1, 999, d.output_count, 8);
    g1->addWidget(new QLabel(QStringLiteral("合并模式")), 0, 0);
    g1->addWidget(cmb_mode, 0, 1, Qt::AlignLeft);
    g1->addWidget(new QLabel(QStringLiteral("输出个数")), 1, 0);
    g1->addWidget(spn_output_count, 1, 1, Qt::AlignLeft);

    chk_random_pick = make_check(QStringLiteral("随机取片（保持文件夹顺序）"), false);
    connect(chk_random_pick, &QCheckBox::toggled, this,
            [this] { _update_first_folder_seq_state(); });
    g1->addWidget(chk_random_pick, 2, 0, 1, 2);
    chk_first_folder_seq = make_check(QStringLiteral("首个文件夹顺序轮换（其余随机）"), false);
    g1->addWidget(chk_first_folder_seq, 3, 0, 1, 2);

    auto* split_row = new QHBoxLayout;
    chk_split_groups = make_check(QStringLiteral("单文件夹分成"), false);
    connect(chk_split_groups, &QCheckBox::toggled, this, [this] { _update_split_groups_state(); });
    ent_split_groups = make_spin(2, 99, d.split_groups_count, 6);
    split_row->addWidget(chk_split_groups);
    split_row->addWidget(ent_split_groups);
    split_row->addWidget(new QLabel(QStringLiteral("组（虚拟分组）")));
    split_row->addStretch(1);
    g1->addLayout(split_row, 4, 0, 1, 2);

    auto* pad_row = new QHBoxLayout;
    chk_audio_tail_pad = make_check(QStringLiteral("按音频时额外补尾"), true);
    connect(chk_audio_tail_pad, &QCheckBox::toggled, this,
            [this] { _update_audio_tail_pad_state(); });
    ent_audio_tail_pad = make_entry(QStringLiteral("1.0"), 6);
    pad_row->addWidget(chk_audio_tail_pad);
    pad_row->addWidget(ent_audio_tail_pad);
    pad_row->addWidget(new QLabel(QStringLiteral("秒")));
    pad_row->addStretch(1);
    g1->addLayout(pad_row, 5, 0, 1, 2);
    g1->setRowStretch(6, 1);
    columns->addLayout(g1);

    // Second column: duration control and the audio choice.
    auto* duration = new QGroupBox(QStringLiteral("时长控制"));
    auto* g2 = tight(new QGridLayout(duration));
    chk_enable_duration = make_check(QStringLiteral("启用目标时长(秒)"), false);
    ent_target_sec = make_entry(QStringLiteral("30.0"), 10);
    g2->addWidget(chk_enable_duration, 0, 0);
    g2->addWidget(ent_target_sec, 0, 1, Qt::AlignLeft);
    chk_use_audio = make_check(QStringLiteral("按音频时长（优先）"), false);
    chk_mux_audio = make_check(QStringLiteral("写入音频到成品"), true);
    g2->addWidget(chk_use_audio, 1, 0);
    g2->addWidget(chk_mux_audio, 1, 1);
    chk_audio_batch =
        make_check(QStringLiteral("按多个音频批量输出（每个音频生成1条/多条）"), false);
    g2->addWidget(chk_audio_batch, 2, 0, 1, 2);
    auto* audio_row = new QHBoxLayout;
    ent_audio = new QLineEdit;
    ent_audio->setMinimumWidth(chars(ent_audio, 20));
    btn_pick_audio = new QPushButton(QStringLiteral("选择音频…"));
    btn_pick_audio_dir = new QPushButton(QStringLiteral("选择音频文件夹…"));
    audio_row->addWidget(ent_audio, 1);
    audio_row->addWidget(btn_pick_audio);
    audio_row->addWidget(btn_pick_audio_dir);
    g2->addLayout(audio_row, 3, 0, 1, 2);
    g2->setRowStretch(4, 1);
    // Connected after the widgets exist: the audio-mode rule reads all of them.
    connect(chk_use_audio, &QCheckBox::toggled, this, [this] { _update_audio_mode_state(); });
    connect(chk_audio_batch, &QCheckBox::toggled, this, [this] { _update_audio_mode_state(); });
    connect(btn_pick_audio, &QPushButton::clicked, this, [this] { pick_audio(); });
    connect(btn_pick_audio_dir, &QPushButton::clicked, this, [this] { pick_audio_dir(); });
    columns->addWidget(duration, 1);
    _update_audio_mode_state();
    _update_audio_tail_pad_state();

    // Third column: strategy and encoder settings, crossfades.
    auto* g3 = new QGridLayout;
    g3->setVerticalSpacing(4);
    cmb_strategy = make_combo(STRATEGY_CN2EN, STRATEGY_CN2EN[1].first, 26);
    spn_crf = make_spin(0, 51, d.crf, 6);
    cmb_preset = make_combo(PRESET_CN2EN, QStringLiteral("中等"), 10);
    spn_threads = make_spin(1, 16, d.threads, 6);
    g3->addWidget(new QLabel(QStringLiteral("合并策略")), 0, 0);
    g3->addWidget(cmb_strategy, 0, 1, Qt::AlignLeft);
    g3->addWidget(new QLabel(QStringLiteral("CRF(越低越清)")), 1, 0);
    g3->addWidget(spn_crf, 1, 1, Qt::AlignLeft);
    g3->addWidget(new QLabel(QStringLiteral("x264速度")), 2, 0);
    g3->addWidget(cmb_preset, 2, 1, Qt::AlignLeft);
    g3->addWidget(new QLabel(QStringLiteral("线程数")), 3, 0);
    g3->addWidget(spn_threads, 3, 1, Qt::AlignLeft);
    auto* xfade_row = new QHBoxLayout;
    chk_enable_xfade = make_check(QStringLiteral("片段间淡化转场"), false);
    ent_xfade_sec = make_entry(QStringLiteral("0.3"), 6);
    xfade_row->addWidget(chk_enable_xfade);
    xfade_row->addWidget(new QLabel(QStringLiteral("转场时长")));
    xfade_row->addWidget(ent_xfade_sec);
    xfade_row->addWidget(new QLabel(QStringLiteral("秒")));
    xfade_row->addStretch(1);
    g3->addLayout(xfade_row, 4, 0, 1, 2);
    g3->setRowStretch(5, 1);
    columns->addLayout(g3);

    add_frame(layout, frame);
}

void App::build_dedupe_frame(QVBoxLayout* layout) {
    auto* frame = new QGroupBox(QStringLiteral("去重（可选）"));
    auto* g = tight(new QGridLayout(frame));
    cmb_folder_dedupe = make_combo(FOLDER_DEDUPE_CN2EN, FOLDER_DEDUPE_CN2EN[0].first, 24);
    chk_unique_composition = make_check(QStringLiteral("成品组合不重复（撞车重选）"), false);
    g->addWidget(new QLabel(QStringLiteral("素材池去重")), 0, 0);
    g->addWidget(cmb_folder_dedupe, 0, 1, Qt::AlignLeft);
    g->addWidget(chk_unique_composition, 0, 2);

    cmb_pos_dedupe = make_combo(POS_DEDUPE_CN2VAL, POS_DEDUPE_CN2VAL[0].first, 24);
    chk_cross_run = make_check(QStringLiteral("跨次运行（读写json）"), false);
    g->addWidget(new QLabel(QStringLiteral("位置去重")), 1, 0);
    g->addWidget(cmb_pos_dedupe, 1, 1, Qt::AlignLeft);
    g->addWidget(chk_cross_run, 1, 2);

    ent_state_dir = new QLineEdit;
    spn_max_reroll = make_spin(1, 999, default_options().max_reroll, 6);
    g->addWidget(new QLabel(QStringLiteral("状态目录")), 2, 0);
    g->addWidget(ent_state_dir, 2, 1);
    g->addWidget(new QLabel(QStringLiteral("重选上限")), 2, 2, Qt::AlignRight);
    g->addWidget(spn_max_reroll, 2, 3);
    g->setColumnStretch(1, 1);
    add_frame(layout, frame);
}

void App::build_status_and_buttons(QVBoxLayout* layout) {
    auto* frame = new QGroupBox(QStringLiteral("状态"));
    auto* v = tight(new QVBoxLayout(frame));
    lbl_status = new QLabel(QStringLiteral("就绪"));
    progress_bar = new QProgressBar;
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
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
    btn_start = new QPushButton(QStringLiteral("开始合成"));
    btn_estimate = new QPushButton(QStringLiteral("预估可生成数量"));
    btn_stop = new QPushButton(QStringLiteral("停止"));
    btn_start->setMinimumWidth(chars(btn_start, 14));
    btn_estimate->setMinimumWidth(chars(btn_estimate, 16));
    btn_stop->setMinimumWidth(chars(btn_stop, 14));
    btn_stop->setEnabled(false);
    connect(btn_start, &QPushButton::clicked, this, [this] { on_start(); });
    connect(btn_estimate, &QPushButton::clicked, this, [this] { on_estimate(); });
    connect(btn_stop, &QPushButton::clicked, this, [this] { on_stop(); });
    row->addStretch(1);
    row->addWidget(btn_start);
    row->addWidget(btn_estimate);
    row->addWidget(btn_stop);
    row->addStretch(1);
    layout->addLayout(row);
}

void App::show_about() {
    dialogs_->show_info(
        root, QStringLiteral("关于 Clipweave"),
        QStringLiteral("Clipweave %1\n按文件夹轮换抽取素材，合成多条不同的视频。\n"
                       "界面基于 Qt %2；视频由 FFmpeg（ffmpeg 与 ffprobe）处理。")
            .arg(QStringLiteral(CLIPWEAVE_VERSION), QString::fromLatin1(qVersion())));
}

void App::_reset_progress_label() {
    run_eta_ = RunEta();
    run_clock_.start();
    _note_progress(0.0);
}

void App::_note_status(const QString& text) {
    run_eta_.status(text);
}

void App::_note_progress(double value) {
    if (!running())
        return;  // only a run's values
    run_eta_.progress(value, run_clock_.isValid() ? run_clock_.elapsed() / 1000.0 : 0.0);
    lbl_progress->setText(QStringLiteral("本条 %1% · 剩余 %2")
                              .arg(int(std::floor(run_eta_.output_percent())))
                              .arg(format_time_left(run_eta_.seconds_left())));
}

void App::_update_first_folder_seq_state() {
    if (chk_random_pick->isChecked()) {
        chk_first_folder_seq->setEnabled(true);
    } else {
        chk_first_folder_seq->setChecked(false);
        chk_first_folder_seq->setEnabled(false);
    }
}

void App::_update_split_groups_state() {
    ent_split_groups->setEnabled(chk_split_groups->isChecked());
}

void App::_update_audio_tail_pad_state() {
    ent_audio_tail_pad->setEnabled(chk_audio_tail_pad->isChecked());
}

void App::toggle_log() {
    log_box_->setVisible(chk_show_log->isChecked());
}

void App::_log(const QString& text) {
    log_panel->append_line(text);
}

void App::flush_log() {
    log_panel->flush();
}

std::optional<Options> App::_build_options(QString* bad_caption) const {
    // The controls' texts go through the same reading as the command line's
    // arguments; a label outside its table reaches it as an unknown value,
    // which falls back to the default.
    OptionInputs in;
    in.strategy = lookup(STRATEGY_CN2EN, cmb_strategy->currentText(), QString());
    in.mode = lookup(MODE_CN2EN, cmb_mode->currentText(), QString());
    in.random_pick = chk_random_pick->isChecked();
    in.first_folder_seq = chk_first_folder_seq->isChecked();
    in.split_groups_enable = chk_split_groups->isChecked();
    in.split_groups_count = ent_split_groups->text();
    in.output_count = spn_output_count->text();
    in.enable_duration = chk_enable_duration->isChecked();
    in.target_sec = ent_target_sec->text();
    in.use_audio = chk_use_audio->isChecked();
    in.audio_path = audio_path;
    in.audio_batch = chk_audio_batch->isChecked();
    in.audio_dir = audio_dir_var;
    in.mux_audio = chk_mux_audio->isChecked();
    in.audio_tail_pad_enable = chk_audio_tail_pad->isChecked();
    in.audio_tail_pad_sec = ent_audio_tail_pad->text();
    in.crf = spn_crf->text();
    in.preset = lookup(PRESET_CN2EN, cmb_preset->currentText(), QString());
    in.threads = spn_threads->text();
    in.folder_dedupe = lookup(FOLDER_DEDUPE_CN2EN, cmb_folder_dedupe->currentText(), QString());
    const int pos = lookup(POS_DEDUPE_CN2VAL, cmb_pos_dedupe->currentText(), -1);
    in.pos_threshold = pos < 0 ? QString() : QString::number(pos);
    in.unique_composition = chk_unique_composition->isChecked();
    in.cross_run = chk_cross_run->isChecked();
    in.state_dir = ent_state_dir->text();
    in.max_reroll = spn_max_reroll->text();
    in.enable_xfade = chk_enable_xfade->isChecked();
    in.xfade_sec = ent_xfade_sec->text();

    auto result = options_from_inputs(in, InputRules::Window);
    if (const auto* e = std::get_if<OptionsError>(&result)) {
        if (bad_caption)
            *bad_caption = e->caption;
        return std::nullopt;
    }
    return std::get<Options>(result);
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root && event->type() == QEvent::Close)
        return _close_event(event);
    if (_drop_event(watched, event))
        return true;
    return QObject::eventFilter(watched, event);
}

}  // namespace cw
