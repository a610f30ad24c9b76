#pragma once

#include "engine/options.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <variant>
#include <vector>

class QPushButton;
class QTreeWidget;

namespace cw {

// One batch of the queue: the folders, output folder and settings it was
// added with, how it ended and where its log went.
struct QueuedBatch {
    enum class State { Waiting, Running, Done, Stopped, Failed };
    QString name;  // the 方案's name, or the output folder's
    QStringList folders;
    QString out_dir;
    Options opt;
    State state = State::Waiting;
    long long made = 0;
    long long failed = 0;
    long long skipped = 0;
    QString log_path;
};

// "等待", "运行中", "完成", "已停止", "错误".
QString batch_state_text(QueuedBatch::State state);

// The queue as its file holds it (JSON, each batch's settings as a settings
// file would), and back. A batch that was running when the file was last
// written (the window was killed) comes back waiting, to be run again.
QByteArray queue_file_text(const std::vector<QueuedBatch>& batches);
std::variant<std::vector<QueuedBatch>, QString> queue_from_text(const QByteArray& text,
                                                                const QString& source);

// "任务队列": the batches in the order they run, each with its status and
// counts, and the buttons that manage them. The window runs them.
class BatchQueue : public QWidget {
    Q_OBJECT
  public:
    explicit BatchQueue(QWidget* parent = nullptr);

    const std::vector<QueuedBatch>& batches() const { return batches_; }
    QueuedBatch& batch(std::size_t i) { return batches_.at(i); }
    void set_batches(std::vector<QueuedBatch> batches);
    void add(QueuedBatch batch);
    // The selected batch moved by `delta` places, or removed; a running
    // batch stays where it is.
    void move_selected(int delta);
    void remove_selected();
    // The first batch waiting or stopped; empty when none is.
    std::optional<std::size_t> next_waiting() const;
    // Shows the batches again after one of them changed.
    void refresh();
    // While the queue runs, the buttons that would change it are held.
    void set_running(bool running);

    QTreeWidget* tree = nullptr;
    QPushButton* btn_add = nullptr;
    QPushButton* btn_add_schemes = nullptr;
    QPushButton* btn_up = nullptr;
    QPushButton* btn_down = nullptr;
    QPushButton* btn_remove = nullptr;
    QPushButton* btn_run = nullptr;

  signals:
    void add_requested();
    void add_schemes_requested();
    void run_requested();
    // The batches or their order changed (the window saves the queue).
    void changed();

  private:
    std::optional<std::size_t> selected() const;
    void update_buttons();

    std::vector<QueuedBatch> batches_;
    bool running_ = false;
};

}  // namespace cw
