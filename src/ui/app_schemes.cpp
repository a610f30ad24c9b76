/*
 * Saves, loads, renames, deletes and exports named sets of control values, and tracks whether the
 * controls have drifted from the chosen one. The on_ handlers ask the user and then call the
 * method that does the work. Saving, loading, renaming and deleting go through refresh_schemes,
 * which refills the box from the store and takes scheme_baseline_, the values the controls are
 * later compared with to show a "*". So the store has to be written, and on loading the controls
 * filled, before refresh_schemes runs.
 */
#include "engine/options_file.h"
#include "engine/options_from_inputs.h"
#include "ui/app.h"
#include "ui/settings_store.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QUrl>

// Named settings ("方案"): saved in the window's settings file under
// "schemes", one group each, holding the same keys as the window's own
// remembered options plus the audio file and folder.
namespace cw {

namespace {

// Item 0 of the box. It carries no data, and the code tells it by its index, not by this text.
const QString kNoScheme = QStringLiteral("（未选方案）");

// A name as a settings key: "/" and "\" would make groups of it, so names
// are kept percent-encoded.
QString scheme_key(const QString& name) {
    // "%" is encoded too, so decoding gives back the exact name: "a/b" is kept as "a%2Fb" and "方"
    // as "%E6%96%B9". The result is plain ASCII, so Latin-1 loses nothing here or in
    // scheme_name_of.
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QString scheme_name_of(const QString& key) {
    return QUrl::fromPercentEncoding(key.toLatin1());
}

}  // namespace

QStringList App::scheme_names() const {
    QStringList names;
    const std::unique_ptr<QSettings> s = open_settings();
    if (!s)
        return names;
    s->beginGroup(kSchemesGroup);
    for (const QString& key : s->childGroups())
        names << scheme_name_of(key);
    s->endGroup();
    // Sorted after decoding, so the order follows the names as shown and not their encoded keys.
    names.sort(Qt::CaseInsensitive);
    return names;
}

void App::refresh_schemes(const QString& current) {
    if (!cmb_scheme)
        return;
    // Clearing and refilling moves the current index; with signals blocked, nothing connected to
    // the box takes that for a choice by the user.
    const QSignalBlocker quiet(cmb_scheme);
    cmb_scheme->clear();
    cmb_scheme->addItem(kNoScheme);
    // The name is the item's data; its text gains a "*" while changed.
    for (const QString& name : scheme_names())
        cmb_scheme->addItem(name, name);
    // A name that is not stored gives -1 and falls back to item 0, with an empty baseline.
    const int at = current.isEmpty() ? 0 : cmb_scheme->findData(current);
    cmb_scheme->setCurrentIndex(at < 0 ? 0 : at);
    scheme_baseline_ = at > 0 ? _stored_scheme_values(current) : QMap<QString, QString>();
    _update_scheme_mark();
}

QString App::current_scheme() const {
    if (!cmb_scheme || cmb_scheme->currentIndex() <= 0)
        return {};
    return cmb_scheme->currentData().toString();
}

// Values are held as text because a settings file can give a switch or number back as a string:
// true from a control and "true" from the file compare equal. The two audio keys are added under
// the names save_scheme uses, so they are compared like the rest.
QMap<QString, QString> App::_scheme_values() const {
    QMap<QString, QString> values;
    if (!form_)
        return values;
    form_->each_setting(
        [&](const char* key, const QVariant& value, const std::function<void(const QVariant&)>&) {
            values.insert(QString::fromLatin1(key), value.toString());
        });
    values.insert(QStringLiteral("audio_path"), form_->audio_path());
    values.insert(QStringLiteral("audio_dir"), form_->audio_dir());
    return values;
}

QMap<QString, QString> App::_stored_scheme_values(const QString& name) const {
    // A key the 方案 does not hold is one loading leaves alone: it counts
    // as the control's own value.
    QMap<QString, QString> values = _scheme_values();
    const std::unique_ptr<QSettings> s = open_settings();
    if (!s)
        return values;
    s->beginGroup(kSchemesGroup);
    s->beginGroup(scheme_key(name));
    // Only keys the form reports are looked up, so a leftover key in the group cannot make the 方案
    // count as changed.
    for (auto it = values.begin(); it != values.end(); ++it)
        if (s->contains(it.key()))
            it.value() = s->value(it.key()).toString();
    return values;
}

// Turns a stored 方案 into Options while the controls keep what they show. The result is empty when
// there is no store or form, when the name is not stored, or when options_from_inputs rejects the
// values; the reason is not passed on.
std::optional<Options> App::scheme_options(const QString& name) const {
    const std::unique_ptr<QSettings> s = open_settings();
    if (!s || !form_)
        return std::nullopt;
    s->beginGroup(kSchemesGroup);
    // Checked before the group is opened: QSettings opens an absent group without complaint, and
    // it would look like a 方案 that holds no keys.
    if (!s->childGroups().contains(scheme_key(name)))
        return std::nullopt;
    s->beginGroup(scheme_key(name));
    const OptionInputs in = form_->inputs_from([&](const char* key) -> std::optional<QVariant> {
        if (!s->contains(key))
            return std::nullopt;
        return s->value(key);
    });
    auto result = options_from_inputs(in, InputRules::Window);
    if (!std::holds_alternative<Options>(result))
        return std::nullopt;
    Options opt = std::get<Options>(result);
    // queue_file_text takes the batch's 方案 name from here.
    opt.scheme_name = name;
    return opt;
}

bool App::scheme_changed() const {
    return !current_scheme().isEmpty() && _scheme_values() != scheme_baseline_;
}

void App::_update_scheme_mark() {
    if (!cmb_scheme)
        return;
    const QString name = current_scheme();
    const int at = cmb_scheme->currentIndex();
    // Only the text changes. The item's data stays the plain name, so current_scheme gives "A"
    // while the box shows "A *", and findData still finds it.
    if (at > 0)
        cmb_scheme->setItemText(at, scheme_changed() ? name + QStringLiteral(" *") : name);
    if (btn_rename_scheme)
        btn_rename_scheme->setEnabled(!name.isEmpty());
    if (btn_delete_scheme)
        btn_delete_scheme->setEnabled(!name.isEmpty());
}

bool App::save_scheme(const QString& name) {
    const std::unique_ptr<QSettings> s = open_settings();
    // An empty name must be turned away before the remove below: it makes an empty key, and
    // QSettings::remove with an empty key clears the whole open group, here every 方案.
    if (!s || name.trimmed().isEmpty())
        return false;
    s->beginGroup(kSchemesGroup);
    // Emptied first, so that a key from an earlier save which the form no longer reports does not
    // stay beside the new values.
    s->remove(scheme_key(name));
    s->beginGroup(scheme_key(name));
    form_->each_setting(
        [&](const char* key, const QVariant& value, const std::function<void(const QVariant&)>&) {
            s->setValue(key, value);
        });
    s->setValue("audio_path", form_->audio_path());
    s->setValue("audio_dir", form_->audio_dir());
    s->endGroup();
    s->endGroup();
    // setValue may leave the change in memory; sync writes it out, so that status can report a
    // failure before success is logged.
    s->sync();
    if (s->status() != QSettings::NoError) {
        _log(QStringLiteral("[警告] 无法保存方案：%1（%2）").arg(name, s->fileName()));
        return false;
    }
    refresh_schemes(name);
    _log(QStringLiteral("[方案] 已保存：%1").arg(name));
    return true;
}

bool App::load_scheme(const QString& name) {
    const std::unique_ptr<QSettings> s = open_settings();
    if (!s)
        return false;
    s->beginGroup(kSchemesGroup);
    if (!s->childGroups().contains(scheme_key(name))) {
        s->endGroup();
        return false;
    }
    s->beginGroup(scheme_key(name));
    form_->each_setting(
        [&](const char* key, const QVariant&, const std::function<void(const QVariant&)>& restore) {
            if (s->contains(key))
                restore(s->value(key));
        });
    form_->set_audio_paths(s->value("audio_path").toString(), s->value("audio_dir").toString());
    s->endGroup();
    s->endGroup();
    // The controls must be final by now: for a key the 方案 lacks, the baseline takes the control's
    // own value.
    refresh_schemes(name);
    _log(QStringLiteral("[方案] 已载入：%1").arg(name));
    return true;
}

bool App::rename_scheme(const QString& from, const QString& to) {
    if (to.trimmed().isEmpty() || from == to || scheme_names().contains(to))
        return false;
    // The stored settings move to the new name as they were saved: edits not
    // yet saved stay in the controls and out of the 方案.
    const std::unique_ptr<QSettings> s = open_settings();
    if (!s)
        return false;
    s->beginGroup(kSchemesGroup);
    if (!s->childGroups().contains(scheme_key(from)))
        return false;
    s->beginGroup(scheme_key(from));
    // Copied to memory because QSettings keys are relative to the open group: the old group has to
    // be closed before the new one is written. The old one is removed only after every value has
    // been set under the new name.
    QList<std::pair<QString, QVariant>> stored;
    for (const QString& key : s->childKeys())
        stored.emplace_back(key, s->value(key));
    s->endGroup();
    s->beginGroup(scheme_key(to));
    for (const auto& [key, value] : stored)
        s->setValue(key, value);
    s->endGroup();
    s->remove(scheme_key(from));
    s->endGroup();
    s->sync();
    if (s->status() != QSettings::NoError) {
        _log(QStringLiteral("[警告] 无法保存方案：%1（%2）").arg(to, s->fileName()));
        return false;
    }
    // refresh_schemes would take a new baseline from the controls for keys the 方案 lacks. Say such
    // a control held "1" at loading and now holds "2": the new baseline would say "2" and the edit
    // would no longer count. Putting the old baseline back keeps it marked, and the mark is then
    // worked out again.
    const QMap<QString, QString> baseline = scheme_baseline_;
    refresh_schemes(to);
    scheme_baseline_ = baseline;
    _update_scheme_mark();
    _log(QStringLiteral("[方案] 已重命名：%1 → %2").arg(from, to));
    return true;
}

bool App::delete_scheme(const QString& name) {
    const std::unique_ptr<QSettings> s = open_settings();
    if (!s)
        return false;
    s->beginGroup(kSchemesGroup);
    // Asked before the removal, after which the answer would be no in every case.
    const bool there = s->childGroups().contains(scheme_key(name));
    s->remove(scheme_key(name));
    s->endGroup();
    s->sync();
    refresh_schemes();
    return there;
}

// Exports what _build_options gives, not the stored 方案; only the chosen name is taken from the
// box, and it is empty when none is chosen. A value that is not a number stops the export before
// the file is touched.
bool App::export_scheme(const QString& path) {
    QString bad_caption;
    const std::optional<Options> opt = _build_options(&bad_caption);
    if (!opt) {
        dialogs_->show_error(root, QStringLiteral("错误"),
                             QStringLiteral("“%1”不是有效的数字。").arg(bad_caption));
        return false;
    }
    const QString name = current_scheme();
    const auto error =
        write_options_file(path, options_file_json(*opt, name, folders, ent_out->text().trimmed()));
    if (error) {
        dialogs_->show_error(root, QStringLiteral("错误"),
                             QStringLiteral("无法写入设置文件：%1（%2）").arg(path, *error));
        return false;
    }
    _log(QStringLiteral("[方案] 已导出设置文件：%1").arg(path));
    return true;
}

void App::on_save_scheme() {
    const QString current = current_scheme();
    const std::optional<QString> name =
        dialogs_->ask_text(root, QStringLiteral("保存方案"), QStringLiteral("方案名称："), current);
    if (!name || name->trimmed().isEmpty())
        return;
    const QString n = name->trimmed();
    // The chosen name too: saving over it replaces what it held.
    if (scheme_names().contains(n) &&
        !dialogs_->ask_yes_no(root, QStringLiteral("保存方案"),
                              QStringLiteral("方案“%1”已存在，要替换吗？").arg(n)))
        return;
    save_scheme(n);
}

void App::on_rename_scheme() {
    const QString from = current_scheme();
    if (from.isEmpty())
        return;
    const std::optional<QString> to =
        dialogs_->ask_text(root, QStringLiteral("重命名方案"), QStringLiteral("新名称："), from);
    if (!to || to->trimmed().isEmpty() || to->trimmed() == from)
        return;
    const QString n = to->trimmed();
    if (scheme_names().contains(n)) {
        dialogs_->show_error(root, QStringLiteral("重命名方案"),
                             QStringLiteral("方案“%1”已存在。").arg(n));
        return;
    }
    // Edits not saved yet are the user's to place: into the renamed 方案,
    // kept in the controls only, or dropped.
    // Esc answers with the last button, which loses nothing.
    enum { DropEdits, SaveEdits, KeepEdits };
    // Stays KeepEdits when nothing has changed, so neither follow-up below runs. Otherwise the
    // answer is the button's position, so the buttons must keep the order of the enum: 0 drops, 1
    // saves, 2 keeps. No answer calls the rename off.
    std::optional<int> edits = KeepEdits;
    if (scheme_changed()) {
        edits = dialogs_->ask_choice(
            root, QStringLiteral("重命名方案"),
            QStringLiteral("方案“%1”有未保存的修改。重命名后这些修改怎么办？").arg(from),
            {QStringLiteral("放弃修改"), QStringLiteral("保存到“%1”").arg(n),
             QStringLiteral("保留在界面，不保存")});
        if (!edits)
            return;
    }
    // Renamed first, so both follow-ups work on the new name: saving writes the controls over it,
    // loading puts its stored values back into the controls.
    if (!rename_scheme(from, n))
        return;
    if (*edits == SaveEdits)
        save_scheme(n);
    else if (*edits == DropEdits)
        load_scheme(n);
}

void App::on_delete_scheme() {
    const QString name = current_scheme();
    if (name.isEmpty())
        return;
    if (!dialogs_->ask_yes_no(root, QStringLiteral("删除方案"),
                              QStringLiteral("删除方案“%1”？").arg(name)))
        return;
    if (delete_scheme(name))
        _log(QStringLiteral("[方案] 已删除：%1").arg(name));
}

void App::on_export_scheme() {
    const QString name =
        current_scheme().isEmpty() ? QStringLiteral("clipweave") : current_scheme();
    // With the output folder "D:/out" and the 方案 "A" the dialog starts at "D:/out/A.json"; with no
    // output folder it starts at "A.json".
    const QString start = ent_out->text().trimmed().isEmpty()
                              ? name + QStringLiteral(".json")
                              : ent_out->text().trimmed() + u'/' + name + QStringLiteral(".json");
    const std::optional<QString> path =
        dialogs_->pick_save_file(root, QStringLiteral("导出设置文件"), start,
                                 {{QStringLiteral("设置文件"), QStringLiteral("*.json")}});
    if (path)
        export_scheme(*path);
}

}  // namespace cw
