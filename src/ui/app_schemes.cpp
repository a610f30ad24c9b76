#include "engine/options_file.h"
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

const QString kNoScheme = QStringLiteral("（未选方案）");

// A name as a settings key: "/" and "\" would make groups of it, so names
// are kept percent-encoded.
QString scheme_key(const QString& name) {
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
    names.sort(Qt::CaseInsensitive);
    return names;
}

void App::refresh_schemes(const QString& current) {
    if (!cmb_scheme)
        return;
    const QSignalBlocker quiet(cmb_scheme);
    cmb_scheme->clear();
    cmb_scheme->addItem(kNoScheme);
    cmb_scheme->addItems(scheme_names());
    const int at = current.isEmpty() ? 0 : cmb_scheme->findText(current);
    cmb_scheme->setCurrentIndex(at < 0 ? 0 : at);
}

bool App::save_scheme(const QString& name) {
    const std::unique_ptr<QSettings> s = open_settings();
    if (!s || name.trimmed().isEmpty())
        return false;
    s->beginGroup(kSchemesGroup);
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
    refresh_schemes(name);
    _log(QStringLiteral("[方案] 已载入：%1").arg(name));
    return true;
}

bool App::rename_scheme(const QString& from, const QString& to) {
    if (to.trimmed().isEmpty() || from == to || scheme_names().contains(to))
        return false;
    // Load, save under the new name, then drop the old one: the controls end
    // up showing the renamed settings.
    if (!load_scheme(from) || !save_scheme(to))
        return false;
    delete_scheme(from);
    refresh_schemes(to);
    return true;
}

bool App::delete_scheme(const QString& name) {
    const std::unique_ptr<QSettings> s = open_settings();
    if (!s)
        return false;
    s->beginGroup(kSchemesGroup);
    const bool there = s->childGroups().contains(scheme_key(name));
    s->remove(scheme_key(name));
    s->endGroup();
    s->sync();
    refresh_schemes();
    return there;
}

bool App::export_scheme(const QString& path) {
    QString bad_caption;
    const std::optional<Options> opt = _build_options(&bad_caption);
    if (!opt) {
        dialogs_->show_error(root, QStringLiteral("错误"),
                             QStringLiteral("“%1”不是有效的数字。").arg(bad_caption));
        return false;
    }
    const QString name =
        cmb_scheme && cmb_scheme->currentIndex() > 0 ? cmb_scheme->currentText() : QString();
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
    const QString current = cmb_scheme->currentIndex() > 0 ? cmb_scheme->currentText() : QString();
    const std::optional<QString> name =
        dialogs_->ask_text(root, QStringLiteral("保存方案"), QStringLiteral("方案名称："), current);
    if (!name || name->trimmed().isEmpty())
        return;
    const QString n = name->trimmed();
    if (n != current && scheme_names().contains(n) &&
        !dialogs_->ask_yes_no(root, QStringLiteral("保存方案"),
                              QStringLiteral("方案“%1”已存在，要替换吗？").arg(n)))
        return;
    save_scheme(n);
}

void App::on_rename_scheme() {
    if (cmb_scheme->currentIndex() <= 0)
        return;
    const QString from = cmb_scheme->currentText();
    const std::optional<QString> to =
        dialogs_->ask_text(root, QStringLiteral("重命名方案"), QStringLiteral("新名称："), from);
    if (!to || to->trimmed().isEmpty() || to->trimmed() == from)
        return;
    if (scheme_names().contains(to->trimmed())) {
        dialogs_->show_error(root, QStringLiteral("重命名方案"),
                             QStringLiteral("方案“%1”已存在。").arg(to->trimmed()));
        return;
    }
    rename_scheme(from, to->trimmed());
}

void App::on_delete_scheme() {
    if (cmb_scheme->currentIndex() <= 0)
        return;
    const QString name = cmb_scheme->currentText();
    if (!dialogs_->ask_yes_no(root, QStringLiteral("删除方案"),
                              QStringLiteral("删除方案“%1”？").arg(name)))
        return;
    if (delete_scheme(name))
        _log(QStringLiteral("[方案] 已删除：%1").arg(name));
}

void App::on_export_scheme() {
    const QString name =
        cmb_scheme->currentIndex() > 0 ? cmb_scheme->currentText() : QStringLiteral("clipweave");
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
