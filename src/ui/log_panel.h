#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QPlainTextEdit;
class QScrollBar;

namespace cw {

// True for the steps Clipweave writes itself: lines opening with a bracketed
// step tag ("[任务] …"), the separator between outputs and the few untagged
// lines of the run. The "CMD> " echoes and the tools' own lines (banners,
// stream details, "[libx264 @ 0x…]" notes, statistics) are false.
bool is_key_log_line(const QString& line);

// The key steps of a run's lines, taken one at a time as they come: the
// commands and their output are held back and shown, whole, only when the
// line saying the command failed comes. A row of re-planning lines ("重选")
// shows as one line with their count, when the next shown line comes; the
// repetition settings' line is said in words.
class KeyStepsFilter {
  public:
    // The lines to show for `line`; often none.
    QStringList take(const QString& line);

  private:
    QStringList take_unfolded(const QString& line);

    QStringList command_;  // the latest command's echo and output
    int clashes_ = 0;      // "[去重] 撞车，重选" lines held
    int repeats_ = 0;      // "[去重] 与已有成品相同（…），重选" lines held
    QString last_reroll_;  // the last of them
};

// "[去重] folder=cycle | unique=True | pos=2 | cross_run=False" in the
// window's words; other lines come back unchanged.
QString repetition_settings_in_words(const QString& line);

// The log panel: a read-only view of every line the run wrote, which follows
// the end only while the user is at the end, and a view filter that shows only
// the key steps. The filter changes what is shown, never what is kept.
class LogPanel : public QWidget {
    Q_OBJECT
  public:
    explicit LogPanel(QWidget* parent = nullptr);

    // Appending line by line costs a layout pass per line, which an estimate
    // logging tens of thousands of attempts would feel; lines are collected
    // and handed to the view in one piece when the event loop next runs.
    void append_line(const QString& line);
    // Hands the collected lines to the view now.
    void flush();

    // Every line written so far, whatever the filter shows.
    QStringList lines() const;
    bool key_only() const;
    void set_key_only(bool on);
    // Puts the view at the end and follows it again (Ctrl+End).
    void go_to_end();

    QPlainTextEdit* view() const { return view_; }
    QCheckBox* key_only_box() const { return key_only_box_; }
    // The smallest height that still shows `min_lines` lines of the view.
    int min_height_for_lines(int min_lines) const;

  private:
    void rebuild_view();
    void show_lines(const QStringList& shown);
    // Moves the view without taking it as the user's choice of place.
    void move_view(QScrollBar* bar, int value);

    QPlainTextEdit* view_ = nullptr;
    QCheckBox* key_only_box_ = nullptr;
    QStringList all_;
    qsizetype flushed_ = 0;  // lines of all_ already handed to the view
    KeyStepsFilter filter_;  // the key-steps view's state at flushed_
    bool flush_scheduled_ = false;
    bool follow_end_ = true;    // the user left the view at the end
    bool moving_view_ = false;  // the panel itself is moving the view
};

}  // namespace cw
