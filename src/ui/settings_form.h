#pragma once

#include "engine/options.h"
#include "engine/options_from_inputs.h"
#include "media/encoder_table.h"
#include "media/encoders.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace cw {

class LooseSpinBox;

// The option controls of the window ("合成参数" and "去重（可选）"), their
// enabling rules, and the two ways between them and Options: the controls'
// texts go through options_from_inputs like the command line's arguments do,
// and Options go back into the controls.
class SettingsForm : public QObject {
    Q_OBJECT
  public:
    using LabelTable = std::vector<std::pair<QString, QString>>;
    using IntLabelTable = std::vector<std::pair<QString, int>>;
    static const LabelTable MODE_CN2EN;
    static const LabelTable STRATEGY_CN2EN;
    static const LabelTable PRESET_CN2EN;
    // Every encoder's label; the window offers those of its own system.
    static const LabelTable ENCODER_CN2EN;
    static LabelTable encoder_table(HostOs os);
    static const LabelTable FOLDER_DEDUPE_CN2EN;
    static const IntLabelTable POS_DEDUPE_CN2VAL;

    explicit SettingsForm(QObject* parent = nullptr);

    // Builds both frames into `layout`; once, before anything else is used.
    void build(QVBoxLayout* layout);

    // The controls as the front ends' common inputs: labels turned into
    // option values (empty for a label outside its table), numbers as typed.
    OptionInputs inputs() const;
    // The same with every setting `stored` gives by its settings key (as
    // each_setting names and saves them) in place of its control's value;
    // the controls are left alone.
    OptionInputs inputs_from(
        const std::function<std::optional<QVariant>(const char* key)>& stored) const;
    void set_inputs(const OptionInputs& in);
    // Empty optional when a numeric field does not hold a number; then
    // `bad_caption` names that field.
    std::optional<Options> options(QString* bad_caption = nullptr) const;
    void set_options(const Options& opt);

    // The chosen audio: a file, or a folder in batch mode; the display box
    // shows the one the batch switch selects.
    const QString& audio_path() const { return audio_path_; }
    const QString& audio_dir() const { return audio_dir_; }
    void set_audio_file(const QString& path);
    void set_audio_folder(const QString& dir);
    // Sets both without changing the switches (remembered settings).
    void set_audio_paths(const QString& path, const QString& dir);

    // Calls `visit` for every option control with its settings key, its value
    // and a function that sets the control from a stored value. The order
    // matters on restore: a check box whose toggle handler changes another
    // control comes before that control.
    using SettingVisitor = std::function<void(const char* key, const QVariant& value,
                                              const std::function<void(const QVariant&)>& restore)>;
    void each_setting(const SettingVisitor& visit);

    // The enabling rules.
    void _update_first_folder_seq_state();
    void _update_split_groups_state();
    void _update_audio_tail_pad_state();
    void _update_audio_mode_state();
    void _update_loudness_state();
    void _update_max_similarity_state();
    void _sync_audio_display();

    // The controls; tests drive the enabling rules and the field texts
    // through them.
    QComboBox* cmb_mode = nullptr;
    LooseSpinBox* spn_output_count = nullptr;
    QCheckBox* chk_random_pick = nullptr;
    QCheckBox* chk_first_folder_seq = nullptr;
    QCheckBox* chk_split_groups = nullptr;
    LooseSpinBox* ent_split_groups = nullptr;
    QCheckBox* chk_audio_tail_pad = nullptr;
    QLineEdit* ent_audio_tail_pad = nullptr;
    QCheckBox* chk_enable_duration = nullptr;
    QLineEdit* ent_target_sec = nullptr;
    QCheckBox* chk_use_audio = nullptr;
    QCheckBox* chk_mux_audio = nullptr;
    QCheckBox* chk_audio_batch = nullptr;
    QLineEdit* ent_audio = nullptr;
    QPushButton* btn_pick_audio = nullptr;
    QPushButton* btn_pick_audio_dir = nullptr;
    QComboBox* cmb_strategy = nullptr;
    LooseSpinBox* spn_crf = nullptr;
    QComboBox* cmb_preset = nullptr;
    QComboBox* cmb_encoder = nullptr;
    // "检测硬件编码": tests the graphics encoders again (the window runs it).
    QPushButton* btn_detect_encoders = nullptr;
    // The quality and speed captions, named after the chosen encoder.
    QLabel* lbl_crf = nullptr;
    QLabel* lbl_preset = nullptr;
    // Marks each encoder a test found unusable "（本机不可用）", disabled,
    // with the reason as its tooltip; the others are offered as usual.
    void mark_encoders(const std::vector<EncoderProof>& proofs);
    void _update_encoder_captions();
    LooseSpinBox* spn_threads = nullptr;
    LooseSpinBox* spn_jobs = nullptr;  // outputs made side by side
    QCheckBox* chk_enable_xfade = nullptr;
    QLineEdit* ent_reuse_cache_max = nullptr;  // the reuse cache's limit in GB
    QLineEdit* ent_xfade_sec = nullptr;
    QCheckBox* chk_loudness = nullptr;
    QLineEdit* ent_loudness = nullptr;
    QComboBox* cmb_folder_dedupe = nullptr;
    QCheckBox* chk_unique_composition = nullptr;
    QComboBox* cmb_pos_dedupe = nullptr;
    QCheckBox* chk_cross_run = nullptr;
    QLineEdit* ent_state_dir = nullptr;
    LooseSpinBox* spn_max_reroll = nullptr;
    QCheckBox* chk_max_similarity = nullptr;
    QLineEdit* ent_max_similarity = nullptr;
    // Output names: the template, checked as it is typed (the problem shows
    // beside it), and the dated batch folder.
    QLineEdit* ent_name_template = nullptr;
    QLabel* lbl_name_template_problem = nullptr;
    QCheckBox* chk_batch_folder = nullptr;
    void _check_name_template();

  signals:
    // Any option control or the chosen audio changed (by the user or by
    // code); the window marks a loaded 方案 as changed from it.
    void changed();
    // The audio buttons were pressed; the window runs its pickers.
    void pick_audio_requested();
    void pick_audio_dir_requested();
    void detect_encoders_requested();

  private:
    void build_params_frame(QVBoxLayout* layout);
    void build_dedupe_frame(QVBoxLayout* layout);

    // The controls of one row of the option table, by the row's key. Saving,
    // restoring and reading the controls loop over these, in this order: a
    // check box whose toggle handler changes another control comes before
    // that control. An option the window shows needs its control here and
    // nothing more.
    struct Binding {
        const char* key = nullptr;
        QCheckBox* check = nullptr;    // a flag, or the switch of an on/off number
        QLineEdit* entry = nullptr;    // a decimal, a path, a text, an on/off number's value
        LooseSpinBox* spin = nullptr;  // a whole number
        QComboBox* combo = nullptr;    // a choice, with the labels of its words
        LabelTable labels = {};
        const OptionRow* row = nullptr;  // found by the key
    };
    std::vector<Binding> bindings_;
    void bind_controls();

    QString audio_path_;
    QString audio_dir_;
};

}  // namespace cw
