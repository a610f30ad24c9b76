#include "media/tools.h"
#include "ui/app.h"
#include "ui/log_panel.h"
#include "ui/settings_store.h"
#include "ui/window_fit.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStringList>
#include <QWidget>

// The window's remembered settings: what is written when a run starts and
// when the window closes, and read back when it opens.
namespace cw {

void App::save_settings() {
    const std::unique_ptr<QSettings> s = open_settings();
    if (!s)
        return;
    // Plain values, not an optional: g++ 12 takes an optional here for
    // maybe uninitialised.
    bool kept_share_ok = false;
    const double kept_share = s->value("window/splitter_share").toDouble(&kept_share_ok);
    // Everything but the named settings, which are kept as they are.
    for (const QString& key : s->childKeys())
        s->remove(key);
    for (const QString& group : s->childGroups())
        if (group != QLatin1String(kSchemesGroup))
            s->remove(group);
    s->setValue("folders", folders);
    s->setValue("out_dir", ent_out->text());
    s->setValue("out_set", out_set);
    s->setValue("audio_path", form_->audio_path());
    s->setValue("audio_dir", form_->audio_dir());
    s->beginGroup("options");
    form_->each_setting(
        [&](const char* key, const QVariant& value, const std::function<void(const QVariant&)>&) {
            s->setValue(key, value);
        });
    s->endGroup();
    s->beginGroup("window");
    s->setValue("show_log", chk_show_log->isChecked());
    s->setValue("log_key_only", log_panel->key_only());
    s->setValue("scheme", current_scheme());
    // The frame's place and the client size, each as the window system
    // gives it back (see window_position).
    s->setValue("pos", root->pos());
    s->setValue("size", root->size());
    s->setValue("maximized", root->isMaximized());
    // A window never shown (or whose split has not been applied yet) keeps
    // the remembered split rather than its unlaid-out sizes.
    const QList<int> sizes = splitter->sizes();
    if (pending_share_)
        s->setValue("splitter_share", *pending_share_);
    else if (sizes.size() == 2 && chk_show_log->isChecked() && root->isVisible())
        s->setValue("splitter_share", splitter_share(sizes[0], sizes[1]));
    else if (kept_share_ok)
        s->setValue("splitter_share", kept_share);
    s->endGroup();
    s->beginGroup("tools");
    s->setValue("ffmpeg_dir", tool_dir);
    s->endGroup();
    s->beginGroup("recent");
    s->setValue("folders", recent_folders);
    s->setValue("out_dirs", recent_out_dirs);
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
    load_results(out_dir);
    const QString audio_path = s->value("audio_path").toString();
    const QString audio_dir = s->value("audio_dir").toString();

    s->beginGroup("options");
    form_->each_setting(
        [&](const char* key, const QVariant&, const std::function<void(const QVariant&)>& restore) {
            if (s->contains(key))
                restore(s->value(key));
        });
    s->endGroup();
    form_->set_audio_paths(audio_path, audio_dir);

    s->beginGroup("window");
    if (s->contains("show_log"))
        chk_show_log->setChecked(s->value("show_log").toBool());
    if (s->contains("log_key_only"))
        log_panel->set_key_only(s->value("log_key_only").toBool());
    // The 方案 chosen last time, marked "*" when the remembered controls
    // differ from it.
    const QString scheme = s->value("scheme").toString();
    if (!scheme.isEmpty() && scheme_names().contains(scheme))
        refresh_schemes(scheme);
    if (s->contains("pos") && s->contains("size")) {
        // A size kept on a larger screen comes back whole on this one, and
        // the window inside the screen's free area.
        const QRect available = root->screen() ? root->screen()->availableGeometry() : QRect();
        const QSize size = fit_window_size(s->value("size").toSize(), available.size());
        root->resize(size);
        root->move(window_position(s->value("pos").toPoint(), size, available));
        if (s->value("maximized").toBool())
            root->setWindowState(root->windowState() | Qt::WindowMaximized);
    }
    bool share_ok = false;
    const double share = s->value("splitter_share").toDouble(&share_ok);
    if (share_ok) {
        pending_share_ = share;
        if (root->isVisible())
            _apply_pending_share();
    }
    s->endGroup();

    // The tools' folder the user chose is searched before every other place.
    tool_dir = s->value("tools/ffmpeg_dir").toString();
    set_chosen_tool_folder(tool_dir);

    recent_folders = s->value("recent/folders").toStringList();
    recent_out_dirs = s->value("recent/out_dirs").toStringList();
    s->beginGroup("pickers");
    picker_dirs.folders = s->value("folders").toString();
    picker_dirs.out_dir = s->value("out_dir").toString();
    picker_dirs.audio_file = s->value("audio_file").toString();
    picker_dirs.audio_dir = s->value("audio_dir").toString();
    s->endGroup();
}

void App::_apply_pending_share() {
    // With the log hidden there is nothing to split; the share waits.
    if (!pending_share_ || !splitter->isVisible() || !log_box_->isVisible())
        return;
    const QList<int> sizes = splitter->sizes();
    int total = 0;
    for (int px : sizes)
        total += px;
    if (total <= 0)
        return;
    splitter->setSizes(sizes_for_share(*pending_share_, total));
    pending_share_.reset();
}

}  // namespace cw
