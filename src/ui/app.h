#pragma once

#include "base/stop_event.h"
#include "engine/estimate.h"
#include "engine/options.h"
#include "engine/run_controller.h"
#include "engine/run_eta.h"
#include "engine/run_log_file.h"
#include "media/encoders.h"
#include "ui/dialogs.h"
#include "ui/settings_form.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMimeData;
class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QSystemTrayIcon;
class QSplitter;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QVariant;
class QVBoxLayout;
class QWidget;

namespace cw {

// The group of the settings file that holds the named settings ("方案").
inline constexpr char kSchemesGroup[] = "schemes";

class BatchQueue;
class ThumbnailCache;
class LogPanel;
class LooseSpinBox;

// Whether the window toolkit offers drag and drop on this platform; decided
// once at program start. Tests may turn it off before building an App.
extern bool DND_AVAILABLE;

// The main window's root widget: one that accepts drops when the platform
// offers drag and drop.
std::unique_ptr<QWidget> _build_root();

// The main window: the folder intake, the output folder, the settings form,
// the status band and the log panel on `root`. Start and Stop drive a
// RunController; the window only shows what the run reports.
class App : public QObject {
    Q_OBJECT
  public:
    explicit App(QWidget* root, std::shared_ptr<Dialogs> dialogs = std::make_shared<QtDialogs>());
    ~App() override;

    // Settings and the log panel.
    // Empty optional when a numeric field does not hold a number; then
    // `bad_caption` names that field.
    std::optional<Options> _build_options(QString* bad_caption = nullptr) const;
    // The option controls.
    SettingsForm& form() { return *form_; }
    void toggle_log();
    void show_about();
    void _log(const QString& text);
    // Hands the lines collected by _log to the panel now.
    void flush_log();

    // Folder intake, output folder and audio.
    // The picker takes several folders at once.
    void add_folder();
    void add_folders(const QStringList& picked);
    // Asks first when the list holds folders.
    void clear_folders();
    // The list shows each folder's name and clip count, the full path as
    // its tooltip; its order is the group order.
    void refresh_list();
    // The first clips of `folder` as pictures below the list; hidden for an
    // empty path.
    void show_folder_clips(const QString& folder);
    QListWidget* folder_strip = nullptr;
    // The selected folders (Delete or "移除").
    void remove_selected_folders();
    // The order the list shows after a row was dragged becomes the folders'.
    void _sync_folders_from_list();
    // Folders used lately, newest first, for the "最近使用" menus.
    QStringList recent_folders;
    QStringList recent_out_dirs;
    static void remember_recent(QStringList& list, const QString& path);
    bool _setup_dnd_targets(const std::vector<QWidget*>& widgets);
    void on_drop(const QMimeData& data);
    void on_drop_items(const QStringList& items);
    static QStringList _split_dnd_paths(const QString& raw);
    void auto_set_outdir();
    void pick_out();
    void pick_audio();
    void pick_audio_dir();

    // Remembered settings: saved when a run starts and when the window
    // closes, restored when it opens. Folders that are gone are dropped.
    void save_settings();
    // Named settings ("方案"), kept with the window's settings: every option
    // and the audio file and folder. Saving under a name that exists
    // replaces it; loading sets every control; the name chosen is the
    // template's {方案}.
    QStringList scheme_names() const;
    bool save_scheme(const QString& name);
    bool load_scheme(const QString& name);
    bool rename_scheme(const QString& from, const QString& to);
    bool delete_scheme(const QString& name);
    // The current settings as a settings file for clipweave-cli --options.
    bool export_scheme(const QString& path);
    // The buttons' actions: they ask for names and confirmations.
    void on_save_scheme();
    void on_rename_scheme();
    void on_delete_scheme();
    void on_export_scheme();
    void refresh_schemes(const QString& current = {});
    void restore_settings();
    // The chosen 方案's name; empty when none is chosen.
    QString current_scheme() const;
    // True while the controls differ from the chosen 方案 as saved; its name
    // then shows with a "*".
    bool scheme_changed() const;

    // Finds ffmpeg and ffprobe. When either is missing a box says which and
    // where the search looked, and offers "选择 ffmpeg 所在文件夹…" (the
    // folder is remembered and searched first from then on) or the read-me.
    // True when both are found, at once or in the folder chosen.
    bool check_tools();
    // The folder chosen for the tools; empty when none was.
    QString tool_dir;
    // The read-me beside the program that says where the tools go, when
    // there is one (the Windows packages have it).
    static QString readme_file();

    // "检测硬件编码": tests the graphics encoders again on a thread of its
    // own, the verdicts going to the log; the button waits until it ends.
    void detect_encoders();
    bool detecting_encoders() const { return detect_thread_.joinable(); }
    // The verdicts kept for the ffmpeg the window would use.
    std::vector<EncoderProof> known_encoder_proofs() const;
    // Why a run with the encoder setting `setting` would be refused, known
    // before any scan: a graphics encoder whose test failed on this machine.
    std::optional<QString> encoder_refusal(const QString& setting) const;

    // Run control.
    void on_start();
    void on_stop();
    // Esc: asks before it stops a run.
    void ask_stop();
    // Runs beside the window; its result comes as a box when it ends.
    void on_estimate();
    bool estimating() const { return estimate_thread_.joinable(); }
    // "导出生成计划": plans every output as Start would, reserves them in the
    // history and writes the plan file the user names; nothing is rendered.
    void on_export_plan();
    // While a run or a plan is being made: only Stop is pressable.
    void _hold_buttons();
    QString status() const;
    double progress() const { return progress_; }
    bool running() const;
    // The run itself: its worker thread, stop token and final result.
    RunController& controller() { return *controller_; }

    // The results list: each output of the run as it ends, or, before the
    // first run, the outputs the output folder's manifest lists.
    void add_result(const OutputReport& report);
    void load_results(const QString& dir);
    // The row's file in the system's player.
    void open_result(QTreeWidgetItem* item);
    void open_out_dir();
    // "导出清单": the output folder's manifest as a spreadsheet beside it.
    void export_manifest();
    // Outputs' pictures, the clip strip of the selected output and its
    // right-click menu (play, its folder, its clips, to the recycle bin).
    void show_clips_of(QTreeWidgetItem* item);
    QMenu* result_menu(QTreeWidgetItem* item);
    // Asks, then moves the output to the recycle bin; its manifest line stays.
    bool trash_result(QTreeWidgetItem* item);
    QListWidget* clip_strip = nullptr;
    ThumbnailCache* thumbnails() const { return thumbs_; }
    // "打开日志": the latest run's log file, this session's or, after a
    // restart, the newest in log_dir.
    void open_log();
    QString latest_run_log() const;

    // The queue of batches ("任务队列"): kept in `queue_file`, written whole
    // after each change and restored when the window opens.
    static QString default_queue_file();
    QString queue_file = default_queue_file();
    void load_queue();
    void save_queue();
    // Adds the current settings, folders and output folder as a batch.
    void on_queue_add();
    // One batch per 方案 the user ticks: the current folders, into a
    // sub-folder of the output folder named after the 方案.
    void on_queue_add_schemes();
    // A saved 方案's options, read without touching the controls; empty when
    // it is missing or holds a field that is not a number.
    std::optional<Options> scheme_options(const QString& name) const;
    // Runs the waiting batches one after another.
    void on_queue_run();
    bool queue_running() const { return queue_running_; }
    // What the last finished queue said in the notification area.
    QString last_queue_message;
    BatchQueue* queue = nullptr;

    // State.
    QWidget* root;
    // Where each run's full log is written; tests point it elsewhere.
    QString log_dir = run_log_dir();
    QStringList folders;
    QString out_dir;
    bool out_set = false;
    bool _dnd_enabled = false;
    // The folder each kind of picker opens in: where the user last picked
    // that kind (empty until then).
    struct PickerDirs {
        QString folders;
        QString out_dir;
        QString audio_file;
        QString audio_dir;
    } picker_dirs;

    // Widgets.
    QWidget* content = nullptr;
    QGroupBox* folder_frame = nullptr;
    QListWidget* listbox = nullptr;
    QPushButton* btn_remove_folder = nullptr;
    QMenu* menu_recent_folders = nullptr;
    QMenu* menu_recent_out = nullptr;
    QLabel* lbl_dnd_status = nullptr;
    QLineEdit* ent_out = nullptr;
    QComboBox* cmb_scheme = nullptr;  // the named settings; picking one loads it
    QPushButton* btn_rename_scheme = nullptr;
    QPushButton* btn_delete_scheme = nullptr;
    QProgressBar* progress_bar = nullptr;
    // Beside the bar during a run: the current output's percentage and the
    // time left for the run.
    QLabel* lbl_progress = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_estimate = nullptr;
    QPushButton* btn_plan = nullptr;
    QPushButton* btn_stop = nullptr;
    QCheckBox* chk_show_log = nullptr;
    QPushButton* btn_about = nullptr;  // the version and what the program is
    LogPanel* log_panel = nullptr;
    QPlainTextEdit* log_widget = nullptr;  // the panel's view
    QTreeWidget* results = nullptr;
    QPushButton* btn_open_out = nullptr;
    QPushButton* btn_export_manifest = nullptr;
    QPushButton* btn_open_log = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Snapshot {
        QStringList folders;
        QString out_dir;
        Options opt;
    };

    void build_intro_and_folders(QVBoxLayout* layout);
    void build_output_frame(QVBoxLayout* layout);
    void build_status_and_buttons(QVBoxLayout* layout);
    void set_dnd_status(const QString& text);
    void set_status(const QString& text);
    void set_progress(double value);
    // The label beside the bar follows the status texts and progress values.
    void _reset_progress_label();
    void _note_status(const QString& text);
    void _note_progress(double value);
    // Steps shared by Start and Estimate: the folder check, the output folder,
    // the options and the batch check. Empty when the press ends there.
    std::optional<Snapshot> _prepare_press();
    void _on_run_finished(const RunResult& result);
    void _release_buttons();
    bool _confirm_close();
    // The window's close and the drops on its targets; true when the event
    // is dealt with and goes no further.
    bool _close_event(QEvent* event);
    bool _drop_event(QObject* watched, QEvent* event);

    QLabel* lbl_status = nullptr;  // read through status()
    // The settings scroll when the window is too low for them; they share
    // the height with the log through the splitter.
    QSplitter* splitter = nullptr;
    QScrollArea* settings_scroll = nullptr;
    // The remembered split, applied once the window is shown: before that
    // the splitter has no height of its own, and a share applied then is
    // undone by the first layout, which gives all the new height to the log.
    std::optional<double> pending_share_;
    void _apply_pending_share();
    std::shared_ptr<Dialogs> dialogs_;
    std::vector<QWidget*> drop_targets_;
    QVBoxLayout* content_layout_ = nullptr;
    double progress_ = 0.0;
    SettingsForm* form_ = nullptr;
    std::unique_ptr<RunController> controller_;
    bool closing_ = false;
    QWidget* log_box_ = nullptr;
    QWidget* log_actions_ = nullptr;  // below the log and results tabs
    RunEta run_eta_;
    bool side_by_side_ = false;  // the run makes several outputs at once
    QElapsedTimer run_clock_;
    RunLogFile run_log_;
    QWidget* build_results();
    std::thread detect_thread_;
    StopEventPtr detect_stop_;
    void _end_encoder_detection();
    std::thread estimate_thread_;
    StopEventPtr estimate_stop_;
    QString status_before_estimate_;
    void _on_estimate_finished(const std::optional<EstimateResult>& result, const QString& error);
    void _end_estimate();
    ThumbnailCache* thumbs_ = nullptr;
    void _ask_picture(QTreeWidgetItem* item);
    void _picture_ready(const QString& video, const QString& picture);
    bool queue_running_ = false;
    std::optional<std::size_t> queue_batch_;  // the batch being run
    long long queue_made_ = 0;
    long long queue_failed_ = 0;
    QSystemTrayIcon* tray_ = nullptr;
    void _run_next_batch();
    void _on_batch_finished(const RunResult& result);
    void _end_queue(bool all_done);
    // The chosen 方案's settings as saved, each as text, to tell whether the
    // controls have been changed since.
    QMap<QString, QString> scheme_baseline_;
    QMap<QString, QString> _scheme_values() const;
    QMap<QString, QString> _stored_scheme_values(const QString& name) const;
    void _update_scheme_mark();
};

}  // namespace cw
