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
#include <QVBoxLayout>

namespace cw {

const SettingsForm::LabelTable SettingsForm::MODE_CN2EN = {
    {QStringLiteral("顺序轮换（按文件夹）"), QStringLiteral("seq")},
    {QStringLiteral("随机轮换（按文件夹）"), QStringLiteral("rand")},
};

const SettingsForm::LabelTable SettingsForm::STRATEGY_CN2EN = {
    {QStringLiteral("快速拼接（无重编码）"), QStringLiteral("fast_concat")},
    {QStringLiteral("兼容拼接（统一规格 + 精确时长）"), QStringLiteral("transcode_concat")},
    {QStringLiteral("单次编码（最快，统一规格 + 精确时长）"), QStringLiteral("single_pass")},
};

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

SettingsForm::LabelTable SettingsForm::encoder_table(HostOs os) {
    QStringList offered{QStringLiteral("x264"), QStringLiteral("auto")};
    for (VideoEncoder e : hardware_candidates(os))
        offered << encoder_setting_value(e);
    LabelTable table;
    for (const auto& row : ENCODER_CN2EN)
        if (offered.contains(row.second))
            table.push_back(row);
    return table;
}

namespace {

// The encoder choices of the system the window runs on.
const SettingsForm::LabelTable& host_encoders() {
    static const SettingsForm::LabelTable table = SettingsForm::encoder_table(host_os());
    return table;
}

}  // namespace

const SettingsForm::LabelTable SettingsForm::FOLDER_DEDUPE_CN2EN = {
    {QStringLiteral("不启用"), QStringLiteral("none")},
    {QStringLiteral("文件夹内不重复（用完一轮再循环）"), QStringLiteral("cycle")},
    {QStringLiteral("严格不重复（用完即停止）"), QStringLiteral("strict")},
};

const SettingsForm::IntLabelTable SettingsForm::POS_DEDUPE_CN2VAL = {
    {QStringLiteral("关闭"), 0},
    {QStringLiteral("两段位置一致跳过"), 2},
    {QStringLiteral("三段位置一致跳过"), 3},
};

namespace {

template <typename Table, typename Value>
Value lookup(const Table& table, const QString& label, Value fallback) {
    for (const auto& row : table) {
        if (row.first == label)
            return row.second;
    }
    return fallback;
}

// The label of `value` in `table`; the control keeps its label when no row
// has that value.
template <typename Table>
void set_label_of(const Table& table, QComboBox* combo, const QString& value) {
    for (const auto& row : table) {
        if (QVariant(row.second).toString() == value) {
            combo->setCurrentText(row.first);
            return;
        }
    }
}

// Combo boxes are remembered by the value behind the label, so a reworded
// label or a new entry does not lose the user's choice.
template <typename Table>
QVariant combo_value(const Table& table, const QComboBox* combo) {
    for (const auto& row : table) {
        if (row.first == combo->currentText())
            return row.second;
    }
    return {};
}

}  // namespace

SettingsForm::SettingsForm(QObject* parent) : QObject(parent) {}

void SettingsForm::build(QVBoxLayout* layout) {
    build_params_frame(layout);
    build_dedupe_frame(layout);
}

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
    connect(btn_pick_audio, &QPushButton::clicked, this, &SettingsForm::pick_audio_requested);
    connect(btn_pick_audio_dir, &QPushButton::clicked, this,
            &SettingsForm::pick_audio_dir_requested);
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
    spn_jobs = make_spin(1, 16, d.jobs, 4);
    spn_jobs->setToolTip(QStringLiteral("同时生成几条输出，各占一份 CPU；核多的电脑可以加快整批"));
    g3->addWidget(new QLabel(QStringLiteral("合并策略")), 0, 0);
    g3->addWidget(cmb_strategy, 0, 1, Qt::AlignLeft);
    g3->addWidget(new QLabel(QStringLiteral("CRF(越低越清)")), 1, 0);
    g3->addWidget(spn_crf, 1, 1, Qt::AlignLeft);
    g3->addWidget(new QLabel(QStringLiteral("x264速度")), 2, 0);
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
    cmb_encoder = make_combo(host_encoders(), host_encoders().front().first, 14);
    btn_detect_encoders = new QPushButton(QStringLiteral("检测硬件编码"));
    connect(btn_detect_encoders, &QPushButton::clicked, this,
            &SettingsForm::detect_encoders_requested);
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
    ent_loudness = make_entry(shortest_double_text(kDefaultLoudnessLufs), 6);
    loudness_row->addWidget(chk_loudness);
    loudness_row->addWidget(ent_loudness);
    loudness_row->addWidget(new QLabel(QStringLiteral("LUFS")));
    loudness_row->addStretch(1);
    g3->addLayout(loudness_row, 6, 0, 1, 2);
    _update_loudness_state();
    auto* names_row = new QHBoxLayout;
    ent_name_template = make_entry(QString(), 18);
    ent_name_template->setPlaceholderText(QStringLiteral("output_{序号}"));
    ent_name_template->setToolTip(
        QStringLiteral(
            "可用标记：%1（序号、日期、时间、音频名、方案名），例如“抖音30秒_{日期}_{序号}”；"
            "留空则沿用 output_001.mp4 这样的名字")
            .arg(name_template_tokens().join(u' ')));
    chk_batch_folder = make_check(QStringLiteral("每批建日期子文件夹"), false);
    chk_batch_folder->setToolTip(QStringLiteral(
        "本次运行的成品放进输出目录里以开始时间命名的新文件夹（如 20261216_153012）"));
    names_row->addWidget(ent_name_template);
    names_row->addWidget(chk_batch_folder);
    names_row->addStretch(1);
    g3->addWidget(new QLabel(QStringLiteral("文件名模板")), 7, 0);
    g3->addLayout(names_row, 7, 1);
    lbl_name_template_problem = new QLabel;
    lbl_name_template_problem->setStyleSheet(QStringLiteral("color: #c62828;"));
    lbl_name_template_problem->setWordWrap(true);
    lbl_name_template_problem->hide();
    g3->addWidget(lbl_name_template_problem, 8, 0, 1, 2);
    connect(ent_name_template, &QLineEdit::textChanged, this, [this] { _check_name_template(); });
    g3->setRowStretch(9, 1);
    columns->addLayout(g3);

    add_frame(layout, frame);
}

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
    chk_max_similarity->setToolTip(
        QStringLiteral("画面与之前某条输出的相似度（0–1）超过上限时，换一个片单重做，"
                       "最多到重选上限；仍超过则保留并在清单中标记。"));
    connect(chk_max_similarity, &QCheckBox::toggled, this,
            [this] { _update_max_similarity_state(); });
    ent_max_similarity = make_entry(shortest_double_text(kDefaultMaxSimilarity), 6);
    similarity_row->addWidget(chk_max_similarity);
    similarity_row->addWidget(ent_max_similarity);
    similarity_row->addWidget(new QLabel(QStringLiteral("（0–1，超过则换片单重做）")));
    similarity_row->addStretch(1);
    g->addLayout(similarity_row, 3, 0, 1, 4);
    _update_max_similarity_state();
    g->setColumnStretch(1, 1);
    add_frame(layout, frame);
}

void SettingsForm::_update_first_folder_seq_state() {
    if (chk_random_pick->isChecked()) {
        chk_first_folder_seq->setEnabled(true);
    } else {
        chk_first_folder_seq->setChecked(false);
        chk_first_folder_seq->setEnabled(false);
    }
}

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

void SettingsForm::_sync_audio_display() {
    ent_audio->setText(chk_audio_batch->isChecked() ? audio_dir_.trimmed() : audio_path_.trimmed());
}

void SettingsForm::_update_audio_mode_state() {
    if (chk_audio_batch->isChecked())
        chk_use_audio->setChecked(true);
    _sync_audio_display();
}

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

void SettingsForm::set_audio_paths(const QString& path, const QString& dir) {
    audio_path_ = path;
    audio_dir_ = dir;
    _sync_audio_display();
}

// One list of the option controls, so that saving and restoring cannot
// drift apart. The order matters on restore: a check box whose toggle
// handler changes another control comes before that control.
void SettingsForm::each_setting(const SettingVisitor& visit) {
    auto check = [&](const char* key, QCheckBox* box) {
        visit(key, box->isChecked(), [box](const QVariant& v) {
            if (v.canConvert<bool>())
                box->setChecked(v.toBool());
        });
    };
    auto entry = [&](const char* key, QLineEdit* edit) {
        visit(key, edit->text(), [edit](const QVariant& v) { edit->setText(v.toString()); });
    };
    auto spin = [&](const char* key, LooseSpinBox* box) {
        visit(key, box->text(), [box](const QVariant& v) { box->set_text(v.toString()); });
    };
    auto combo = [&](const char* key, const auto& table, QComboBox* box) {
        visit(key, combo_value(table, box),
              [&table, box](const QVariant& v) { set_label_of(table, box, v.toString()); });
    };

    combo("mode", MODE_CN2EN, cmb_mode);
    spin("output_count", spn_output_count);
    check("random_pick", chk_random_pick);
    check("first_folder_seq", chk_first_folder_seq);
    check("split_groups", chk_split_groups);
    spin("split_groups_count", ent_split_groups);
    check("audio_tail_pad", chk_audio_tail_pad);
    entry("audio_tail_pad_sec", ent_audio_tail_pad);
    check("enable_duration", chk_enable_duration);
    entry("target_sec", ent_target_sec);
    check("audio_batch", chk_audio_batch);
    check("use_audio", chk_use_audio);
    check("mux_audio", chk_mux_audio);
    combo("strategy", STRATEGY_CN2EN, cmb_strategy);
    spin("crf", spn_crf);
    combo("preset", PRESET_CN2EN, cmb_preset);
    combo("encoder", host_encoders(), cmb_encoder);
    spin("threads", spn_threads);
    spin("jobs", spn_jobs);
    check("enable_xfade", chk_enable_xfade);
    entry("xfade_sec", ent_xfade_sec);
    check("loudness", chk_loudness);
    entry("loudness_lufs", ent_loudness);
    combo("folder_dedupe", FOLDER_DEDUPE_CN2EN, cmb_folder_dedupe);
    check("unique_composition", chk_unique_composition);
    combo("pos_dedupe", POS_DEDUPE_CN2VAL, cmb_pos_dedupe);
    check("cross_run", chk_cross_run);
    entry("state_dir", ent_state_dir);
    spin("max_reroll", spn_max_reroll);
    check("max_similarity", chk_max_similarity);
    entry("max_similarity_value", ent_max_similarity);
    entry("name_template", ent_name_template);
    check("batch_folder", chk_batch_folder);
}

void SettingsForm::_check_name_template() {
    const auto problem = name_template_problem(ent_name_template->text().trimmed());
    lbl_name_template_problem->setText(problem ? problem->message : QString());
    lbl_name_template_problem->setVisible(problem.has_value());
}

OptionInputs SettingsForm::inputs() const {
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
    in.audio_path = audio_path_;
    in.audio_batch = chk_audio_batch->isChecked();
    in.audio_dir = audio_dir_;
    in.mux_audio = chk_mux_audio->isChecked();
    in.audio_tail_pad_enable = chk_audio_tail_pad->isChecked();
    in.audio_tail_pad_sec = ent_audio_tail_pad->text();
    in.crf = spn_crf->text();
    in.preset = lookup(PRESET_CN2EN, cmb_preset->currentText(), QString());
    in.encoder = lookup(host_encoders(), cmb_encoder->currentText(), QString());
    in.threads = spn_threads->text();
    in.jobs = spn_jobs->text();
    in.folder_dedupe = lookup(FOLDER_DEDUPE_CN2EN, cmb_folder_dedupe->currentText(), QString());
    const int pos = lookup(POS_DEDUPE_CN2VAL, cmb_pos_dedupe->currentText(), -1);
    in.pos_threshold = pos < 0 ? QString() : QString::number(pos);
    in.unique_composition = chk_unique_composition->isChecked();
    in.cross_run = chk_cross_run->isChecked();
    in.state_dir = ent_state_dir->text();
    in.max_reroll = spn_max_reroll->text();
    in.enable_xfade = chk_enable_xfade->isChecked();
    in.xfade_sec = ent_xfade_sec->text();
    in.loudness_enable = chk_loudness->isChecked();
    in.loudness_lufs = ent_loudness->text();
    in.max_similarity_enable = chk_max_similarity->isChecked();
    in.max_similarity = ent_max_similarity->text();
    in.name_template = ent_name_template->text();
    in.batch_folder = chk_batch_folder->isChecked();

    return in;
}

void SettingsForm::set_inputs(const OptionInputs& in) {
    // In the order of each_setting, so the enabling rules see the switches
    // before the controls they govern.
    set_label_of(MODE_CN2EN, cmb_mode, in.mode);
    spn_output_count->set_text(in.output_count);
    chk_random_pick->setChecked(in.random_pick);
    chk_first_folder_seq->setChecked(in.first_folder_seq);
    chk_split_groups->setChecked(in.split_groups_enable);
    ent_split_groups->set_text(in.split_groups_count);
    chk_audio_tail_pad->setChecked(in.audio_tail_pad_enable);
    ent_audio_tail_pad->setText(in.audio_tail_pad_sec);
    chk_enable_duration->setChecked(in.enable_duration);
    ent_target_sec->setText(in.target_sec);
    chk_audio_batch->setChecked(in.audio_batch);
    chk_use_audio->setChecked(in.use_audio);
    chk_mux_audio->setChecked(in.mux_audio);
    set_label_of(STRATEGY_CN2EN, cmb_strategy, in.strategy);
    spn_crf->set_text(in.crf);
    set_label_of(PRESET_CN2EN, cmb_preset, in.preset);
    set_label_of(host_encoders(), cmb_encoder, in.encoder);
    spn_threads->set_text(in.threads);
    spn_jobs->set_text(in.jobs);
    chk_enable_xfade->setChecked(in.enable_xfade);
    ent_xfade_sec->setText(in.xfade_sec);
    chk_loudness->setChecked(in.loudness_enable);
    ent_loudness->setText(in.loudness_lufs);
    set_label_of(FOLDER_DEDUPE_CN2EN, cmb_folder_dedupe, in.folder_dedupe);
    chk_unique_composition->setChecked(in.unique_composition);
    set_label_of(POS_DEDUPE_CN2VAL, cmb_pos_dedupe, in.pos_threshold);
    chk_cross_run->setChecked(in.cross_run);
    ent_state_dir->setText(in.state_dir);
    spn_max_reroll->set_text(in.max_reroll);
    chk_max_similarity->setChecked(in.max_similarity_enable);
    ent_max_similarity->setText(in.max_similarity);
    ent_name_template->setText(in.name_template);
    chk_batch_folder->setChecked(in.batch_folder);
    set_audio_paths(in.audio_path, in.audio_dir);
}

std::optional<Options> SettingsForm::options(QString* bad_caption) const {
    // A label outside its table reaches the reading as an unknown value,
    // which falls back to the default under the window's rules.
    auto result = options_from_inputs(inputs(), InputRules::Window);
    if (const auto* e = std::get_if<OptionsError>(&result)) {
        if (bad_caption)
            *bad_caption = e->caption;
        return std::nullopt;
    }
    return std::get<Options>(result);
}

void SettingsForm::set_options(const Options& opt) {
    set_inputs(inputs_from_options(opt));
}

}  // namespace cw
