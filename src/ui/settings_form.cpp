/*
 * Builds the option controls of the window in two frames and moves values between them and the
 * engine's Options. build() creates the widgets first and then fills bindings_, a list tying each
 * option key to its control; saving, restoring, reading and writing the options all loop over that
 * list in its order. Choices are kept as words looked up in the label tables, so the text on
 * screen is separate from the stored value. Toggle handlers grey out or correct dependent
 * controls, and the audio file and folder live in two strings beside the bindings. Changes made by
 * the user or by code come out as changed().
 */
#include "ui/settings_form.h"

#include "base/text_forms.h"
#include "engine/output_dir.h"
#include "ui/form_widgets.h"
#include "ui/loose_spin_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace cw {

// In these tables the first string is what the user sees and the second is the word that is saved
// and handed to the option reading. A label can be reworded freely, but changing a word makes
// previously saved choices match no row. The first row here is also the label the mode box is
// created with.
const SettingsForm::LabelTable SettingsForm::MODE_CN2EN = {
    {QStringLiteral("顺序轮换（按文件夹）"), QStringLiteral("seq")},
    {QStringLiteral("随机轮换（按文件夹）"), QStringLiteral("rand")},
};

// The strategy box is created with row 1, transcode_concat, picked by its index, so inserting or
// moving rows above it changes the starting choice.
const SettingsForm::LabelTable SettingsForm::STRATEGY_CN2EN = {
    {QStringLiteral("快速拼接（无重编码）"), QStringLiteral("fast_concat")},
    {QStringLiteral("兼容拼接（统一规格 + 精确时长）"), QStringLiteral("transcode_concat")},
    {QStringLiteral("单次编码（最快，统一规格 + 精确时长）"), QStringLiteral("single_pass")},
    {QStringLiteral("复用预处理（批量最快）"), QStringLiteral("reuse")},
};

// The starting preset is named in build_params_frame by its label "中等", so rewording that row
// means changing the text there too.
const SettingsForm::LabelTable SettingsForm::PRESET_CN2EN = {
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

// encoder_table() filters these rows but keeps their order. The x264 row has to stay first,
// because the encoder box starts on the first row that is left.
const SettingsForm::LabelTable SettingsForm::ENCODER_CN2EN = {
    {QStringLiteral("x264（CPU，默认）"), QStringLiteral("x264")},
    {QStringLiteral("自动（优先硬件编码）"), QStringLiteral("auto")},
    {QStringLiteral("NVIDIA NVENC"), QStringLiteral("nvenc")},
    {QStringLiteral("Intel Quick Sync"), QStringLiteral("qsv")},
    {QStringLiteral("AMD AMF"), QStringLiteral("amf")},
    {QStringLiteral("Media Foundation"), QStringLiteral("mf")},
    {QStringLiteral("VAAPI（Intel/AMD）"), QStringLiteral("vaapi")},
    {QStringLiteral("VideoToolbox"), QStringLiteral("videotoolbox")},
};

// x264 and auto are offered on every system, and the hardware encoders are added by their setting
// words.
SettingsForm::LabelTable SettingsForm::encoder_table(HostOs os) {
    QStringList offered{QStringLiteral("x264"), QStringLiteral("auto")};
    for (VideoEncoder e : hardware_candidates(os))
        offered << encoder_setting_value(e);
    LabelTable table;
    // Walking the full table, not the candidate list, gives the rows one fixed order on every
    // system. A candidate whose word has no row in ENCODER_CN2EN is simply not offered.
    for (const auto& row : ENCODER_CN2EN)
        if (offered.contains(row.second))
            table.push_back(row);
    return table;
}

namespace {

// The encoder choices of the system the window runs on.
const SettingsForm::LabelTable& host_encoders() {
    // Built on the first call and then shared, so the combo box, its binding and the caption
    // lookup all work from the same rows.
    static const SettingsForm::LabelTable table = SettingsForm::encoder_table(host_os());
    return table;
}

}  // namespace

const SettingsForm::LabelTable SettingsForm::FOLDER_DEDUPE_CN2EN = {
    {QStringLiteral("不启用"), QStringLiteral("none")},
    {QStringLiteral("文件夹内不重复（用完一轮再循环）"), QStringLiteral("cycle")},
    {QStringLiteral("严格不重复（用完即停止）"), QStringLiteral("strict")},
};

// The numbers are the threshold itself. There is no row for 1, so restoring a 1 finds no label and
// leaves the box on its present choice.
const SettingsForm::IntLabelTable SettingsForm::POS_DEDUPE_CN2VAL = {
    {QStringLiteral("关闭"), 0},
    {QStringLiteral("两段位置一致跳过"), 2},
    {QStringLiteral("三段位置一致跳过"), 3},
};

namespace {

// Added to an encoder's label once a test found it unusable here.
const QString kUnusableMark = QStringLiteral("（本机不可用）");

// A choice's label as its table has it, without the unusable mark.
QString plain_label(QString label) {
    // Only a mark at the very end is removed, and a label without one comes back unchanged, so
    // callers can pass either form. "Intel Quick Sync（本机不可用）" becomes "Intel Quick Sync".
    if (label.endsWith(kUnusableMark))
        label.chop(kUnusableMark.size());
    return label;
}

// Turns a shown label into its table value; the type of `fallback` decides the return type.
// Callers here pass an empty QString, so an empty result means the label is in no row.
template <typename Table, typename Value>
Value lookup(const Table& table, const QString& label, Value fallback) {
    // An encoder marked unusable must still be found under its table label, otherwise its choice
    // would read as unknown.
    const QString plain = plain_label(label);
    for (const auto& row : table) {
        if (row.first == plain)
            return row.second;
    }
    return fallback;
}

// The label of `value` in `table`; the control keeps its label when no row
// has that value.
template <typename Table>
void set_label_of(const Table& table, QComboBox* combo, const QString& value) {
    // Goes from stored value to label to list position. Values are compared as text, so the int 2
    // and the stored "2" would match and one function serves both kinds of table.
    for (const auto& row : table) {
        if (QVariant(row.second).toString() == value) {
            // The item is searched by its plain label because the box may show it with the
            // unusable mark. If the box has no such item, the selection stays as it is.
            for (int i = 0; i < combo->count(); ++i)
                if (plain_label(combo->itemText(i)) == row.first)
                    combo->setCurrentIndex(i);
            return;
        }
    }
}

}  // namespace

SettingsForm::SettingsForm(QObject* parent) : QObject(parent) {}

// The frames come first because bind_controls() copies the control pointers; run earlier it would
// store null pointers and connect nothing.
void SettingsForm::build(QVBoxLayout* layout) {
    build_params_frame(layout);
    build_dedupe_frame(layout);
    bind_controls();
}

void SettingsForm::bind_controls() {
    // The position threshold's labels stand for numbers; as words they go
    // through the same reading as every other choice.
    LabelTable pos_labels;
    // Threshold 0 becomes the word "0", which is not empty, so "关闭" stays distinct from a label
    // that was not found.
    for (const auto& [label, value] : POS_DEDUPE_CN2VAL)
        pos_labels.emplace_back(label, QString::number(value));
    // The order is part of the behaviour: audio_batch stands before use_audio because ticking the
    // batch box also ticks the other one, and random_pick before first_folder_seq because clearing
    // it clears the other. An entry with both a check box and a text field is a number that can be
    // switched off.
    bindings_ = {
        {.key = "mode", .combo = cmb_mode, .labels = MODE_CN2EN},
        {.key = "output_count", .spin = spn_output_count},
        {.key = "random_pick", .check = chk_random_pick},
        {.key = "first_folder_seq", .check = chk_first_folder_seq},
        {.key = "split_groups_enable", .check = chk_split_groups},
        {.key = "split_groups_count", .spin = ent_split_groups},
        {.key = "audio_tail_pad_enable", .check = chk_audio_tail_pad},
        {.key = "audio_tail_pad_sec", .entry = ent_audio_tail_pad},
        {.key = "enable_duration", .check = chk_enable_duration},
        {.key = "target_sec", .entry = ent_target_sec},
        {.key = "audio_batch", .check = chk_audio_batch},
        {.key = "use_audio", .check = chk_use_audio},
        {.key = "mux_audio", .check = chk_mux_audio},
        {.key = "strategy", .combo = cmb_strategy, .labels = STRATEGY_CN2EN},
        {.key = "crf", .spin = spn_crf},
        {.key = "preset", .combo = cmb_preset, .labels = PRESET_CN2EN},
        {.key = "encoder", .combo = cmb_encoder, .labels = host_encoders()},
        {.key = "threads", .spin = spn_threads},
        {.key = "jobs", .spin = spn_jobs},
        {.key = "reuse_cache_max_gb", .entry = ent_reuse_cache_max},
        {.key = "enable_xfade", .check = chk_enable_xfade},
        {.key = "xfade_sec", .entry = ent_xfade_sec},
        {.key = "loudness_lufs", .check = chk_loudness, .entry = ent_loudness},
        {.key = "folder_dedupe", .combo = cmb_folder_dedupe, .labels = FOLDER_DEDUPE_CN2EN},
        {.key = "unique_composition", .check = chk_unique_composition},
        {.key = "pos_threshold", .combo = cmb_pos_dedupe, .labels = pos_labels},
        {.key = "cross_run", .check = chk_cross_run},
        {.key = "state_dir", .entry = ent_state_dir},
        {.key = "max_reroll", .spin = spn_max_reroll},
        {.key = "max_similarity", .check = chk_max_similarity, .entry = ent_max_similarity},
        {.key = "name_template", .entry = ent_name_template},
        {.key = "batch_folder", .check = chk_batch_folder},
        // The audio file and folder are the pickers' (audio_path_, audio_dir_).
    };
    for (Binding& b : bindings_) {
        // The form keeps the address of the option row, so the row has to stay in place as long as
        // the form lives. The reading and writing loops use this pointer without testing it, so it
        // must be set for each binding.
        b.row = &option_row(b.key);
        // Each control's own signal is passed on as changed(), its argument dropped. One user
        // action can therefore emit changed() several times, for instance when a toggle handler
        // alters a second control.
        if (b.check)
            connect(b.check, &QCheckBox::toggled, this, &SettingsForm::changed);
        if (b.entry)
            connect(b.entry, &QLineEdit::textChanged, this, &SettingsForm::changed);
        if (b.spin)
            connect(b.spin, &LooseSpinBox::textChanged, this, &SettingsForm::changed);
        if (b.combo)
            connect(b.combo, &QComboBox::currentTextChanged, this, &SettingsForm::changed);
    }
}

// Lays out three columns: picking and grouping, duration and audio, then encoding and naming.
// Number fields mostly start from default_options(), while check boxes and some entries start from
// values written here.
void SettingsForm::build_params_frame(QVBoxLayout* layout) {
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
    // The handler uses chk_first_folder_seq, which is created just below. That works because the
    // lambda reads the member when a toggle happens, not when it is connected.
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
    // The empty last row takes up spare height, so the rows above stay together at the top when
    // another column is taller.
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
    connect(btn_pick_audio, &QPushButton::clicked, this, &SettingsForm::pick_audio_requested);
    connect(btn_pick_audio_dir, &QPushButton::clicked, this,
            &SettingsForm::pick_audio_dir_requested);
    columns->addWidget(duration, 1);
    // No toggle has happened yet, so the rules are run once by hand to bring the dependent
    // controls in line. This also emits changed() while the third column and the bindings do not
    // exist yet, so a listener that reads the form should be connected after build().
    _update_audio_mode_state();
    _update_audio_tail_pad_state();

    // Third column: strategy and encoder settings, crossfades.
    auto* g3 = new QGridLayout;
    g3->setVerticalSpacing(4);
    cmb_strategy = make_combo(STRATEGY_CN2EN, STRATEGY_CN2EN[1].first, 26);
    spn_crf = make_spin(0, 51, d.crf, 6);
    cmb_preset = make_combo(PRESET_CN2EN, QStringLiteral("中等"), 10);
    spn_threads = make_spin(0, 16, d.threads, 6);
    spn_threads->setToolTip(QStringLiteral(
        "每条输出的编码线程数；0 由编码器自行决定（同时生成多条时，各条平分 CPU 核）"));
    spn_jobs = make_spin(1, 16, d.jobs, 4);
    spn_jobs->setToolTip(QStringLiteral("同时生成几条输出，各占一份 CPU；核多的电脑可以加快整批"));
    ent_reuse_cache_max = make_entry(shortest_double_text(d.reuse_cache_max_gb), 5);
    ent_reuse_cache_max->setToolTip(
        QStringLiteral("“复用预处理”把每个素材统一规格后存入缓存，供整批输出直接复制；缓存超过此大"
                       "小时删除最久未用的"));
    g3->addWidget(new QLabel(QStringLiteral("合并策略")), 0, 0);
    auto* strategy_row = new QHBoxLayout;
    strategy_row->addWidget(cmb_strategy);
    strategy_row->addSpacing(8);
    strategy_row->addWidget(new QLabel(QStringLiteral("复用缓存上限")));
    strategy_row->addWidget(ent_reuse_cache_max);
    strategy_row->addWidget(new QLabel(QStringLiteral("GB")));
    strategy_row->addStretch(1);
    g3->addLayout(strategy_row, 0, 1);
    lbl_crf = new QLabel(QStringLiteral("CRF(越低越清)"));
    lbl_preset = new QLabel(QStringLiteral("x264速度"));
    g3->addWidget(lbl_crf, 1, 0);
    g3->addWidget(spn_crf, 1, 1, Qt::AlignLeft);
    g3->addWidget(lbl_preset, 2, 0);
    g3->addWidget(cmb_preset, 2, 1, Qt::AlignLeft);
    g3->addWidget(new QLabel(QStringLiteral("线程数")), 3, 0);
    auto* threads_row = new QHBoxLayout;
    threads_row->addWidget(spn_threads);
    threads_row->addSpacing(12);
    threads_row->addWidget(new QLabel(QStringLiteral("同时生成")));
    threads_row->addWidget(spn_jobs);
    threads_row->addWidget(new QLabel(QStringLiteral("条")));
    threads_row->addStretch(1);
    g3->addLayout(threads_row, 3, 1);
    auto* encoder_row = new QHBoxLayout;
    // front() is the x264 row on every system, because encoder_table() always offers it and keeps
    // it first.
    cmb_encoder = make_combo(host_encoders(), host_encoders().front().first, 14);
    btn_detect_encoders = new QPushButton(QStringLiteral("检测硬件编码"));
    connect(btn_detect_encoders, &QPushButton::clicked, this,
            &SettingsForm::detect_encoders_requested);
    connect(cmb_encoder, &QComboBox::currentTextChanged, this,
            [this] { _update_encoder_captions(); });
    encoder_row->addWidget(cmb_encoder);
    encoder_row->addWidget(btn_detect_encoders);
    encoder_row->addStretch(1);
    g3->addWidget(new QLabel(QStringLiteral("编码器")), 4, 0);
    g3->addLayout(encoder_row, 4, 1);
    auto* xfade_row = new QHBoxLayout;
    chk_enable_xfade = make_check(QStringLiteral("片段间淡化转场"), false);
    ent_xfade_sec = make_entry(QStringLiteral("0.3"), 6);
    xfade_row->addWidget(chk_enable_xfade);
    xfade_row->addWidget(new QLabel(QStringLiteral("转场时长")));
    xfade_row->addWidget(ent_xfade_sec);
    xfade_row->addWidget(new QLabel(QStringLiteral("秒")));
    xfade_row->addStretch(1);
    g3->addLayout(xfade_row, 5, 0, 1, 2);
    auto* loudness_row = new QHBoxLayout;
    chk_loudness = make_check(QStringLiteral("响度统一"), false);
    chk_loudness->setToolTip(
        QStringLiteral("每个片段和音频按测得的响度（EBU R128）加一个固定增益到目标值，"
                       "输出加 -1 dBTP 真峰值限幅；静音片段保持静音，提升最多 20 dB。"));
    connect(chk_loudness, &QCheckBox::toggled, this, [this] { _update_loudness_state(); });
    // The field starts with the option's off value from the option table, so the number shown
    // while the switch is off comes from the same row the binding uses.
    ent_loudness = make_entry(shortest_double_text(option_row("loudness_lufs").off_value), 6);
    loudness_row->addWidget(chk_loudness);
    loudness_row->addWidget(ent_loudness);
    loudness_row->addWidget(new QLabel(QStringLiteral("LUFS")));
    loudness_row->addStretch(1);
    g3->addLayout(loudness_row, 6, 0, 1, 2);
    _update_loudness_state();
    auto* names_row = new QHBoxLayout;
    ent_name_template = new QLineEdit;
    ent_name_template->setMinimumWidth(chars(ent_name_template, 18) + 12);
    ent_name_template->setPlaceholderText(QStringLiteral("output_{序号}"));
    ent_name_template->setToolTip(
        QStringLiteral(
            "可用标记：%1（序号、日期、时间、音频名、方案名），例如“抖音30秒_{日期}_{序号}”；"
            "留空则沿用 output_001.mp4 这样的名字")
            .arg(name_template_tokens().join(u' ')));
    chk_batch_folder = make_check(QStringLiteral("每批建日期子文件夹"), false);
    chk_batch_folder->setToolTip(QStringLiteral(
        "本次运行的成品放进输出目录里以开始时间命名的新文件夹（如 20261216_153012）"));
    // The template takes the whole row; its problem shows below it, in a
    // place kept for two lines, so typing never moves the panel.
    names_row->addWidget(ent_name_template, 1);
    g3->addWidget(new QLabel(QStringLiteral("文件名模板")), 7, 0);
    g3->addLayout(names_row, 7, 1);
    lbl_name_template_problem = new QLabel;
    lbl_name_template_problem->setStyleSheet(QStringLiteral("color: #c62828;"));
    lbl_name_template_problem->setWordWrap(true);
    lbl_name_template_problem->setMinimumHeight(
        2 * lbl_name_template_problem->fontMetrics().lineSpacing());
    lbl_name_template_problem->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The hidden label keeps its two-line place in the grid. Ignoring its preferred width makes a
    // long message wrap inside the column instead of widening it.
    QSizePolicy keep = lbl_name_template_problem->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    keep.setHorizontalPolicy(QSizePolicy::Ignored);
    lbl_name_template_problem->setSizePolicy(keep);
    lbl_name_template_problem->hide();
    g3->addWidget(lbl_name_template_problem, 8, 0, 1, 2);
    g3->addWidget(chk_batch_folder, 9, 0, 1, 2);
    connect(ent_name_template, &QLineEdit::textChanged, this, [this] { _check_name_template(); });
    g3->setRowStretch(10, 1);
    columns->addLayout(g3);

    add_frame(layout, frame);
}

// Lays out the repeat-avoidance controls in a four-column grid. Only column 1 stretches, so the
// state directory field gains the extra width.
void SettingsForm::build_dedupe_frame(QVBoxLayout* layout) {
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

    auto* similarity_row = new QHBoxLayout;
    chk_max_similarity = make_check(QStringLiteral("相似度上限"), false);
    chk_max_similarity->setToolTip(QStringLiteral(
        "本条中已被之前某条输出展示过的比例（共用的素材片段，或画面更相近时按画面，"
        "0–1）超过上限时，换一个片单重做，最多到重选上限；仍超过则保留并在清单中标记。"));
    connect(chk_max_similarity, &QCheckBox::toggled, this,
            [this] { _update_max_similarity_state(); });
    // As with the loudness target, the starting text is the off value of the option's row; the
    // call below greys the field until its switch is on.
    ent_max_similarity =
        make_entry(shortest_double_text(option_row("max_similarity").off_value), 6);
    similarity_row->addWidget(chk_max_similarity);
    similarity_row->addWidget(ent_max_similarity);
    similarity_row->addWidget(new QLabel(QStringLiteral("（0–1，超过则换片单重做）")));
    similarity_row->addStretch(1);
    g->addLayout(similarity_row, 3, 0, 1, 4);
    _update_max_similarity_state();
    g->setColumnStretch(1, 1);
    add_frame(layout, frame);
}

void SettingsForm::_update_encoder_captions() {
    // x264 and "auto" (which may end on x264) keep the x264 words; a
    // graphics encoder's quality number and speed are its own.
    const QString value = lookup(host_encoders(), cmb_encoder->currentText(), QString());
    const std::optional<VideoEncoder> named = encoder_from_setting(value);
    if (!named || *named == VideoEncoder::X264) {
        lbl_crf->setText(QStringLiteral("CRF(越低越清)"));
        lbl_preset->setText(QStringLiteral("x264速度"));
        return;
    }
    // The caption is made from the setting word in capitals, so "nvenc" gives "NVENC速度".
    // VideoToolbox is spelled out because capitals would turn it into "VIDEOTOOLBOX".
    lbl_crf->setText(QStringLiteral("质量(越低越清)"));
    lbl_preset->setText(QStringLiteral("%1速度").arg(
        *named == VideoEncoder::VideoToolbox ? QStringLiteral("VideoToolbox") : value.toUpper()));
}

// Can be called again after each test: every label is rebuilt from its plain form, so marks never
// pile up, and an encoder without a lasting failure in the new proofs loses its mark, tooltip and
// disabled state.
void SettingsForm::mark_encoders(const std::vector<EncoderProof>& proofs) {
    // A null result only skips the enabling step below; labels and tooltips are still updated.
    auto* model = qobject_cast<QStandardItemModel*>(cmb_encoder->model());
    for (int i = 0; i < cmb_encoder->count(); ++i) {
        const QString label = plain_label(cmb_encoder->itemText(i));
        const std::optional<VideoEncoder> named =
            encoder_from_setting(lookup(host_encoders(), label, QString()));
        std::optional<QString> reason;
        // Only a lasting failure counts, so a failure that may pass leaves the entry as usual.
        // With several failing proofs for one encoder, the last one gives the reason.
        for (const EncoderProof& p : proofs)
            if (named && p.encoder == *named && p.lasting() && !p.works())
                reason = p.reason;
        cmb_encoder->setItemText(i, reason ? label + kUnusableMark : label);
        cmb_encoder->setItemData(i, reason ? QVariant(*reason) : QVariant(), Qt::ToolTipRole);
        // The one chosen stays as it is, so a remembered choice is still
        // seen (and refused with its reason when a run starts).
        if (QStandardItem* item = model ? model->item(i) : nullptr)
            item->setEnabled(!reason || i == cmb_encoder->currentIndex());
    }
}

// Switching random pick off also clears the dependent tick, not just greys it, because inputs()
// reads a check box whether or not it is enabled.
void SettingsForm::_update_first_folder_seq_state() {
    if (chk_random_pick->isChecked()) {
        chk_first_folder_seq->setEnabled(true);
    } else {
        chk_first_folder_seq->setChecked(false);
        chk_first_folder_seq->setEnabled(false);
    }
}

// Like the three rules below, this only greys the number field. Its text is kept, still goes into
// inputs() and is there again when the switch is turned back on.
void SettingsForm::_update_loudness_state() {
    ent_loudness->setEnabled(chk_loudness->isChecked());
}

void SettingsForm::_update_max_similarity_state() {
    ent_max_similarity->setEnabled(chk_max_similarity->isChecked());
}

void SettingsForm::_update_split_groups_state() {
    ent_split_groups->setEnabled(chk_split_groups->isChecked());
}

void SettingsForm::_update_audio_tail_pad_state() {
    ent_audio_tail_pad->setEnabled(chk_audio_tail_pad->isChecked());
}

// ent_audio is not among the bindings, so changed() is emitted here by hand. The box shows a
// trimmed copy, while inputs() passes on the stored strings untrimmed.
void SettingsForm::_sync_audio_display() {
    ent_audio->setText(chk_audio_batch->isChecked() ? audio_dir_.trimmed() : audio_path_.trimmed());
    emit changed();
}

// Keeps the rule that batch mode implies using the audio's length. If the user unticks
// chk_use_audio while batch is on, this ticks it again; that toggle runs the handler a second
// time, where setChecked(true) changes nothing and the chain ends.
void SettingsForm::_update_audio_mode_state() {
    if (chk_audio_batch->isChecked())
        chk_use_audio->setChecked(true);
    _sync_audio_display();
}

// The strings are set before the switch, since turning batch off runs the handler, which already
// displays them. The last call is needed when batch was off already and no toggle fires. Choosing
// a file does not touch chk_use_audio, unlike choosing a folder.
void SettingsForm::set_audio_file(const QString& path) {
    audio_path_ = path;
    audio_dir_.clear();
    chk_audio_batch->setChecked(false);
    _sync_audio_display();
}

void SettingsForm::set_audio_folder(const QString& dir) {
    audio_dir_ = dir;
    audio_path_.clear();
    chk_audio_batch->setChecked(true);
    chk_use_audio->setChecked(true);
    _sync_audio_display();
}

// Both strings may be filled at once; the batch switch alone decides which one is displayed.
void SettingsForm::set_audio_paths(const QString& path, const QString& dir) {
    audio_path_ = path;
    audio_dir_ = dir;
    _sync_audio_display();
}

// Each option control once, so that saving and restoring cannot drift
// apart; in the order of the bindings, so a check box whose toggle handler
// changes another control is restored first.
void SettingsForm::each_setting(const SettingVisitor& visit) {
    for (const Binding& b : bindings_) {
        const OptionRow& row = *b.row;
        // An on/off number is visited twice: first its switch as a bool under window_switch_key,
        // then its text under window_key. Other check boxes have a single visit under window_key.
        if (QCheckBox* box = b.check) {
            const char* key =
                row.kind == OptionKind::OnOffNumber ? row.window_switch_key : row.window_key;
            visit(key, box->isChecked(), [box](const QVariant& v) {
                // An empty or unsuitable stored value leaves the box as it is instead of unticking
                // it.
                if (v.canConvert<bool>())
                    box->setChecked(v.toBool());
            });
        }
        if (QLineEdit* edit = b.entry)
            visit(row.window_key, edit->text(),
                  [edit](const QVariant& v) { edit->setText(v.toString()); });
        if (LooseSpinBox* box = b.spin)
            visit(row.window_key, box->text(),
                  [box](const QVariant& v) { box->set_text(v.toString()); });
        if (QComboBox* box = b.combo) {
            // Remembered by the word behind the label, so a reworded label or
            // a new entry does not lose the user's choice; a number is kept
            // as the number it is. Nothing for a label outside the table.
            const QString word = lookup(b.labels, box->currentText(), QString());
            QVariant stored;
            // The label "两段位置一致跳过" gives the word "2", saved as the int 2 because that option's
            // default is an int. On restore it becomes "2" again and finds the same row. An
            // unknown label passes an invalid QVariant to the visitor.
            if (!word.isEmpty())
                stored =
                    std::holds_alternative<int>(row.def) ? QVariant(word.toInt()) : QVariant(word);
            // The restore function points into bindings_, so it must not be kept past a rebuild of
            // that list or the life of the form.
            const LabelTable* labels = &b.labels;
            visit(row.window_key, stored,
                  [labels, box](const QVariant& v) { set_label_of(*labels, box, v.toString()); });
        }
    }
}

void SettingsForm::_check_name_template() {
    // Surrounding spaces are ignored, so a field holding only spaces is checked as an empty
    // template.
    const auto problem = name_template_problem(ent_name_template->text().trimmed());
    lbl_name_template_problem->setText(problem ? problem->message : QString());
    lbl_name_template_problem->setVisible(problem.has_value());
}

// An on/off number gives both its state and its text, so a number typed while the switch is off is
// still passed along.
OptionInputs SettingsForm::inputs() const {
    OptionInputs in;
    for (const Binding& b : bindings_) {
        if (b.check)
            in.set_on(*b.row, b.check->isChecked());
        if (b.entry)
            in.set_text(*b.row, b.entry->text());
        if (b.spin)
            in.set_text(*b.row, b.spin->text());
        if (b.combo)
            in.set_text(*b.row, lookup(b.labels, b.combo->currentText(), QString()));
    }
    in.set_text("audio_path", audio_path_);
    in.set_text("audio_dir", audio_dir_);
    return in;
}

OptionInputs SettingsForm::inputs_from(
    const std::function<std::optional<QVariant>(const char* key)>& stored) const {
    // Starting from the controls means a key that `stored` does not know keeps the value now in
    // the window. The toggle rules do not run on the stored values, since no control is touched.
    OptionInputs in = inputs();
    for (const Binding& b : bindings_) {
        const OptionRow& row = *b.row;
        if (b.check) {
            // Must pick the same key as each_setting(), or the switch of an on/off number would
            // not be found among the saved settings.
            const char* key =
                row.kind == OptionKind::OnOffNumber ? row.window_switch_key : row.window_key;
            if (const std::optional<QVariant> v = stored(key))
                in.set_on(row, v->toBool());
        }
        // Entries and spin boxes keep their text, choices their word.
        if (b.entry || b.spin || b.combo)
            if (const std::optional<QVariant> v = stored(row.window_key))
                in.set_text(row, v->toString());
    }
    for (const char* key : {"audio_path", "audio_dir"})
        if (const std::optional<QVariant> v = stored(key))
            in.set_text(key, v->toString());
    return in;
}

void SettingsForm::set_inputs(const OptionInputs& in) {
    // In the order of the bindings, so the enabling rules see the switches
    // before the controls they govern.
    for (const Binding& b : bindings_) {
        if (b.check)
            b.check->setChecked(in.on(*b.row));
        if (b.entry)
            b.entry->setText(in.text(*b.row));
        if (b.spin)
            b.spin->set_text(in.text(*b.row));
        if (b.combo)
            set_label_of(b.labels, b.combo, in.text(*b.row));
    }
    // Done last, when the batch switch has its new state. A toggle during the loop may have
    // displayed the old path, and this replaces it.
    set_audio_paths(in.text("audio_path"), in.text("audio_dir"));
}

std::optional<Options> SettingsForm::options(QString* bad_caption) const {
    // A label outside its table reaches the reading as an unknown value,
    // which falls back to the default under the window's rules.
    auto result = options_from_inputs(inputs(), InputRules::Window);
    // On failure only the caption of the offending field is handed out, and a caller that does not
    // need it may pass null. On success `bad_caption` is left untouched.
    if (const auto* e = std::get_if<OptionsError>(&result)) {
        if (bad_caption)
            *bad_caption = e->caption;
        return std::nullopt;
    }
    return std::get<Options>(result);
}

// Goes through the same OptionInputs form as reading does, so the conversion to labels and texts
// lives in one place. The controls change one by one, so changed() can fire several times along
// the way.
void SettingsForm::set_options(const Options& opt) {
    set_inputs(inputs_from_options(opt));
}

}  // namespace cw
