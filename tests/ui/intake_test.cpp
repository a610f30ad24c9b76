/*
 * Checks how folders and audio files get into the window and what follows from it: the folder
 * list, the suggested output folder, the log line and the audio options. Drop tests build a
 * payload, send it to a widget as drag and drop events and then read the App's state. Picker tests
 * first queue the answers in `dialogs`, then call the App's picking methods, and afterwards
 * compare the titles and start folders recorded there. The path splitter and the filter text are
 * tested alone, without a window.
 */
#include "support/fixtures.h"
#include "ui_harness.h"

#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

namespace cwtest {
namespace {

using cw::App;

// Expected in the log whenever a drop adds no folder, both when none was found in it and when the
// folder is already listed.
const QString kDropNothing =
    QStringLiteral("[拖拽] 未识别到有效文件夹：请拖入文件夹，或拖入视频文件（会自动取父目录）。");
// Name of the suggested output folder, placed beside the first listed folder: for base/x the entry
// shows base/ plus this name.
const QString kOut = QStringLiteral("文件夹合并输出");

// The list's lines without the clip counts beside the names.
QStringList list_lines(const App& app) {
    // Anchored at the end, so similar text in the middle of a folder name survives. The hint shown
    // by an empty list has no such ending and passes unchanged.
    static const QRegularExpression count(QStringLiteral("（\\d+ 个视频）$"));
    QStringList out;
    // text() returns a copy, so cutting the count off leaves the list itself as it was.
    for (int i = 0; i < app.listbox->count(); ++i)
        out << app.listbox->item(i)->text().remove(count);
    return out;
}

// Delivers a drop the way the desktop does: drag enter, then drop, on `target`.
bool drop_on(QWidget* target, QMimeData* data) {
    const QPoint pos(5, 5);
    QDragEnterEvent enter(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A refused enter ends the drag, so no drop is sent and the caller sees false.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(pos), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // True means only that the event was accepted. A drop that adds no folder is accepted too, so
    // callers check the folders or the log as well.
    return drop.isAccepted();
}

// The payload can live on the stack because sendEvent returns only after the handlers have run,
// and the events do not take ownership of it.
bool drop_urls(QWidget* target, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    return drop_on(target, &data);
}

// Carries text and no URLs, so the App has to split the paths out of the string itself.
bool drop_text(QWidget* target, const QString& text) {
    QMimeData data;
    data.setText(text);
    return drop_on(target, &data);
}

TEST(SplitDndPaths, ListSyntaxAndBraceAwareFallback) {
    // In a well-formed list, braces or quotes hold a name with blanks together and are removed,
    // inner braces stay, and a backslash keeps the blank after it. One malformed item sends the
    // whole text to the fallback: in "{/p/a b} {/p/c d" the second brace never closes, so even the
    // first path keeps its braces. The fallback splits at whitespace outside braces, and an open
    // brace runs to the end, with a newline inside it turned into a blank.
    const struct {
        const char* raw;
        QStringList expected;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"/a/b /c", {"/a/b", "/c"}},
        {"/a\n/b\t/c", {"/a", "/b", "/c"}},
        {"{/x/with blank} {/y/two  blanks}", {"/x/with blank", "/y/two  blanks"}},
        {"{/a/{nested} b} /z", {"/a/{nested} b", "/z"}},
        {"\"/q/quoted path\" /z", {"/q/quoted path", "/z"}},
        {"/a\\ b", {"/a b"}},
        // Broken lists: the fallback keeps braces for the drop handler to strip.
        {"{/p/a b} {/p/c d", {"{/p/a b}", "{/p/c d"}},
        {"{a}b  c", {"{a}b", "c"}},
        {"\"/never closed x", {"\"/never", "closed", "x"}},
        {"}/x {y\nz", {"}/x", "{y z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(App::_split_dnd_paths(QString::fromUtf8(c.raw)), c.expected);
    }
}

TEST_F(AppTest, DroppedFoldersAndVideosAddFoldersOnce) {
    const QString base = new_temp_dir(QStringLiteral("drop"));
    const QString a = base + QStringLiteral("/素材 A");
    const QString b = base + QStringLiteral("/clips b");
    QDir().mkpath(a);
    QDir().mkpath(b);
    QStringList videos;
    for (const char* name : {"1.mp4", "2.MOV", "3.mkv"})
        videos << copy_clip(b + u'/' + QString::fromUtf8(name));

    ASSERT_TRUE(drop_urls(app->listbox->viewport(), {a}));
    // The three videos share one parent, so they give a single entry for it.
    ASSERT_TRUE(drop_urls(app->folder_frame, videos));
    EXPECT_EQ(app->folders,
              (QStringList{QDir::toNativeSeparators(a), QDir::toNativeSeparators(b)}));
    EXPECT_EQ(list_lines(*app), (QStringList{QStringLiteral("素材 A"), QStringLiteral("clips b")}));
    EXPECT_TRUE(log_lines().isEmpty());
    // Derived from the first folder's parent; adding the second folder does not change it.
    EXPECT_EQ(app->ent_out->text(), QDir::toNativeSeparators(base + u'/' + kOut));

    // A folder already listed adds nothing and says so.
    ASSERT_TRUE(drop_urls(root.get(), {a + QStringLiteral("/.")}));
    // The "/." ending is another spelling of a listed path, so duplicates have to be recognised
    // after the path is normalised.
    EXPECT_EQ(app->folders.size(), 2);
    EXPECT_EQ(log_lines(), QStringList{kDropNothing});
}

TEST_F(AppTest, DropsWithoutFoldersWriteTheDropLine) {
    const QString base = new_temp_dir(QStringLiteral("drop_none"));
    const QString text_file = base + QStringLiteral("/notes.txt");
    write_file(text_file, "hello");
    const QString audio = make_audio(base + QStringLiteral("/tone.mp3"), 0.5);
    const QString gone = base + QStringLiteral("/gone");

    for (const QString& path : {text_file, audio, gone}) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(drop_urls(app->content, {path}));
    }
    ASSERT_TRUE(drop_text(app->content, QString()));
    EXPECT_TRUE(app->folders.isEmpty());
    // One line per drop: the text file, the audio file, the missing path and the empty text.
    EXPECT_EQ(log_lines(), QStringList(4, kDropNothing));
    // With no folders the list box still holds one item, the hint, so its item count is not the
    // number of folders.
    EXPECT_EQ(list_lines(*app),
              QStringList{QStringLiteral("（此处支持拖拽文件夹；或点击上方按钮添加）")});
    EXPECT_TRUE(app->ent_out->text().isEmpty());
}

TEST_F(AppTest, TextPayloadsAddFoldersInPayloadOrder) {
    const QString base = new_temp_dir(QStringLiteral("drop_text"));
    const QString a = base + QStringLiteral("/second folder");
    const QString b = base + QStringLiteral("/first folder");
    const QString c = base + QStringLiteral("/third");
    for (const QString& d : {a, b, c})
        QDir().mkpath(d);

    // Both names contain blanks, so without the braces each would be split in two.
    ASSERT_TRUE(drop_text(app->listbox->viewport(), QStringLiteral("{%1} {%2}").arg(b, a)));
    EXPECT_EQ(app->folders,
              (QStringList{QDir::toNativeSeparators(b), QDir::toNativeSeparators(a)}));

    // Unbalanced: the fallback splits it and the leftover braces are stripped.
    ASSERT_TRUE(drop_text(app->listbox->viewport(), QStringLiteral("{%1").arg(c)));
    EXPECT_EQ(app->folders.last(), QDir::toNativeSeparators(c));
    EXPECT_TRUE(log_lines().isEmpty());
}

TEST_F(AppTest, PickerAddsEachFolderOnceAndReappliesTheOutputRule) {
    const QString base = new_temp_dir(QStringLiteral("pick"));
    const QString a = base + QStringLiteral("/a");
    QDir().mkpath(a);

    // An empty optional plays a cancelled dialog, which must change neither the list nor the
    // entry.
    dialogs->folder_answers = {std::nullopt};
    app->add_folder();
    EXPECT_TRUE(app->folders.isEmpty());
    EXPECT_TRUE(app->ent_out->text().isEmpty());

    // Answers are used up in order, one per call. Both name the same folder, so the second pick
    // adds nothing.
    dialogs->folder_answers = {a + QStringLiteral("/../a/"), a};
    app->add_folder();
    app->ent_out->setText(QStringLiteral("/typed/by/user"));
    app->add_folder();
    EXPECT_EQ(app->folders, QStringList{QDir::toNativeSeparators(a)});
    EXPECT_EQ(list_lines(*app), QStringList{QStringLiteral("a")});
    // Typing into the entry does not count as choosing: the second pick puts the default back even
    // though the list stayed the same.
    EXPECT_EQ(app->ent_out->text(), QDir::toNativeSeparators(base + u'/' + kOut));
    EXPECT_EQ(app->out_dir, app->ent_out->text());
    // The cancelled dialog counts as well, hence three titles.
    EXPECT_EQ(dialogs->folder_titles, QStringList(3, QStringLiteral("选择素材文件夹")));
}

TEST_F(AppTest, EachPickerOpensWhereThatKindWasLastPicked) {
    const QString base = new_temp_dir(QStringLiteral("where"));
    for (const char* sub : {"clips/a", "clips/b", "out/x", "music/batch"})
        QDir().mkpath(base + u'/' + QString::fromUtf8(sub));
    const QString tone = make_audio(base + QStringLiteral("/music/tone.wav"), 0.5);

    // The order must match the calls below: source folder, output folder, audio folder.
    dialogs->folder_answers = {base + QStringLiteral("/clips/a"), base + QStringLiteral("/out/x"),
                               base + QStringLiteral("/music/batch")};
    app->add_folder();
    app->pick_out();
    app->pick_audio_dir();
    dialogs->file_answers = {tone};
    app->pick_audio();
    // The first pick of each kind opens wherever the toolkit likes.
    EXPECT_EQ(dialogs->folder_start_dirs, QStringList(3, QString()));
    EXPECT_TRUE(dialogs->file_calls.back().start_dir.isEmpty());

    // This round is cancelled throughout; it serves only to record where each dialog opens.
    dialogs->folder_answers = {std::nullopt, std::nullopt, std::nullopt};
    dialogs->file_answers = {std::nullopt};
    app->add_folder();
    app->pick_out();
    app->pick_audio_dir();
    app->pick_audio();
    // Skips the three empty entries of the first round. Each dialog opens in the parent of its
    // last pick, so clips/a leads to clips.
    EXPECT_EQ(dialogs->folder_start_dirs.mid(3),
              (QStringList{base + QStringLiteral("/clips"), base + QStringLiteral("/out"),
                           base + QStringLiteral("/music")}));
    EXPECT_EQ(dialogs->file_calls.back().start_dir, base + QStringLiteral("/music"));
}

TEST_F(AppTest, OutputFolderFollowsTheFirstFolderUntilOneIsChosen) {
    const QString one = new_temp_dir(QStringLiteral("place1"));
    const QString two = new_temp_dir(QStringLiteral("place2"));
    QDir().mkpath(one + QStringLiteral("/x"));
    QDir().mkpath(two + QStringLiteral("/y"));
    QDir().mkpath(two + u'/' + kOut);  // taken: the default moves on

    ASSERT_TRUE(drop_urls(app->content, {one + QStringLiteral("/x")}));
    EXPECT_EQ(app->ent_out->text(), QDir::toNativeSeparators(one + u'/' + kOut));

    // Clearing leaves the entry; the next first folder brings its own default.
    dialogs->yes_answer = true;
    app->clear_folders();
    EXPECT_EQ(app->ent_out->text(), QDir::toNativeSeparators(one + u'/' + kOut));
    ASSERT_TRUE(drop_urls(app->content, {two + QStringLiteral("/y")}));
    // The plain name already exists under `two`, so the default takes the suffix "_2".
    EXPECT_EQ(app->ent_out->text(), QDir::toNativeSeparators(two + u'/' + kOut + "_2"));

    // A chosen folder is kept as the picker returned it.
    const QString chosen = one + QStringLiteral("/chosen/");
    dialogs->folder_answers = {std::nullopt, chosen};
    app->pick_out();
    // Cancelling the picker does not mark an output folder as chosen.
    EXPECT_FALSE(app->out_set);
    app->pick_out();
    EXPECT_TRUE(app->out_set);
    EXPECT_EQ(app->out_dir, chosen);
    EXPECT_EQ(app->ent_out->text(), chosen);
    EXPECT_EQ(dialogs->folder_titles, QStringList(2, QStringLiteral("选择输出目录")));
    app->clear_folders();
    ASSERT_TRUE(drop_urls(app->content, {one + QStringLiteral("/x")}));
    // With a choice on record, a new first folder no longer replaces the entry's text.
    EXPECT_EQ(app->ent_out->text(), chosen);
    EXPECT_TRUE(app->out_set);

    // An emptied entry gets the default again, and the choice stays on record.
    app->ent_out->setText(QStringLiteral("  "));
    ASSERT_TRUE(drop_urls(app->content, {two + QStringLiteral("/y")}));
    // Blanks count as empty. The default comes from `one` although `two` was just dropped, because
    // one/x is still first in the list.
    EXPECT_EQ(app->ent_out->text(), QDir::toNativeSeparators(one + u'/' + kOut));
    EXPECT_TRUE(app->out_set);
}

TEST_F(AppTest, AudioPickersSwitchBetweenFileAndFolder) {
    const QString base = new_temp_dir(QStringLiteral("audio"));
    const QString tone = make_audio(base + QStringLiteral("/tone.wav"), 0.5);
    const QString dir = base + QStringLiteral("/batch");
    QDir().mkpath(dir);

    dialogs->file_answers = {std::nullopt};
    app->pick_audio();
    EXPECT_TRUE(app->form().audio_path().isEmpty());
    // Stops the test here if no dialog was recorded, since the next lines index the first call.
    ASSERT_EQ(dialogs->file_calls.size(), 1u);
    EXPECT_EQ(dialogs->file_calls[0].title, QStringLiteral("选择音频文件"));
    const std::vector<cw::FileFilter> filters = {
        {QStringLiteral("音频文件"), QStringLiteral("*.mp3;*.wav;*.m4a;*.aac;*.flac;*.ogg")},
        {QStringLiteral("所有文件"), QStringLiteral("*.*")}};
    EXPECT_EQ(dialogs->file_calls[0].filters, filters);

    dialogs->folder_answers = {dir};
    app->pick_audio_dir();
    EXPECT_EQ(dialogs->folder_titles.last(), QStringLiteral("选择音频文件夹（批量）"));
    EXPECT_EQ(app->form().audio_dir(), QDir::toNativeSeparators(dir));
    EXPECT_TRUE(app->form().chk_audio_batch->isChecked());
    // Picking an audio folder ticks this box by itself, along with batch mode.
    EXPECT_TRUE(app->form().chk_use_audio->isChecked());
    EXPECT_EQ(app->form().ent_audio->text(), QDir::toNativeSeparators(dir));

    // A single file replaces the folder and leaves batch mode; the duration
    // box keeps its tick.
    dialogs->file_answers = {tone};
    app->pick_audio();
    EXPECT_EQ(app->form().audio_path(), QDir::toNativeSeparators(tone));
    EXPECT_TRUE(app->form().audio_dir().isEmpty());
    EXPECT_FALSE(app->form().chk_audio_batch->isChecked());
    EXPECT_TRUE(app->form().chk_use_audio->isChecked());
    EXPECT_EQ(app->form().ent_audio->text(), QDir::toNativeSeparators(tone));
    std::optional<cw::Options> o = app->_build_options();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->audio_path, QDir::toNativeSeparators(tone));
    // In single-file mode the folder option is left unset.
    EXPECT_FALSE(o->audio_dir);

    // Batch ticked by hand without a folder shows an empty box; text typed
    // into the box is never read.
    app->form().ent_audio->setText(QStringLiteral("typed"));
    // click() toggles the box and emits its signals as a user's click would, so the handlers run.
    app->form().chk_audio_batch->click();
    EXPECT_TRUE(app->form().ent_audio->text().isEmpty());
    o = app->_build_options();
    // Batch mode without a folder falls back to the file picked earlier.
    EXPECT_EQ(o->audio_path, QDir::toNativeSeparators(tone));
    EXPECT_FALSE(o->audio_dir);
}

// The filter's patterns are separated by semicolons, while Qt expects them separated by blanks
// inside parentheses after the name.
TEST(FileFilters, QtFilterLinesKeepAllFilesMeaningAllFiles) {
    EXPECT_EQ(cw::qt_filter_text({QStringLiteral("音频文件"), QStringLiteral("*.mp3;*.wav")}),
              QStringLiteral("音频文件 (*.mp3 *.wav)"));
#ifndef Q_OS_WIN
    // Outside Windows "*.*" matches only names containing a dot and would hide a file called
    // README, so it has to become "*".
    EXPECT_EQ(cw::qt_filter_text({QStringLiteral("所有文件"), QStringLiteral("*.*")}),
              QStringLiteral("所有文件 (*)"));
#endif
}

}  // namespace
}  // namespace cwtest
