/*
 * Collects a run's log lines and shows either all of them or only the key steps. append_line
 * stores a line and schedules one flush, which hands the new lines to the view, through
 * KeyStepsFilter when the box is ticked. That filter carries state from line to line, so it must
 * see each line once and in order; toggling the box therefore replays the whole log through a
 * fresh one. Two flags govern scrolling: one records whether to follow the end, the other marks
 * moves the panel makes itself.
 */
#include "ui/log_panel.h"

#include "engine/run.h"
#include "media/run_cmd.h"
#include "ui/settings_form.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace cw {

namespace {

// A step tag is short and has neither blanks nor the "@" of ffmpeg's
// "[component @ 0x…]" context prefix.
bool opens_with_step_tag(const QString& line) {
    if (!line.startsWith(u'['))
        return false;
    // Searching from 1 skips the opening bracket. "[任务] x" gives 3; a line without "]" gives -1
    // and fails the test below.
    const qsizetype close = line.indexOf(u']', 1);
    // Leaves tags of 1 to 16 characters; the empty "[]" closes at 1 and is refused.
    if (close < 2 || close > 17)
        return false;
    for (qsizetype i = 1; i < close; ++i) {
        const QChar c = line.at(i);
        if (c.isSpace() || c == u'@' || c == u'[')
            return false;
    }
    return true;
}

}  // namespace

bool is_key_log_line(const QString& line) {
    if (opens_with_step_tag(line))
        return true;
    // Fetched once and kept, as this test runs for many lines.
    static const QString separator = output_separator();
    if (line == separator)
        return true;
    // The run's untagged lines.
    return line.startsWith(QStringLiteral("使用 ffmpeg")) ||
           line.startsWith(QStringLiteral("使用 ffprobe")) || line == QStringLiteral("已停止。");
}

// Only a line that matches the whole pattern is reworded. In "folder=cycle | unique=True | pos=2 |
// cross_run=False" the two flags become 开 and 关, while "cycle" and "2" are looked up in the form's
// tables; a value the tables lack stays as written.
QString repetition_settings_in_words(const QString& line) {
    static const QRegularExpression settings(
        QStringLiteral("^\\[去重\\] folder=(\\w+) \\| unique=(True|False) \\| pos=(\\d+) \\| "
                       "cross_run=(True|False)$"));
    const QRegularExpressionMatch m = settings.match(line);
    if (!m.hasMatch())
        return line;
    const auto on_off = [](const QString& b) {
        return b == QLatin1String("True") ? QStringLiteral("开") : QStringLiteral("关");
    };
    QString pool = m.captured(1);
    for (const auto& [label, word] : SettingsForm::FOLDER_DEDUPE_CN2EN)
        if (word == pool)
            pool = label;
    QString pos = m.captured(3);
    for (const auto& [label, value] : SettingsForm::POS_DEDUPE_CN2VAL)
        if (QString::number(value) == pos)
            pos = label;
    return QStringLiteral("[去重] 素材池去重：%1；成品组合不重复：%2；位置去重：%3；跨次运行：%4")
        .arg(pool, on_off(m.captured(2)), pos, on_off(m.captured(4)));
}

// Re-planning lines are counted and held; any other line goes on to take_unfolded. The count waits
// through lines that show nothing and comes out before the next shown one. Two clashes and one
// repeat give "[去重] 重选 3 次（撞车 2 次，与已有成品相同 1 次）"; a single held line is shown as it was.
QStringList KeyStepsFilter::take(const QString& line) {
    static const QRegularExpression reroll(QStringLiteral("^\\[去重\\] .*重选（\\d+/\\d+）$"));
    // Most lines are not the repetition control's: a cheap test first.
    const bool dedupe_line = line.startsWith(QStringLiteral("[去重] "));
    if (dedupe_line && reroll.match(line).hasMatch()) {
        if (line.startsWith(QStringLiteral("[去重] 撞车")))
            ++clashes_;
        else
            ++repeats_;
        last_reroll_ = line;
        return {};
    }
    // Called before the held count is looked at, because it must record commands and their output
    // either way.
    QStringList shown = take_unfolded(line);
    if (shown.isEmpty() || clashes_ + repeats_ == 0)
        return shown;
    // One line for the row, said before what ended it.
    QString folded = last_reroll_;
    if (clashes_ + repeats_ > 1) {
        QStringList why;
        if (clashes_ > 0)
            why << QStringLiteral("撞车 %1 次").arg(clashes_);
        if (repeats_ > 0)
            why << QStringLiteral("与已有成品相同 %1 次").arg(repeats_);
        folded = QStringLiteral("[去重] 重选 %1 次（%2）")
                     .arg(clashes_ + repeats_)
                     .arg(why.join(QStringLiteral("，")));
    }
    clashes_ = repeats_ = 0;
    last_reroll_.clear();
    shown.prepend(folded);
    return shown;
}

QStringList KeyStepsFilter::take_unfolded(const QString& line) {
    // A new echo replaces what was held, which is how the output of a command that did not fail
    // gets dropped.
    if (line.startsWith(QLatin1String("CMD> "))) {
        command_ = {line};
        return {};
    }
    // Tested before the key lines, so that a line passing both tests still releases the held
    // command.
    if (is_command_failed_line(line)) {
        QStringList shown = std::move(command_);
        command_.clear();
        shown << line;
        return shown;
    }
    // command_ is left alone here: a key step logged between an echo and its failure is shown at
    // once, and the held output can still follow.
    if (is_key_log_line(line))
        return {line.startsWith(QStringLiteral("[去重] folder="))
                    ? repetition_settings_in_words(line)
                    : line};
    // A tool's output, kept until its command has ended one way or the other.
    if (!command_.isEmpty())
        command_ << line;
    // Output with no command held, such as lines after a failure, is not shown in this view.
    return {};
}

LogPanel::LogPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    key_only_box_ = new QCheckBox(QStringLiteral("仅显示关键步骤"));
    key_only_box_->setChecked(false);
    // rebuild_view uses view_, so the box must not be toggled before view_ is created below.
    connect(key_only_box_, &QCheckBox::toggled, this, [this] { rebuild_view(); });
    auto* header = new QHBoxLayout;
    header->addWidget(key_only_box_);
    header->addStretch(1);
    layout->addLayout(header);

    view_ = new QPlainTextEdit;
    view_->setReadOnly(true);
    view_->setUndoRedoEnabled(false);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(view_, 1);
    // Needs the view, the box and the layout spacing, so it comes after all three are set.
    setMinimumHeight(min_height_for_lines(6));
    auto* to_end = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_End), this);
    to_end->setContext(Qt::WidgetWithChildrenShortcut);
    connect(to_end, &QShortcut::activated, this, [this] { go_to_end(); });

    // Whether to follow is decided by where the user leaves the view, not by
    // comparing positions when lines arrive: the range also grows on its own
    // (a long line brings the horizontal scroll bar, which takes a line of
    // height), and a view that had just been put at the end must stay there.
    QScrollBar* bar = view_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!moving_view_)
            follow_end_ = value >= bar->maximum();
    });
    // When the range grows from 100 to 101 under a view at the end, follow_end_ is still true and
    // the view moves on to 101.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (follow_end_)
            move_view(bar, max);
    });
}

void LogPanel::move_view(QScrollBar* bar, int value) {
    // The old flag is put back rather than cleared: show_lines can reach this through rangeChanged
    // while its own guard is on, and clearing it would end that guard early.
    const bool was = moving_view_;
    moving_view_ = true;
    bar->setValue(value);
    moving_view_ = was;
}

int LogPanel::min_height_for_lines(int min_lines) const {
    const int line_px = view_->fontMetrics().lineSpacing();
    // Room for the horizontal scroll bar is included even while it is hidden, since unwrapped
    // lines can bring it up. Six lines of 16 pixels, a frame of 1 and a bar of 14 give 96 + 2 + 8
    // + 14 = 120.
    const int view_px = line_px * min_lines + 2 * view_->frameWidth() + 8 +
                        view_->horizontalScrollBar()->sizeHint().height();
    return view_px + key_only_box_->sizeHint().height() + layout()->spacing();
}

void LogPanel::append_line(const QString& line) {
    all_ << line;
    // One timer serves all lines that arrive before it fires. With `this` as its context it does
    // not fire once the panel is gone.
    if (!flush_scheduled_) {
        flush_scheduled_ = true;
        QTimer::singleShot(0, this, [this] { flush(); });
    }
}

void LogPanel::flush() {
    // Cleared before the early return; otherwise append_line would not schedule another flush. A
    // timer left over after a direct call finds nothing new and returns.
    flush_scheduled_ = false;
    if (flushed_ == all_.size())
        return;
    QStringList shown;
    const bool filter = key_only();
    for (qsizetype i = flushed_; i < all_.size(); ++i) {
        if (filter)
            shown << filter_.take(all_.at(i));
        else
            shown << all_.at(i);
    }
    // Advanced even when the filter showed nothing, so no line is fed to it twice.
    flushed_ = all_.size();
    // Appending an empty string would still add a blank line to the view.
    if (!shown.isEmpty())
        show_lines(shown);
}

void LogPanel::show_lines(const QStringList& shown) {
    // Follow the end only while the user is there: scrolled up to read, the
    // view holds its place while lines keep arriving.
    QScrollBar* bar = view_->verticalScrollBar();
    const int kept = bar->value();
    QScrollBar* hbar = view_->horizontalScrollBar();
    const int kept_h = hbar->value();
    const bool was = moving_view_;
    // Covers the append as well, since that can change the scroll bar and would otherwise be taken
    // for the user's move.
    moving_view_ = true;
    view_->appendPlainText(shown.join(u'\n'));
    hbar->setValue(kept_h);
    // The maximum is read after the append. If it grew from 100 to 120, a reader at 40 stays at 40
    // and a following view goes to 120.
    bar->setValue(follow_end_ ? bar->maximum() : kept);
    moving_view_ = was;
}

QStringList LogPanel::lines() const {
    return all_;
}

bool LogPanel::key_only() const {
    return key_only_box_->isChecked();
}

void LogPanel::set_key_only(bool on) {
    // Rebuilds the view through the toggled signal, so setting the state it already has does
    // nothing.
    key_only_box_->setChecked(on);
}

void LogPanel::go_to_end() {
    // Set by hand, because the valueChanged handler ignores moves made through move_view.
    follow_end_ = true;
    QScrollBar* bar = view_->verticalScrollBar();
    move_view(bar, bar->maximum());
}

void LogPanel::rebuild_view() {
    QStringList shown;
    // The replay starts at the first line, so a command or count still held from before would be
    // shown wrongly. Afterwards the filter is ready for the next flush.
    filter_ = KeyStepsFilter();
    if (key_only()) {
        for (const QString& line : all_)
            shown << filter_.take(line);
    } else {
        shown = all_;
    }
    // Lines still waiting for a flush are in `shown` already; without this they would appear
    // twice.
    flushed_ = all_.size();
    follow_end_ = true;
    view_->setPlainText(shown.join(u'\n'));
    QScrollBar* bar = view_->verticalScrollBar();
    move_view(bar, bar->maximum());
}

}  // namespace cw
