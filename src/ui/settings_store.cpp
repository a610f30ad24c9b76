#include "ui/settings_store.h"
#include "ui/app.h"
#include "ui/log_panel.h"
#include "ui/loose_spin_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QSplitter>
#include <QStringList>
#include <QWidget>

namespace cw {

std::unique_ptr<QSettings> open_settings() {
    const QString path = qEnvironmentVariable(kSettingsEnv);
    if (!path.isEmpty())
        return std::make_unique<QSettings>(path, QSettings::IniFormat);
    // Only the program itself names its organisation; a window built by a
    // test or another host without a settings file keeps no memory, so one
    // window's choices never leak into the next.
    if (QCoreApplication::organizationName().isEmpty())
        return nullptr;
    return std::make_unique<QSettings>();
}

namespace {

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

template <typename Table>
void set_combo_value(const Table& table, QComboBox* combo, const QVariant& value) {
    for (const auto& row : table) {
        if (QVariant(row.second).toString() == value.toString()) {
            combo->setCurrentText(row.first);
            return;
        }
    }
}

}  // namespace

// One list of the option controls, so that saving and restoring cannot
// drift apart. The order matters on restore: a check box whose toggle
// handler changes another control comes before that control.
void App::_each_setting(const SettingVisitor& visit) {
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
              [&table, box](const QVariant& v) { set_combo_value(table, box, v); });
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
    spin("threads", spn_threads);
    check("enable_xfade", chk_enable_xfade);
    entry("xfade_sec", ent_xfade_sec);
    combo("folder_dedupe", FOLDER_DEDUPE_CN2EN, cmb_folder_dedupe);
    check("unique_composition", chk_unique_composition);
    combo("pos_dedupe", POS_DEDUPE_CN2VAL, cmb_pos_dedupe);
    check("cross_run", chk_cross_run);
    entry("state_dir", ent_state_dir);
    spin("max_reroll", spn_max_reroll);
}

void App::save_settings() {
    const std::unique_ptr<QSettings> s = open_settings();
    if (!s)
        return;
    s->clear();
    s->setValue("folders", folders);
    s->setValue("out_dir", ent_out->text());
    s->setValue("out_set", out_set);
    s->setValue("audio_path", audio_path);
    s->setValue("audio_dir", audio_dir_var);
    s->beginGroup("options");
    _each_setting([&](const char* key, const QVariant& value,
                      const std::function<void(const QVariant&)>&) { s->setValue(key, value); });
    s->endGroup();
    s->beginGroup("window");
    s->setValue("show_log", chk_show_log->isChecked());
    s->setValue("log_key_only", log_panel->key_only());
    s->setValue("geometry", root->saveGeometry());
    s->setValue("splitter", splitter->saveState());
    s->endGroup();
    s->beginGroup("pickers");
    s->setValue("folders", picker_dirs.folders);
    s->setValue("out_dir", picker_dirs.out_dir);
    s->setValue("audio_file", picker_dirs.audio_file);
    s->setValue("audio_dir", picker_dirs.audio_dir);
    s->endGroup();
    s->sync();
    if (s->status() != QSettings::NoError)
        _log(QStringLiteral("[警告] 无法保存设置：%1").arg(s->fileName()));
}

void App::restore_settings() {
    const std::unique_ptr<QSettings> s = open_settings();
    if (!s)
        return;
    // QSettings parses the file's sections only when keys are asked for, and
    // reports a damaged file only then.
    const QStringList keys = s->allKeys();
    if (s->status() != QSettings::NoError) {
        _log(QStringLiteral("[警告] 无法读取保存的设置（%1），本次使用默认设置。")
                 .arg(s->fileName()));
        return;
    }
    if (keys.isEmpty())
        return;  // first start

    for (const QString& folder : s->value("folders").toStringList()) {
        if (folder.isEmpty() || folders.contains(folder))
            continue;
        if (!QFileInfo(folder).isDir()) {
            _log(QStringLiteral("[提示] 上次的素材文件夹已不存在，已从列表移除：%1").arg(folder));
            continue;
        }
        folders << folder;
    }
    refresh_list();
    out_dir = s->value("out_dir").toString();
    ent_out->setText(out_dir);
    out_set = s->value("out_set", false).toBool() && !out_dir.trimmed().isEmpty();
    audio_path = s->value("audio_path").toString();
    audio_dir_var = s->value("audio_dir").toString();

    s->beginGroup("options");
    _each_setting(
        [&](const char* key, const QVariant&, const std::function<void(const QVariant&)>& restore) {
            if (s->contains(key))
                restore(s->value(key));
        });
    s->endGroup();
    _sync_audio_display();

    s->beginGroup("window");
    if (s->contains("show_log"))
        chk_show_log->setChecked(s->value("show_log").toBool());
    if (s->contains("log_key_only"))
        log_panel->set_key_only(s->value("log_key_only").toBool());
    const QByteArray geometry = s->value("geometry").toByteArray();
    if (!geometry.isEmpty())
        root->restoreGeometry(geometry);
    const QByteArray split = s->value("splitter").toByteArray();
    if (!split.isEmpty())
        splitter->restoreState(split);
    s->endGroup();

    s->beginGroup("pickers");
    picker_dirs.folders = s->value("folders").toString();
    picker_dirs.out_dir = s->value("out_dir").toString();
    picker_dirs.audio_file = s->value("audio_file").toString();
    picker_dirs.audio_dir = s->value("audio_dir").toString();
    s->endGroup();
}

}  // namespace cw
