// README's table of clipweave-cli's options against the program's own: every
// run option with its default, and no option the program does not take.
#include "cli/cli_options.h"
#include "engine/options_table.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <map>

namespace {

// The section "The command-line tool" of README.md.
QString cli_section() {
    QFile f(QStringLiteral(CLIPWEAVE_SOURCE_DIR "/README.md"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("\n## The command-line tool\n"));
    if (start < 0)
        return {};
    const qsizetype end = text.indexOf(QStringLiteral("\n## "), start + 1);
    return text.mid(start, end < 0 ? -1 : end - start);
}

// The cells of a table row, "\|" kept inside its cell.
QStringList cells(const QString& line) {
    QStringList out;
    QString cell;
    for (qsizetype i = 1; i < line.size(); ++i) {
        if (line[i] == u'\\' && i + 1 < line.size() && line[i + 1] == u'|') {
            cell += u'|';
            ++i;
        } else if (line[i] == u'|') {
            out << cell.trimmed();
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return out;
}

// The option table's rows: the option a row's first cell names ("--crf")
// and its default cell, backticks dropped.
std::map<QString, QString> readme_rows(const QString& section) {
    std::map<QString, QString> rows;
    static const QRegularExpression first_option(QStringLiteral("^`--([a-z0-9-]+)"));
    bool in_table = false;
    for (const QString& line : section.split(u'\n')) {
        if (line.startsWith(QStringLiteral("| option |"))) {
            in_table = true;
            continue;
        }
        if (!in_table)
            continue;
        if (!line.startsWith(u'|'))
            break;
        const QStringList c = cells(line);
        const auto m = first_option.match(c.value(0));
        if (m.hasMatch())
            rows[m.captured(1)] = QString(c.value(2)).remove(u'`');
    }
    return rows;
}

TEST(Readme, OptionTableMatchesTheProgram) {
    const QString section = cli_section();
    ASSERT_FALSE(section.isEmpty()) << "README.md has no section \"The command-line tool\"";
    const std::map<QString, QString> rows = readme_rows(section);
    ASSERT_FALSE(rows.empty()) << "no \"| option |\" table in the section";

    QStringList taken{QStringLiteral("help"), QStringLiteral("version")};
    for (const cw::CliModeOption& o : cw::cli_mode_options())
        taken << QString::fromLatin1(o.name);
    // Every run option has its row, with the default the program uses.
    for (const cw::OptionRow& row : cw::option_table()) {
        const QString name = QString::fromLatin1(row.cli);
        taken << name;
        SCOPED_TRACE(name.toStdString());
        const auto it = rows.find(name);
        if (it == rows.end()) {
            ADD_FAILURE() << "README has no row for --" << row.cli;
            continue;
        }
        EXPECT_EQ(it->second.toStdString(), cw::default_text(row).toStdString());
    }
    // The README names no option the program does not take.
    static const QRegularExpression any_option(QStringLiteral("(?<![\\w-])--([a-z][a-z0-9-]*)"));
    for (auto it = any_option.globalMatch(section); it.hasNext();) {
        const QString name = it.next().captured(1);
        EXPECT_TRUE(taken.contains(name)) << "README names --" << name.toStdString();
    }
    for (const auto& [name, def] : rows)
        EXPECT_TRUE(taken.contains(name)) << "README's table has --" << name.toStdString();
}

}  // namespace
