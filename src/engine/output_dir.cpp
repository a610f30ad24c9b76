#include "engine/output_dir.h"
#include "base/paths.h"
#include "engine/source_library.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>

namespace cw {

namespace {

// A dangling symlink is still a name that mkpath cannot use, so it counts as
// taken just like a file or a folder.
bool name_taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool name_taken(const QString& path, const NameTakenFn& also_taken) {
    return name_taken(path) || (also_taken && also_taken(path));
}

}  // namespace

QString default_out_dir_for_folders(const QStringList& folders) {
    if (folders.isEmpty())
        return {};
    const QString first = QDir::fromNativeSeparators(absolute_path(folders.front()));
    const QString parent = QFileInfo(first).absolutePath();
    const QString base = QStringLiteral("文件夹合并输出");
    QString candidate = join_path(parent, base);
    for (long long n = 2; name_taken(candidate); ++n)
        candidate = join_path(parent, QStringLiteral("%1_%2").arg(base).arg(n));
    return candidate;
}

QString free_numbered_output_path(const QString& out_dir, long long n, long long& next_number,
                                  const NameTakenFn& also_taken) {
    long long number = std::max(n, next_number);
    QString path;
    for (;; ++number) {
        path = join_path(out_dir,
                         QStringLiteral("output_%1.mp4").arg(number, 3, 10, QLatin1Char('0')));
        if (!name_taken(path, also_taken))
            break;
    }
    next_number = number + 1;
    return path;
}

QString free_named_output_path(const QString& out_dir, const QString& base,
                               const NameTakenFn& also_taken) {
    QString path = join_path(out_dir, base + QStringLiteral(".mp4"));
    for (long long k = 2; name_taken(path, also_taken); ++k)
        path = join_path(out_dir, base + QStringLiteral("_%1.mp4").arg(k));
    return path;
}

namespace {

const QString kSerialToken = QStringLiteral("{序号}");
const QString kDateToken = QStringLiteral("{日期}");
const QString kTimeToken = QStringLiteral("{时间}");
const QString kAudioToken = QStringLiteral("{音频}");
const QString kSchemeToken = QStringLiteral("{方案}");
// Long enough for any sensible name, short enough that a name made of it
// still fits Windows' path limits beside a deep output folder.
constexpr qsizetype kMaxTemplateChars = 120;
// The longest file name most file systems take, in bytes (NAME_MAX).
constexpr qsizetype kMaxNameBytes = 255;

bool forbidden_in_file_name(QChar c) {
    return c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c);
}

// Windows gives these names (with any extension) to devices.
bool reserved_on_windows(const QString& stem) {
    static const QRegularExpression re(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(stem.section(u'.', 0, 0).trimmed()).hasMatch();
}

// A value put into a name: what a file name cannot hold becomes "_".
QString name_safe(QString value) {
    for (QChar& c : value)
        if (forbidden_in_file_name(c))
            c = u'_';
    return value;
}

QString shown_char(QChar c) {
    if (c.unicode() < 0x20)
        return QStringLiteral("\\x") +
               QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
    return QString(c);
}

}  // namespace

QStringList name_template_tokens() {
    return {kSerialToken, kDateToken, kTimeToken, kAudioToken, kSchemeToken};
}

NameTokens name_tokens_at(const QDateTime& start) {
    NameTokens t;
    t.date = start.toString(QStringLiteral("yyyyMMdd"));
    t.time = start.toString(QStringLiteral("HHmmss"));
    return t;
}

std::optional<NameTemplateProblem> name_template_problem(const QString& tpl) {
    const auto problem = [](const QString& message, const QString& english) {
        return std::optional<NameTemplateProblem>(NameTemplateProblem{message, english});
    };
    if (tpl.size() > kMaxTemplateChars)
        return problem(QStringLiteral("文件名模板太长（最多 %1 个字符）。").arg(kMaxTemplateChars),
                       QStringLiteral("is longer than %1 characters").arg(kMaxTemplateChars));
    for (const QChar c : tpl)
        if (forbidden_in_file_name(c))
            return problem(
                QStringLiteral("文件名模板含有文件名不能使用的字符：%1").arg(shown_char(c)),
                QStringLiteral("contains \"%1\", which a file name cannot hold")
                    .arg(shown_char(c)));
    // Braces around a word are a token; a word that is none is a typo the
    // user would otherwise find only in the names.
    static const QRegularExpression token(QStringLiteral("\\{[^{}]*\\}"));
    const QStringList known = name_template_tokens();
    for (auto it = token.globalMatch(tpl); it.hasNext();) {
        const QString t = it.next().captured(0);
        if (!known.contains(t))
            return problem(QStringLiteral("文件名模板中的“%1”不是可用的标记（可用：%2）。")
                               .arg(t, known.join(u' ')),
                           QStringLiteral("holds \"%1\", which is not a token (tokens: %2)")
                               .arg(t, known.join(u' ')));
    }
    // Names that open with a dot are hidden, and the run's temporary names
    // (".partial-…") open with one: an output so named would be swept away
    // as a leftover of a killed run.
    if (tpl.startsWith(u'.'))
        return problem(QStringLiteral("文件名模板不能以句点开头。"),
                       QStringLiteral("starts with a dot"));
    if (tpl.endsWith(u' ') || tpl.endsWith(u'.'))
        return problem(QStringLiteral("文件名模板不能以空格或句点结尾。"),
                       QStringLiteral("ends with a blank or a dot"));
    if (reserved_on_windows(tpl))
        return problem(QStringLiteral("“%1”是 Windows 保留的设备名，不能用作文件名。").arg(tpl),
                       QStringLiteral("is a device name on Windows"));
    // The name it makes with a three-digit number and a date and time, in
    // bytes: a file system counts those, not characters, and refuses the
    // name only when the finished output is moved to it.
    NameTokens sample;
    sample.date = QStringLiteral("20261216");
    sample.time = QStringLiteral("153012");
    const qsizetype bytes =
        (render_name_template(tpl, 1, sample) + QStringLiteral(".mp4")).toUtf8().size();
    if (bytes > kMaxNameBytes)
        return problem(QStringLiteral("文件名模板太长：生成的文件名有 %1 字节（最多 %2 字节，"
                                      "一个汉字占 3 字节）。")
                           .arg(bytes)
                           .arg(kMaxNameBytes),
                       QStringLiteral("makes names of %1 bytes (at most %2; a Chinese character "
                                      "takes 3)")
                           .arg(bytes)
                           .arg(kMaxNameBytes));
    return std::nullopt;
}

QString render_name_template(const QString& tpl, long long number, const NameTokens& tokens) {
    // One pass over the template, so a value that itself holds a token's
    // text ("{序号}" in an audio file's name) is taken as it is.
    static const QRegularExpression token(QStringLiteral("\\{[^{}]*\\}"));
    QString name;
    qsizetype at = 0;
    for (auto it = token.globalMatch(tpl); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        name += name_safe(tpl.mid(at, m.capturedStart() - at));
        at = m.capturedEnd();
        const QString t = m.captured(0);
        if (t == kSerialToken)
            name += QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
        else if (t == kDateToken)
            name += name_safe(tokens.date);
        else if (t == kTimeToken)
            name += name_safe(tokens.time);
        else if (t == kAudioToken)
            name += name_safe(tokens.audio);
        else if (t == kSchemeToken)
            name += name_safe(tokens.scheme);
        else
            name += name_safe(t);
    }
    name += name_safe(tpl.mid(at));
    while (name.endsWith(u' ') || name.endsWith(u'.'))
        name.chop(1);
    // A value that opens the name (an audio file called ".x.mp3") must not
    // make it hidden, nor pass for a temporary name.
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    if (name.trimmed().isEmpty())
        return QStringLiteral("output");
    if (reserved_on_windows(name))
        name += u'_';
    return name;
}

QString free_template_output_path(const QString& out_dir, const QString& tpl,
                                  const NameTokens& tokens, long long n, long long& next_number,
                                  const NameTakenFn& also_taken) {
    if (!tpl.contains(kSerialToken))
        return free_named_output_path(out_dir, render_name_template(tpl, n, tokens), also_taken);
    long long number = std::max(n, next_number);
    QString path;
    for (;; ++number) {
        path =
            join_path(out_dir, render_name_template(tpl, number, tokens) + QStringLiteral(".mp4"));
        if (!name_taken(path, also_taken))
            break;
    }
    next_number = number + 1;
    return path;
}

QString free_batch_folder_name(const QString& out_dir, const QDateTime& start) {
    const QString base = start.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString name = base;
    for (long long k = 2; name_taken(join_path(out_dir, name)); ++k)
        name = base + QStringLiteral("_%1").arg(k);
    return name;
}

bool is_batch_folder_name(const QString& name) {
    static const QRegularExpression batch(QStringLiteral("^[0-9]{8}_[0-9]{6}(_[0-9]+)?$"));
    return batch.match(name).hasMatch();
}

QString kept_or_default_out_dir(const QStringList& folders, const QString& current) {
    if (folders.isEmpty())
        return {};
    const QString kept = current.trimmed();
    if (!kept.isEmpty()) {
        static const QRegularExpression default_name(QStringLiteral("^文件夹合并输出(_[0-9]+)?$"));
        const QString first = QDir::fromNativeSeparators(absolute_path(folders.front()));
        const QFileInfo info(QDir::fromNativeSeparators(absolute_path(kept)));
        if (info.absolutePath() == QFileInfo(first).absolutePath() &&
            default_name.match(info.fileName()).hasMatch())
            return current;
    }
    return default_out_dir_for_folders(folders);
}

std::optional<QString> output_dir_problem(const QString& path) {
    QString shown;
    bool bad = false;
    for (const QChar ch : path) {
        if (ch.category() == QChar::Other_Control) {
            bad = true;
            shown += QStringLiteral("\\x") +
                     QString::number(ch.unicode(), 16).toUpper().rightJustified(2, u'0');
        } else {
            shown += ch;
        }
    }
    if (!bad)
        return std::nullopt;
    return QStringLiteral("输出目录路径含有控制字符：%1").arg(shown);
}

std::optional<QString> path_length_problem(const QString& path, Platform platform,
                                           bool long_paths) {
    const QString native = QDir::fromNativeSeparators(path);
    if (platform == Platform::Windows) {
        for (const QString& part : native.split(u'/', Qt::SkipEmptyParts))
            if (part.size() > kMaxNameBytes)
                return QStringLiteral("文件名太长：%1（%2 个字符，最多 %3 个）")
                    .arg(part)
                    .arg(part.size())
                    .arg(kMaxNameBytes);
        // MAX_PATH is 260 with the terminating zero.
        constexpr qsizetype kMaxPath = 259;
        if (!long_paths && native.size() > kMaxPath)
            return QStringLiteral(
                       "路径太长：%1（%2 个字符，Windows 最多 %3 个；"
                       "可在系统设置中启用长路径，或换一个较短的输出目录）")
                .arg(QDir::toNativeSeparators(native))
                .arg(native.size())
                .arg(kMaxPath);
        return std::nullopt;
    }
    for (const QString& part : native.split(u'/', Qt::SkipEmptyParts))
        if (const qsizetype bytes = part.toUtf8().size(); bytes > kMaxNameBytes)
            return QStringLiteral("文件名太长：%1（%2 字节，最多 %3 字节，一个汉字占 3 字节）")
                .arg(part)
                .arg(bytes)
                .arg(kMaxNameBytes);
    constexpr qsizetype kMaxPathBytes = 4095;
    if (const qsizetype bytes = native.toUtf8().size(); bytes > kMaxPathBytes)
        return QStringLiteral("路径太长：%1（%2 字节，最多 %3 字节）")
            .arg(native)
            .arg(bytes)
            .arg(kMaxPathBytes);
    return std::nullopt;
}

bool windows_long_paths_enabled() {
#ifdef Q_OS_WIN
    const QSettings fs(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\FileSystem"),
        QSettings::NativeFormat);
    return fs.value(QStringLiteral("LongPathsEnabled"), 0).toInt() == 1;
#else
    return false;
#endif
}

std::optional<QString> output_path_problem(const QString& path) {
    static const bool long_paths = windows_long_paths_enabled();
    if (auto problem = path_length_problem(path, host_platform(), long_paths))
        return problem;
    // The output is made under ".partial-{host}-{pid}-{n}.with_audio.mp4"
    // beside its name first; the widest such name must fit the folder too.
    const QString widest_temporary =
        QStringLiteral(".partial-00000000-4294967295-4294967295.with_audio.mp4");
    return path_length_problem(join_path(QFileInfo(path).path(), widest_temporary), host_platform(),
                               long_paths);
}

}  // namespace cw
