/*
 * Checks the JSON files that carry the duplicate history from one run to the next: the signatures,
 * the position index and the folder pools. Constructing a DedupeManager with cross-run history
 * creates the folder and loads the files, so each test puts its files in place first. commit
 * updates the history in memory and then writes all three files, and save_state_files writes them
 * without a new commit. Damaged files are renamed and their usable entries kept, while a failed
 * write leaves the older file and the history in memory as they were. Lower-level tests cover the
 * JSON text and its parser.
 */
#include "base/json_limits.h"
#include "base/paths.h"
#include "dedupe/dedupe_manager.h"
#include "dedupe/state_json.h"
#include "support/fixtures.h"
#include "support/scope_guards.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/resource.h>
#include <csignal>
#include <stdexcept>

using namespace cw;
using nlohmann::ordered_json;

namespace {

// A missing file gives a text that no state file holds, so it cannot be mistaken for an empty one.
QByteArray read_bytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// The three file names are spelled out here and not taken from _state_paths, so a changed name
// makes tests fail instead of passing unnoticed.
QString seen_file(const QString& dir) {
    return join_path(dir, "seen_compositions.json");
}
QString pos_file(const QString& dir) {
    return join_path(dir, "pos_index.json");
}
QString folder_file(const QString& dir) {
    return join_path(dir, "folder_state.json");
}

// Forty characters, the length of a SHA-1 in hex. commit stores the signature it is given, so it
// need not belong to the UIDs passed with it.
QString sig_of(char c) {
    return QString(40, QLatin1Char(c));
}

// A manager with cross-run history over `dir`, uniqueness and position
// threshold 2, and no groups of its own.
std::unique_ptr<DedupeManager> history(const QString& dir, LogFn log = {}) {
    // The files are read inside this call: whatever a test wants loaded must be on disk before it,
    // and `log` must already be set up to catch the warnings.
    return std::make_unique<DedupeManager>(QStringList{}, QHash<QString, QStringList>{},
                                           QStringLiteral("none"), true, 2, true, dir, log);
}

}  // namespace

TEST(StateJson, LayoutAndEscaping) {
    // ordered_json keeps members as inserted, so "z" must come out before "a". The third name
    // needs escapes for its backslashes and quotes.
    const ordered_json value = {
        {"z", ordered_json::array()},
        {"a", ordered_json::object()},
        {"C:\\素材\\\"片\"", {{"order", {"x", "y"}}, {"idx", -3}}},
        {"ctl", "\b\f\n\r\t\x01\x1f\x7f é"},
    };
    // Two spaces per level, and empty containers stay on one line. Control characters below 0x20
    // are escaped, while 0x7f and non-ASCII text are written as they are.
    const char* want =
        "{\n"
        "  \"z\": [],\n"
        "  \"a\": {},\n"
        "  \"C:\\\\素材\\\\\\\"片\\\"\": {\n"
        "    \"order\": [\n"
        "      \"x\",\n"
        "      \"y\"\n"
        "    ],\n"
        "    \"idx\": -3\n"
        "  },\n"
        "  \"ctl\": \"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é\"\n"
        "}";
    EXPECT_EQ(state_json_text(value, Platform::Posix), QByteArray(want));
    // Only real line breaks become CRLF. The escaped \n inside "ctl" is a backslash and a letter,
    // so it stays the same on both platforms.
    EXPECT_EQ(state_json_text(value, Platform::Windows), QByteArray(want).replace("\n", "\r\n"));
    EXPECT_EQ(state_json_text(ordered_json::array(), Platform::Windows), "[]");
    EXPECT_EQ(state_json_text(ordered_json::object(), Platform::Posix), "{}");
}

TEST(StateJson, WritesUpTo64LevelsAndRefusesDeeper) {
    ordered_json value = "x";
    // Each round wraps the value in one more array, which makes 64 levels; the string inside does
    // not count as one.
    for (int level = 1; level <= 64; ++level)
        value = ordered_json::array({std::move(value)});
    EXPECT_TRUE(state_json_text(value, Platform::Posix).contains("\"x\""));
    value = ordered_json::array({std::move(value)});
    // The writer has the same limit as the reader, so it cannot produce a file that the next run
    // would set aside for its depth.
    EXPECT_THROW(state_json_text(value, Platform::Posix), std::runtime_error);
}

TEST(StateFiles, PathsAreInTheStateFolder) {
    DedupeManager none({}, {});
    // Without a state folder there are still three entries, all empty.
    EXPECT_EQ(none._state_paths(), (std::vector<QString>{"", "", ""}));
    DedupeManager some({}, {}, "none", false, 0, false, QStringLiteral(" /s/d "));
    // The blanks around the folder are trimmed before the names are joined on.
    EXPECT_EQ(some._state_paths(),
              (std::vector<QString>{"/s/d/seen_compositions.json", "/s/d/pos_index.json",
                                    "/s/d/folder_state.json"}));
    // Without cross-run history the folder is neither made nor written to.
    EXPECT_FALSE(QFileInfo::exists("/s/d"));
}

TEST(StateFiles, WritesTheExactLayoutForBothLineEnds) {
    const QString dir = cwtest::new_temp_dir("state") + "/nested/.dedupe_state";
    const QString group = absolute_path(cwtest::new_temp_dir("素材 组"));
    const QString u1 = "1111111111111111", u2 = "2222222222222222";
    // next_path passes over clips without a file, so both must exist for the pick below.
    const QString clip1 = join_path(group, "a.mp4"), clip2 = join_path(group, "b.mp4");
    cwtest::write_file(clip1, "");
    cwtest::write_file(clip2, "");
    // A stored pool with a known order for this run's group, and one for a
    // Windows folder that is not part of the run and must come back unchanged.
    cwtest::write_file(folder_file(dir),
                       QStringLiteral("{\"%1\": {\"order\": [\"%2\", \"%3\"], \"idx\": 0},"
                                      " \"C:\\\\素材\\\\旧\": {\"idx\": 7, \"order\": []}}")
                           .arg(group, u1, u2)
                           .toUtf8());

    DedupeManager m({group}, {{group, {u1, u2}}}, "strict", true, 2, true, dir);
    // Pins the line ends, so the expected bytes do not depend on the system the test runs on.
    m.file_platform = Platform::Posix;
    // The stored order begins with u1 at `idx` 0, so the pick is known in advance. It moves `idx`
    // to 1, the value expected in the folder file.
    EXPECT_EQ(m.next_path(group, {{u1, clip1}, {u2, clip2}}), clip1);
    // Committed as b, then a: the signature file is sorted and lists a first, while the position
    // index keeps the order of the commits.
    m.commit(sig_of('b'), {u1, u2});
    m.commit(sig_of('a'), {u2, u1});

    const QByteArray seen =
        QStringLiteral("[\n  \"%1\",\n  \"%2\"\n]").arg(sig_of('a'), sig_of('b')).toUtf8();
    const QByteArray pos = QStringLiteral(
                               "{\n"
                               "  \"0:%1\": [\n    \"%3\"\n  ],\n"
                               "  \"1:%2\": [\n    \"%3\"\n  ],\n"
                               "  \"0:%2\": [\n    \"%4\"\n  ],\n"
                               "  \"1:%1\": [\n    \"%4\"\n  ]\n"
                               "}")
                               .arg(u1, u2, sig_of('b'), sig_of('a'))
                               .toUtf8();
    // "order" is written before "idx", though the stored Windows entry had them the other way
    // round. That entry keeps its 7 over an empty list, because only pools of this run's groups
    // are matched with current clips.
    const QByteArray folders = QStringLiteral(
                                   "{\n"
                                   "  \"%1\": {\n"
                                   "    \"order\": [\n      \"%2\",\n      \"%3\"\n    ],\n"
                                   "    \"idx\": 1\n"
                                   "  },\n"
                                   "  \"C:\\\\素材\\\\旧\": {\n"
                                   "    \"order\": [],\n"
                                   "    \"idx\": 7\n"
                                   "  }\n"
                                   "}")
                                   .arg(group, u1, u2)
                                   .toUtf8();
    EXPECT_EQ(read_bytes(seen_file(dir)), seen);
    EXPECT_EQ(read_bytes(pos_file(dir)), pos);
    EXPECT_EQ(read_bytes(folder_file(dir)), folders);

    m.file_platform = Platform::Windows;
    // Nothing was committed in between, so the line ends are the only difference.
    m.save_state_files();
    EXPECT_EQ(read_bytes(seen_file(dir)), QByteArray(seen).replace("\n", "\r\n"));
    EXPECT_EQ(read_bytes(pos_file(dir)), QByteArray(pos).replace("\n", "\r\n"));
    EXPECT_EQ(read_bytes(folder_file(dir)), QByteArray(folders).replace("\n", "\r\n"));
    // Hidden files are counted too, so a temporary file left behind would show up.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 3);

    // Read back, the files give the same history.
    DedupeManager again({}, {}, "none", true, 2, true, dir);
    EXPECT_EQ(again.seen_compositions, m.seen_compositions);
    EXPECT_EQ(again.pos_index, m.pos_index);
    EXPECT_EQ(again.folder_state, m.folder_state);
}

TEST(StateFiles, EmptyHistoryIsWrittenWithEmptyBrackets) {
    const QString dir = cwtest::new_temp_dir("empty");
    // Uniqueness and the position threshold are both off: the commit records nothing but still
    // writes all three files.
    DedupeManager m({}, {}, "none", false, 0, true, dir);
    m.commit(sig_of('c'), {"u"});
    EXPECT_EQ(read_bytes(seen_file(dir)), "[]");
    EXPECT_EQ(read_bytes(pos_file(dir)), "{}");
    EXPECT_EQ(read_bytes(folder_file(dir)), "{}");
}

TEST(StateFiles, CommitWithoutUniquenessStillRewritesTheLoadedSignaturesSorted) {
    const QString dir = cwtest::new_temp_dir("seen");
    cwtest::write_file(seen_file(dir),
                       "[\"" + sig_of('f').toUtf8() + "\",\"" + sig_of('0').toUtf8() + "\"]");
    DedupeManager m({}, {}, "none", false, 2, true, dir);
    m.file_platform = Platform::Posix;
    m.commit(sig_of('9'), {"u1", "u2"});
    // The committed signature is not added while uniqueness is off, and the loaded ones are not
    // lost either.
    EXPECT_EQ(m.seen_compositions, (QSet<QString>{sig_of('f'), sig_of('0')}));
    EXPECT_EQ(read_bytes(seen_file(dir)),
              "[\n  \"" + sig_of('0').toUtf8() + "\",\n  \"" + sig_of('f').toUtf8() + "\"\n]");
}

TEST(StateFiles, DamagedFilesAreMovedAsideAndTheRestIsKept) {
    // Far beyond the limit: a reader that followed such nesting by recursion without a bound could
    // run out of stack.
    const QByteArray deep =
        QByteArray("[\"s\", ") + QByteArray(100000, '[') + QByteArray(100000, ']') + "]";
    // Syntax and depth are judged before the type of the top level: the deep array and "[NaN]"
    // give the same reason in the two files that expect an object. Text after a byte-order mark is
    // refused even if it would parse.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* why;  // as the warning names it
    } cases[] = {
        {"random bytes", QByteArray::fromHex("9f3c00d1ffe2417a0b"), "无法解析"},
        {"truncated", "{\"0:u\": [\"s\"", "无法解析"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "以字节顺序标记开头"},
        {"wrong top-level type", "\"text\"", "顶层类型不对"},
        {"deep nesting", deep, "嵌套超过 64 层"},
        {"not utf-8", "[\"\xff\"]", "无法解析"},
        {"empty file", "", "无法解析"},
        {"json literals this program never writes", "[NaN]", "无法解析"},
    };
    // Intact contents, in the order of `paths` below.
    const QByteArray good[] = {
        "[\"" + sig_of('a').toUtf8() + "\"]",
        "{\"0:u1\": [\"" + sig_of('a').toUtf8() + "\"]}",
        R"({"/g": {"order": ["u1", "u2"], "idx": 1}})",
    };
    for (const auto& c : cases) {
        // Each kind of damage is put into each file in turn, with the other two intact.
        for (int broken = 0; broken < 3; ++broken) {
            const QString dir = cwtest::new_temp_dir("damaged");
            const QString paths[] = {seen_file(dir), pos_file(dir), folder_file(dir)};
            for (int i = 0; i < 3; ++i)
                cwtest::write_file(paths[i], i == broken ? c.bytes : good[i]);
            const std::string where = std::string(c.name) + " in file " + std::to_string(broken);

            cwtest::LogCapture log;
            auto m = history(dir, log.fn());
            const QStringList aside = QDir(dir).entryList({"*.damaged-*"}, QDir::Files);
            ASSERT_EQ(aside.size(), 1) << where;
            const QString aside_path = join_path(dir, aside[0]);
            EXPECT_TRUE(QRegularExpression(
                            "^" + QRegularExpression::escape(QFileInfo(paths[broken]).fileName()) +
                            "\\.damaged-\\d{8}-\\d{6}$")
                            .match(aside[0])
                            .hasMatch())
                << aside[0].toStdString();
            // The file is renamed and not rewritten, so every damaged byte can still be looked at.
            EXPECT_EQ(read_bytes(aside_path), c.bytes) << where;
            const QString why = QString::fromUtf8(c.why);
            // The whole list is compared, so this also proves that the intact files cause no
            // warning.
            EXPECT_EQ(
                log.starting_with("[警告]"),
                QStringList{QStringLiteral("[警告] 去重状态文件已损坏：%1（%2），已改名保存为 "
                                           "%3，其中能读出的历史照常使用。")
                                .arg(paths[broken], why, aside_path)})
                << where;

            // The broken part starts empty, the other two are loaded as stored.
            EXPECT_EQ(m->seen_compositions.isEmpty(), broken == 0) << where;
            EXPECT_EQ(m->pos_index.empty(), broken == 1) << where;
            EXPECT_EQ(m->folder_state.empty(), broken == 2) << where;

            // A commit writes all three files and leaves the damaged one alone.
            m->commit(sig_of('d'), {"u1", "u2"});
            EXPECT_EQ(read_bytes(aside_path), c.bytes) << where;
            EXPECT_TRUE(read_bytes(seen_file(dir)).contains(sig_of('d').toUtf8())) << where;
            // The old signature comes back only if its file was read; otherwise the new file
            // starts with this commit's signature alone.
            EXPECT_EQ(read_bytes(seen_file(dir)).contains(sig_of('a').toUtf8()), broken != 0)
                << where;
        }
    }
}

TEST(StateFiles, NestingUpTo64LevelsIsReadAndDeeperIsDamage) {
    // With 64, the top array and 63 inside it just fit; with 65 the limit is passed by one.
    for (const int levels : {64, 65}) {
        const QString dir = cwtest::new_temp_dir("nesting");
        // The top array is the first level.
        const QByteArray text =
            "[\"s\", " + QByteArray(levels - 1, '[') + QByteArray(levels - 1, ']') + "]";
        cwtest::write_file(seen_file(dir), text);
        auto m = history(dir);
        // Too deep means that nothing is used, not even the "s" in front of the nesting. At 64
        // levels the nested array beside "s" does not make the file damaged.
        EXPECT_EQ(m->seen_compositions.contains("s"), levels == 64) << levels;
        EXPECT_EQ(QFileInfo::exists(seen_file(dir)), levels == 64) << levels;
    }
}

TEST(StateJson, ReadsMembersInOrderInOnePassAndStopsWhenAsked) {
    // What nlohmann's reader gives, but a name written twice keeps its last
    // value in its first place only in the readers; the parse keeps both.
    const QByteArray text = R"({"b": [1, {"x": null}], "a": "s", "b": 2.5})";
    // An empty stop function is allowed and means that the parse runs to its end.
    const auto parsed = parse_state_json(text, {});
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(parsed->is_object());
    // Collected by iterating, since a lookup by name could not show that "b" is there twice.
    std::vector<std::string> keys;
    for (auto it = parsed->begin(); it != parsed->end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(parsed->begin().value().dump(), R"([1,{"x":null}])");
    EXPECT_FALSE(parse_state_json("{\"a\": ", {}));
    // Anything after the first complete value makes the whole text invalid.
    EXPECT_FALSE(parse_state_json("[1] 2", {}));

    // Written member by member, the text is the same as the value's own.
    StateMembers members;
    ordered_json whole = ordered_json::object();
    for (const char* key : {"z", "0:ab", "é\"q"}) {
        members.emplace_back(key, ordered_json::array({"s1", "s2"}));
        whole[key] = ordered_json::array({"s1", "s2"});
    }
    for (const Platform p : {Platform::Posix, Platform::Windows})
        EXPECT_EQ(state_json_members_text(members, p), state_json_text(whole, p));
    EXPECT_EQ(state_json_members_text({}, Platform::Posix), "{}");

    // A stop request ends a long read.
    QByteArray big = "[";
    for (int i = 0; i < 100000; ++i)
        big += i ? ",\"x\"" : "\"x\"";
    big += "]";
    bool stopped = false;
    // A stop and bad JSON both give no result; only `stopped` tells them apart.
    EXPECT_FALSE(parse_state_json(
        big, [] { return true; }, &stopped));
    EXPECT_TRUE(stopped);
    // `stopped` is still true from the call before, so this also checks that a finished parse sets
    // it back.
    EXPECT_TRUE(parse_state_json(
        big, [] { return false; }, &stopped));
    EXPECT_FALSE(stopped);
}

TEST(StateFiles, ANameWrittenTwiceKeepsItsLastValueAndTooLargeIsDamage) {
    const QString dir = cwtest::new_temp_dir("twice");
    // "0:u" stays in its first place but takes the value written last, so the index has two
    // entries and begins with "0:u" holding "c".
    cwtest::write_file(pos_file(dir), R"({"0:u": ["a"], "1:v": ["b"], "0:u": ["c"]})");
    cwtest::write_file(
        folder_file(dir),
        R"({"/g": {"order": ["u"], "idx": 0}, "/g": {"order": ["u", "w"], "idx": 1}})");
    auto m = history(dir);
    ASSERT_EQ(m->pos_index.size(), 2u);
    EXPECT_EQ(*m->pos_index.find("0:u"), QStringList{"c"});
    EXPECT_EQ(m->pos_index.begin()->first, "0:u");
    ASSERT_EQ(m->folder_state.size(), 1u);
    EXPECT_EQ(m->folder_state[0].second, (PoolState{{"u", "w"}, 1}));

    // Past the size limit a file is not read at all; it is kept aside.
    const QString big = cwtest::new_temp_dir("big");
    {
        QFile f(seen_file(big));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte over the limit. The length is set without writing any content, and the reason
        // in the log must be the size and not the syntax.
        ASSERT_TRUE(f.resize(kStateFileMaxBytes + 1));
    }
    // Declared before the manager, whose log function refers to it, so that it is destroyed after
    // it.
    QStringList log;
    auto b = history(big, [&](const QString& l) { log << l; });
    EXPECT_TRUE(b->seen_compositions.isEmpty());
    EXPECT_EQ(log.filter("[警告] 去重状态文件已损坏").size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter("太大").size(), 1);
    EXPECT_FALSE(QFileInfo::exists(seen_file(big)));
}

TEST(StateFiles, ASetAsideNameInUseGetsANumber) {
    const QString dir = cwtest::new_temp_dir("clash");
    // Not valid JSON, so loading has to set the file aside.
    cwtest::write_file(seen_file(dir), "{{");
    // The names for this second and the next two are taken, so whenever the
    // rename happens its first choice is in use.
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = 0; s < 3; ++s) {
        const QString taken =
            seen_file(dir) + ".damaged-" + now.addSecs(s).toString("yyyyMMdd-HHmmss");
        cwtest::write_file(taken, "older");
    }
    auto m = history(dir);
    // The first free number is 2; the name without a number counts as the first.
    const QStringList numbered = QDir(dir).entryList({"*.damaged-*_2"}, QDir::Files);
    ASSERT_EQ(numbered.size(), 1);
    EXPECT_EQ(QDir(dir).entryList({"*.damaged-*"}, QDir::Files).size(), 4);
    for (const QString& name : QDir(dir).entryList({"*.damaged-*"}, QDir::Files)) {
        // The three older files keep their content: a rename must never replace a file set aside
        // earlier.
        EXPECT_EQ(read_bytes(join_path(dir, name)), name == numbered[0] ? "{{" : "older");
    }
}

TEST(StateFiles, LoadsWhatItCanConvertFromHandEditedFiles) {
    const QString dir = cwtest::new_temp_dir("edited");
    // Entries that are not strings are turned into text, so 5 becomes "5" and null becomes "null";
    // the repeated "s1" counts once.
    cwtest::write_file(seen_file(dir), R"(["s1", 5, "s1", null])");
    // Empty kinds of value, such as null, false, 0 or {}, give an empty list. A lone string
    // becomes a list of one, numbers in a list become text, and repeats are dropped.
    cwtest::write_file(pos_file(dir), R"({
        "0:a": null, "0:b": false, "0:c": 0, "0:d": "", "0:e": [], "0:f": {}, "0:g": 0.0,
        "1:a": ["s1", "s2", "s1"], "1:b": "s3", "1:c": [7]})");
    // Text for `idx` may have blanks around the number, and fractions are cut towards zero: 2.7
    // gives 2 and -2.7 gives -2. Booleans give 1 or 0, and null or a missing `idx` gives 0.
    cwtest::write_file(folder_file(dir), R"({
        "/p/str": {"order": ["u"], "idx": "12"},
        "/p/spaced": {"order": ["u"], "idx": " -3 "},
        "/p/frac": {"order": ["u"], "idx": 2.7},
        "/p/negfrac": {"order": ["u"], "idx": -2.7},
        "/p/true": {"order": ["u"], "idx": true},
        "/p/false": {"order": ["u"], "idx": false},
        "/p/nullidx": {"order": ["u"], "idx": null},
        "/p/noidx": {"order": ["u", 1]},
        "/p/nullorder": {"order": null, "idx": 4},
        "/p/noorder": {},
        "/p/dup": {"order": ["a"], "idx": 1},
        "/p/dup": {"order": ["b"], "idx": 2}})");
    auto m = history(dir);

    EXPECT_EQ(m->seen_compositions, (QSet<QString>{"s1", "5", "null"}));
    std::vector<std::pair<QString, QStringList>> pos(m->pos_index.begin(), m->pos_index.end());
    const std::vector<std::pair<QString, QStringList>> want_pos{
        {"0:a", {}}, {"0:b", {}}, {"0:c", {}},           {"0:d", {}},     {"0:e", {}},
        {"0:f", {}}, {"0:g", {}}, {"1:a", {"s1", "s2"}}, {"1:b", {"s3"}}, {"1:c", {"7"}}};
    EXPECT_EQ(pos, want_pos);

    // Loading does not bring `idx` into range: -3 stays, and 4 stays over an empty order. That
    // happens only when a pool is matched with the clips of a group, and this manager has none.
    const FolderState want_folders{
        {"/p/str", {{"u"}, 12}},     {"/p/spaced", {{"u"}, -3}},    {"/p/frac", {{"u"}, 2}},
        {"/p/negfrac", {{"u"}, -2}}, {"/p/true", {{"u"}, 1}},       {"/p/false", {{"u"}, 0}},
        {"/p/nullidx", {{"u"}, 0}},  {"/p/noidx", {{"u", "1"}, 0}}, {"/p/nullorder", {{}, 4}},
        {"/p/noorder", {{}, 0}},     {"/p/dup", {{"b"}, 2}},
    };
    EXPECT_EQ(m->folder_state, want_folders);
}

TEST(StateFiles, WrongTypesAreDamageAndEverythingElseIsKept) {
    // A value of the wrong kind anywhere makes its file damaged: the file is
    // kept under its damaged name, the entries around the bad one stay in
    // use (and are written back at the next commit), and repetition control
    // goes on.
    const QByteArray good_pos = "\"1:u2\": [\"" + sig_of('b').toUtf8() + "\"]";
    const QByteArray good_pool = R"("/g": {"order": ["u1", "u2"], "idx": 1})";
    // The line lies between empty and filled values: 0, false and {} pass as an empty list, but 7,
    // true and {"s": 1} are damage. Likewise " -3 " is a usable `idx`, while "abc" and "1.5" are
    // not.
    const struct {
        const char* name;
        QByteArray pos;
        QByteArray folders;
        int damaged;  // 1: pos_index.json, 2: folder_state.json
    } cases[] = {
        {"position list number", "{\"0:deadbeef\": 7, " + good_pos + "}", "{" + good_pool + "}", 1},
        {"position list true", "{\"0:a\": true, " + good_pos + "}", "{" + good_pool + "}", 1},
        {"position list object", "{\"0:a\": {\"s\": 1}, " + good_pos + "}", "{" + good_pool + "}",
         1},
        {"pool not an object", "{" + good_pos + "}", "{\"/h\": [\"u\"], " + good_pool + "}", 2},
        {"order not a list", "{" + good_pos + "}",
         "{\"/h\": {\"order\": \"u1\"}, " + good_pool + "}", 2},
        {"order an object", "{" + good_pos + "}",
         "{\"/h\": {\"order\": {\"u\": 1}}, " + good_pool + "}", 2},
        {"idx text", "{" + good_pos + "}",
         "{\"/h\": {\"order\": [], \"idx\": \"abc\"}, " + good_pool + "}", 2},
        {"idx fraction text", "{" + good_pos + "}",
         "{\"/h\": {\"order\": [\"u\"], \"idx\": \"1.5\"}, " + good_pool + "}", 2},
        {"idx list", "{" + good_pos + "}",
         "{\"/h\": {\"order\": [\"u\"], \"idx\": [1]}, " + good_pool + "}", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = cwtest::new_temp_dir("wrongtype");
        cwtest::write_file(pos_file(dir), c.pos);
        cwtest::write_file(folder_file(dir), c.folders);
        cwtest::LogCapture log;
        auto m = history(dir, log.fn());
        const QString broken = c.damaged == 1 ? pos_file(dir) : folder_file(dir);
        const QStringList aside = QDir(dir).entryList({"*.damaged-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        // The whole original goes into the set-aside copy, including the entries that stay in use.
        EXPECT_EQ(read_bytes(join_path(dir, aside[0])), c.damaged == 1 ? c.pos : c.folders);
        ASSERT_EQ(log.starting_with("[警告]").size(), 1);
        // Only the start is compared, since the reason that follows the bracket differs from case
        // to case.
        EXPECT_TRUE(log.starting_with("[警告]")[0].startsWith(
            QStringLiteral("[警告] 去重状态文件已损坏：%1（").arg(broken)));
        // The good entries of both files are in use.
        ASSERT_TRUE(m->pos_index.find("1:u2"));
        EXPECT_EQ(*m->pos_index.find("1:u2"), QStringList{sig_of('b')});
        // A pool with one bad part is dropped whole: "/h" is gone even where only its `idx` was
        // wrong.
        EXPECT_EQ(m->folder_state, (FolderState{{"/g", {{"u1", "u2"}, 1}}}));
        // The next commit writes clean files with what was kept.
        m->commit(sig_of('c'), {"u1", "u2"});
        auto again = history(dir);
        // u2 stands at position 1 in the new commit too, so its signature is added behind the one
        // that was kept.
        EXPECT_EQ(*again->pos_index.find("1:u2"), (QStringList{sig_of('b'), sig_of('c')}));
        EXPECT_TRUE(again->seen_compositions.contains(sig_of('c')));
        // Still one: the rewritten files were loaded without new damage.
        EXPECT_EQ(QDir(dir).entryList({"*.damaged-*"}, QDir::Files).size(), 1);
    }
}

TEST(StateFiles, StateFolderIsCreatedOrConstructionFails) {
    const QString base = cwtest::new_temp_dir("mk");
    // Three levels are missing, so the whole chain has to be made.
    const QString deep = base + "/a/b/c";
    DedupeManager ok({}, {}, "none", false, 0, true, deep);
    EXPECT_TRUE(QFileInfo(deep).isDir());
    // An existing folder is fine.
    DedupeManager again({}, {}, "none", false, 0, true, deep);

    cwtest::write_file(base + "/file", "x");
    // Neither can become a folder, whatever the user's rights: the first name is taken by a file
    // and the second lies below that file.
    for (const QString& dir : {base + "/file", base + "/file/sub"}) {
        try {
            DedupeManager bad({}, {}, "none", false, 0, true, dir);
            // Reached only if the constructor did not throw.
            ADD_FAILURE() << "no error for " << dir.toStdString();
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(dir)) << e.what();
        }
    }
    // Blanks are trimmed to nothing, which counts as no folder at all, and cross-run history
    // cannot do without one.
    EXPECT_THROW(DedupeManager({}, {}, "none", false, 0, true, QStringLiteral("  ")),
                 std::runtime_error);
    EXPECT_THROW(DedupeManager({}, {}, "none", false, 0, true, std::nullopt), std::runtime_error);
}

TEST(StateFiles, AFileThatCannotBeWrittenDoesNotStopTheOthers) {
    const QString dir = cwtest::new_temp_dir("blocked");
    // A folder where the position index should go makes that one write fail,
    // whatever the user's rights.
    QDir().mkpath(pos_file(dir));
    cwtest::LogCapture log;
    auto m = history(dir, log.fn());
    // Two commits, so the same failure comes up twice and must still give a single warning. That
    // count includes loading, so reading the blocked name must not warn either.
    m->commit(sig_of('e'), {"u"});
    m->commit(sig_of('f'), {"u"});
    const QStringList warnings = log.starting_with("[警告]");
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("[警告] 去重历史无法写入 " + pos_file(dir) + "："))
        << warnings[0].toStdString();
    EXPECT_TRUE(QFileInfo(pos_file(dir)).isDir());
    EXPECT_TRUE(read_bytes(seen_file(dir)).contains(sig_of('f').toUtf8()));
    EXPECT_EQ(read_bytes(folder_file(dir)), "{}");
    // "x" shares no position with an earlier output, so only the signature in memory can make this
    // a repeat.
    EXPECT_TRUE(m->is_duplicate(sig_of('e'), {"x"}));
    // Both commits put "u" at position 0, so they share the entry "0:u", kept in memory although
    // its file could not be written.
    EXPECT_EQ(m->pos_index.size(), 1u);
}

TEST(StateFiles, AnUnwritableStateFolderIsReportedOncePerRun) {
    enum Block { ReplacedByAFile, ReadOnly };
    for (const Block block : {ReplacedByAFile, ReadOnly}) {
        // The manager makes this subfolder itself, so the test can remove or lock it without
        // touching the temporary folder around it.
        const QString dir = cwtest::new_temp_dir("unwritable") + "/state";
        cwtest::LogCapture log;
        auto m = history(dir, log.fn());
        if (block == ReplacedByAFile) {
            // The folder is gone and a file holds its name: nothing can be
            // written under it, whatever the user's rights.
            ASSERT_TRUE(QDir(dir).removeRecursively());
            cwtest::write_file(dir, "x");
        } else {
            // Without the write permission no file can be created or renamed in the folder, though
            // it can still be entered and read.
            ASSERT_TRUE(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            QFile probe(join_path(dir, "probe"));
            // Some users, root among them, are not bound by the permission bits. The case proves
            // nothing then, so the rights are given back and the test is skipped.
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                QFile::setPermissions(
                    dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                GTEST_SKIP() << "this user can write into a read-only folder";
            }
        }
        for (const char c : {'1', '2', '3'})
            m->commit(sig_of(c), {"u"});
        const QStringList warnings = log.starting_with("[警告]");
        // Three commits with three files each fail, and the one warning names the file that is
        // written first.
        ASSERT_EQ(warnings.size(), 1) << block;
        EXPECT_TRUE(warnings[0].startsWith("[警告] 去重历史无法写入 " + seen_file(dir) + "："))
            << warnings[0].toStdString();
        // The history in memory goes on working within this run.
        EXPECT_TRUE(m->is_duplicate(sig_of('1'), {"x"}));
        // The rights are given back so that the temporary folder can be removed later.
        if (block == ReadOnly)
            QFile::setPermissions(
                dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

TEST(StateFiles, AWriteThatFailsPartWayLeavesThePreviousFile) {
    const QString dir = cwtest::new_temp_dir("partial");
    auto m = history(dir);
    m->commit(sig_of('1'), {"u1", "u2"});
    const QByteArray old_pos = read_bytes(pos_file(dir));
    const QByteArray old_seen = read_bytes(seen_file(dir));

    // Enough positions that the new position index is far larger than the
    // file size limit set below, while the other two files stay small.
    QStringList many;
    // Each position needs a key with a 16-digit UID and a 40-digit signature, at least 56 bytes,
    // so 400 of them take over 22,000 bytes against a limit of 4096.
    for (int i = 0; i < 400; ++i)
        many << QStringLiteral("u%1").arg(i, 16, 10, QLatin1Char('0'));
    const qint64 limit = 4096;
    // If the old file were over the limit as well, the test would not show that size is what stops
    // the new one.
    ASSERT_LT(old_pos.size(), limit);

    {
        // A write past the limit fails with EFBIG instead of ending the test.
        const cwtest::SignalGuard ignore_xfsz(SIGXFSZ, SIG_IGN);
        cwtest::RlimitGuard file_size(RLIMIT_FSIZE);
        // Only the soft limit is lowered, since a process without special rights can raise that
        // one again up to the hard limit.
        ASSERT_TRUE(file_size.set_soft(rlim_t(limit)));
        m->commit(sig_of('2'), many);
    }

    // The old content is complete and not cut off at the limit, so a new file takes its place only
    // once it is fully written.
    EXPECT_EQ(read_bytes(pos_file(dir)), old_pos);
    // The failure of one file does not keep the small signature file from being replaced.
    EXPECT_NE(read_bytes(seen_file(dir)), old_seen);
    EXPECT_TRUE(read_bytes(seen_file(dir)).contains(sig_of('2').toUtf8()));
    // No temporary file is left beside the state files.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);

    // The next commit that fits writes the whole history again.
    m->commit(sig_of('3'), {"u1"});
    // The last of the 400 UIDs comes from the commit whose write failed, so the index in memory
    // had kept it.
    EXPECT_TRUE(read_bytes(pos_file(dir)).contains(many.last().toUtf8()));
}

TEST(StateFiles, AFullDiskLeavesTheHistoryWholeAndSaysSo) {
    // A state file is small enough to sit in the write buffer until the
    // flush, so that is where a full disk shows. On a small file system of
    // our own where the system lets the test mount one, else with a file
    // size limit below the size of one state file.
    cwtest::TinyFileSystem disk;
    const QString dir = disk.mounted() ? disk.path() : cwtest::new_temp_dir("full");
    cwtest::LogCapture log;
    auto m = history(dir, log.fn());
    // Written while there is still room, to have good files that the failing commits could spoil.
    m->commit(sig_of('1'), {"u1", "u2"});
    const QByteArray before[] = {read_bytes(seen_file(dir)), read_bytes(pos_file(dir)),
                                 read_bytes(folder_file(dir))};
    // Must start out false, or the check after the failures would prove nothing.
    ASSERT_FALSE(m->history_write_failed());
    {
        const cwtest::SignalGuard ignore_xfsz(SIGXFSZ, SIG_IGN);
        cwtest::RlimitGuard file_size(RLIMIT_FSIZE);
        if (disk.mounted())
            disk.fill();
        else
            ASSERT_TRUE(file_size.set_soft(rlim_t(16)));
        m->commit(sig_of('2'), {"u3", "u4"});
        m->commit(sig_of('3'), {"u5", "u6"});
    }
    EXPECT_EQ(read_bytes(seen_file(dir)), before[0]);
    EXPECT_EQ(read_bytes(pos_file(dir)), before[1]);
    EXPECT_EQ(read_bytes(folder_file(dir)), before[2]);
    // Lets the caller learn of the loss without reading the log.
    EXPECT_TRUE(m->history_write_failed());
    // One line, however many commits failed.
    const QStringList warnings = log.starting_with("[警告] 去重历史无法写入");
    EXPECT_EQ(warnings.size(), 1) << (disk.mounted() ? "tmpfs" : "file size limit");
    // Nothing half-written is left beside the files.
    QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // "filler" is not a state file, so it is taken out before the rest are counted.
    left.removeAll("filler");
    EXPECT_EQ(left.size(), 3) << left.join(' ').toStdString();
}

TEST(StateFiles, ReadOnlyAccessNeverRenamesMovesOrWrites) {
    // What an estimate uses: damage is named, nothing on disk changes, and a
    // missing state folder is not made.
    const QString dir = cwtest::new_temp_dir("readonly");
    // One intact file, one with a value of the wrong type and one that is not JSON, so both kinds
    // of damage meet read-only access.
    cwtest::write_file(seen_file(dir), "[\"" + sig_of('a').toUtf8() + "\"]");
    cwtest::write_file(pos_file(dir), R"({"0:deadbeef": 7})");
    cwtest::write_file(folder_file(dir), "{{");
    // Taken before loading: an equal list at the end means that nothing was renamed, added or
    // removed.
    const QStringList names = QDir(dir).entryList(QDir::Files);
    cwtest::LogCapture log;
    DedupeManager m({}, {}, QStringLiteral("none"), true, 2, true, dir, log.fn(),
                    HistoryAccess::ReadOnly);
    // The intact file is still loaded and used.
    EXPECT_TRUE(m.is_duplicate(sig_of('a'), {"x"}));
    m.commit(sig_of('b'), {"u1", "u2"});
    // Asked for directly as well, since commit is not the only way to a write.
    m.save_state_files();
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), names);
    EXPECT_EQ(read_bytes(pos_file(dir)), R"({"0:deadbeef": 7})");
    EXPECT_EQ(read_bytes(folder_file(dir)), "{{");
    EXPECT_EQ(log.starting_with("[警告] 去重状态文件已损坏").size(), 2);
    // No copy was set aside, so these lines must end with what the estimate does instead of naming
    // a new file.
    for (const QString& line : log.starting_with("[警告]"))
        EXPECT_TRUE(line.endsWith("预估时按空历史计算。")) << line.toStdString();

    const QString missing = dir + "/not made";
    // With read-only access a missing folder is simply an empty history; the constructor neither
    // creates it nor throws.
    DedupeManager none({}, {}, QStringLiteral("none"), true, 2, true, missing, {},
                       HistoryAccess::ReadOnly);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(StateFiles, AManagerThatMustNotPersistWritesNothing) {
    const QString dir = cwtest::new_temp_dir("estimate");
    {
        // A manager that does persist fills the folder first; the block ends its life before the
        // files are read.
        auto m = history(dir);
        m->commit(sig_of('a'), {"u1", "u2"});
    }
    const QByteArray seen = read_bytes(seen_file(dir));
    const QByteArray pos = read_bytes(pos_file(dir));
    const QByteArray folders = read_bytes(folder_file(dir));

    auto m = history(dir);
    // Switched off after construction, so the stored history has been loaded and still counts.
    m->set_persist(false);
    EXPECT_TRUE(m->is_duplicate(sig_of('a'), {"x"}));
    m->commit(sig_of('b'), {"u3", "u4"});
    m->save_state_files();
    // The commit is known in memory for the rest of the run, though no file changes.
    EXPECT_TRUE(m->is_duplicate(sig_of('b'), {"x"}));
    EXPECT_EQ(read_bytes(seen_file(dir)), seen);
    EXPECT_EQ(read_bytes(pos_file(dir)), pos);
    EXPECT_EQ(read_bytes(folder_file(dir)), folders);

    const QString fresh = cwtest::new_temp_dir("estimate_fresh");
    auto e = history(fresh);
    e->set_persist(false);
    e->commit(sig_of('c'), {"u"});
    // Neither loading from an empty folder nor the commit may leave a file.
    EXPECT_TRUE(QDir(fresh).isEmpty());
}

TEST(StateFiles, PoolsCarryOverToTheNextRun) {
    const QString dir = cwtest::new_temp_dir("carry");
    const QString group = absolute_path(cwtest::new_temp_dir("clips"));
    QStringList uids;
    QHash<QString, QString> paths;
    // The map covers all four clips from the start, so which clip can be picked depends on the UID
    // list given to each run.
    for (int i = 1; i <= 4; ++i) {
        uids << QStringLiteral("%1").arg(i, 16, 10, QLatin1Char('0'));
        paths.insert(uids.last(), join_path(group, QStringLiteral("%1.mp4").arg(i)));
        cwtest::write_file(paths.value(uids.last()), "");
    }

    // A strict pool used up in one run stays used up in the next; a clip added
    // to the folder since is still handed out.
    {
        DedupeManager run1({group}, {{group, uids.mid(0, 3)}}, "strict", true, 0, true, dir);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(run1.next_path(group, paths));
        // commit writes the pools along with the signatures, so `idx` 3 is on disk for the next
        // run.
        run1.commit(sig_of('a'), uids.mid(0, 3));
    }
    {
        DedupeManager run2({group}, {{group, uids.mid(0, 3)}}, "strict", true, 0, true, dir);
        EXPECT_FALSE(run2.next_path(group, paths));
    }
    DedupeManager run3({group}, {{group, uids}}, "strict", true, 0, true, dir);
    // The new UID is put behind the three stored ones and `idx` stays 3, so it is the only clip
    // left to hand out.
    EXPECT_EQ(run3.next_path(group, paths), paths.value(uids[3]));
    EXPECT_FALSE(run3.next_path(group, paths));

    // Pools alone: nothing is committed, so the run saves them itself.
    const QString dir2 = cwtest::new_temp_dir("carry_pools");
    FolderState after_first;
    {
        // With uniqueness and the threshold off and no commit made, the explicit save below is
        // what brings the pools to disk.
        DedupeManager run1({group}, {{group, uids}}, "cycle", false, 0, true, dir2);
        ASSERT_TRUE(run1.next_path(group, paths));
        run1.save_state_files();
        // Copied out because run1 ends with this block.
        after_first = run1.folder_state;
    }
    DedupeManager run2({group}, {{group, uids}}, "cycle", false, 0, true, dir2);
    // The order is equal too: a stored cycle pool goes on where it stopped and is not shuffled
    // again on loading.
    EXPECT_EQ(run2.folder_state, after_first);
    EXPECT_EQ(run2.folder_state[0].second.idx, 1);
}
