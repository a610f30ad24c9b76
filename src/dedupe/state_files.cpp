#include "base/text_forms.h"
#include "dedupe/dedupe_manager.h"
#include "dedupe/state_json.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <climits>
#include <cmath>
#include <stdexcept>

namespace cw {

using nlohmann::ordered_json;

namespace {

// A state file value that cannot be used. Construction fails with it, which
// leaves the files untouched for the user to repair instead of overwriting the
// history at the next commit.
[[noreturn]] void unconvertible(const QString& path, const QString& what,
                                const ordered_json& value) {
    throw std::runtime_error(QStringLiteral("状态文件 %1 中%2无法转换：%3")
                                 .arg(path, what, QString::fromStdString(value.dump()))
                                 .toStdString());
}

// True when brackets outside strings nest deeper than `limit`. Checked before
// parsing, so a hostile file never reaches a recursive walk.
bool nests_deeper_than(const QByteArray& bytes, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// What reading one state file found.
struct StateRead {
    std::optional<ordered_json> value;  // absent: missing or damaged
    bool damaged = false;
};

StateRead read_state_file(const QString& path) {
    const QFileInfo info(path);
    // A folder in the file's place holds no history; the write that would
    // replace it fails and is reported then.
    if (path.isEmpty() || !info.exists() || info.isDir())
        return {};
    QFile file(path);
    // A file that is there but cannot be read is not damage: it is left alone,
    // and construction fails so that no commit overwrites it.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("无法读取状态文件 %1：%2").arg(path, file.errorString()).toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(
            QStringLiteral("无法读取状态文件 %1：%2").arg(path, file.errorString()).toStdString());
    // The JSON reader would skip a byte-order mark, but the program never
    // writes one, so a file that starts with it was not left by this program.
    if (bytes.startsWith("\xEF\xBB\xBF") || nests_deeper_than(bytes, max_state_json_depth))
        return {std::nullopt, true};
    try {
        return {ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size()), false};
    } catch (const nlohmann::json::out_of_range& e) {
        // A number too large for a double. It is kept from being read as
        // damage, which would let the next commit overwrite the whole file.
        throw std::runtime_error(
            QStringLiteral("状态文件 %1 中数值超出范围：%2").arg(path, e.what()).toStdString());
    } catch (const nlohmann::json::exception&) {
        return {std::nullopt, true};
    }
}

// Renames a damaged state file to "{name}.damaged-{yyyyMMdd-HHmmss}" (with
// "_2", "_3", ... when that name is taken) and returns the new path. The next
// commit writes a fresh file, so without this the old history would be gone.
QString set_aside(const QString& path) {
    const QString base = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n < 10000; ++n) {
        const QString target = n == 1 ? base : base + QStringLiteral("_%1").arg(n);
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        // QFile::rename never replaces an existing file.
        QFile file(path);
        if (file.rename(target))
            return target;
        if (!QFileInfo::exists(target))
            throw std::runtime_error(QStringLiteral("状态文件 %1 已损坏，且无法改名保存：%2")
                                         .arg(path, file.errorString())
                                         .toStdString());
    }
    throw std::runtime_error(
        QStringLiteral("状态文件 %1 已损坏，且找不到可用的改名").arg(path).toStdString());
}

// The values that count as "nothing" in a state file.
bool is_falsy(const ordered_json& v) {
    switch (v.type()) {
        case ordered_json::value_t::null:
            return true;
        case ordered_json::value_t::boolean:
            return !v.get<bool>();
        case ordered_json::value_t::number_integer:
        case ordered_json::value_t::number_unsigned:
        case ordered_json::value_t::number_float:
            return v.get<double>() == 0.0;
        case ordered_json::value_t::string:
        case ordered_json::value_t::array:
        case ordered_json::value_t::object:
            return v.empty() || (v.is_string() && v.get_ref<const std::string&>().empty());
        default:
            return false;
    }
}

// A list element as text. Only hand-edited files hold anything but strings;
// their compact JSON form keeps them distinct and matches no real UID.
QString element_text(const ordered_json& v) {
    if (v.is_string())
        return QString::fromStdString(v.get_ref<const std::string&>());
    return QString::fromStdString(v.dump());
}

int saturated_int(double value) {
    if (value >= double(INT_MAX))
        return INT_MAX;
    if (value <= double(INT_MIN))
        return INT_MIN;
    return int(value);
}

std::optional<int> integer_numeral(const QString& text) {
    static const QRegularExpression numeral(QStringLiteral("^[+-]?[0-9]+$"));
    const QString t = text.trimmed();
    if (!numeral.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong n = t.toLongLong(&ok);
    if (!ok)  // more digits than 64 bits hold
        return t.startsWith(u'-') ? INT_MIN : INT_MAX;
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : int(n);
}

int idx_value(const QString& path, const QString& key, const ordered_json& v) {
    if (is_falsy(v))
        return 0;
    switch (v.type()) {
        case ordered_json::value_t::boolean:
            return 1;
        case ordered_json::value_t::number_integer: {
            const auto n = v.get<std::int64_t>();
            return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : int(n);
        }
        case ordered_json::value_t::number_unsigned: {
            const auto n = v.get<std::uint64_t>();
            return n > std::uint64_t(INT_MAX) ? INT_MAX : int(n);
        }
        case ordered_json::value_t::number_float: {
            const double d = v.get<double>();
            if (std::isfinite(d))
                return saturated_int(std::trunc(d));
            break;
        }
        case ordered_json::value_t::string:
            if (auto n = integer_numeral(QString::fromStdString(v.get<std::string>())))
                return *n;
            break;
        default:
            break;
    }
    unconvertible(path, QStringLiteral(" %1 的 idx ").arg(key), v);
}

QStringList signature_list(const QString& path, const QString& key, const ordered_json& v) {
    QStringList out;
    if (is_falsy(v))
        return out;
    if (v.is_string()) {
        // A lone signature where a list of them belongs.
        out.append(element_text(v));
        return out;
    }
    if (!v.is_array())
        unconvertible(path, QStringLiteral(" %1 的值").arg(key), v);
    QSet<QString> seen;
    for (const auto& element : v) {
        // Each earlier output counts once per position in the duplicate test,
        // so a repeated signature from an edited file is kept only once.
        const QString s = element_text(element);
        if (!seen.contains(s)) {
            seen.insert(s);
            out.append(s);
        }
    }
    return out;
}

// Writes one state file; the error text when it fails, else nothing.
std::optional<QString> write_state_file(const QString& path, const QByteArray& bytes) {
    if (path.isEmpty())
        return QStringLiteral("未指定去重状态文件夹");
    // Written beside the target and renamed over it, so a failure part-way
    // leaves the previous history intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        file.commit();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

}  // namespace

std::vector<QString> DedupeManager::_state_paths() const {
    if (state_dir.isEmpty())
        return {QString(), QString(), QString()};
    return {join_path(state_dir, QStringLiteral("seen_compositions.json")),
            join_path(state_dir, QStringLiteral("pos_index.json")),
            join_path(state_dir, QStringLiteral("folder_state.json"))};
}

void DedupeManager::_load_json_states() {
    const std::vector<QString> paths = _state_paths();

    // A file that does not parse, or whose top value is of the wrong kind, is
    // moved aside before anything else happens: the first commit rewrites all
    // three files, and the history in it must survive for the user to recover.
    const auto load = [&](const QString& path, bool want_array) {
        StateRead read = read_state_file(path);
        if (read.value && (want_array ? read.value->is_array() : read.value->is_object()))
            return std::move(*read.value);
        if (read.value || read.damaged) {
            const QString aside = set_aside(path);
            if (log_cb)
                log_cb(QStringLiteral("[警告] 去重状态文件已损坏：%1，已改名保存为 %2，"
                                      "这部分历史从空开始。")
                           .arg(path, aside));
        }
        return want_array ? ordered_json::array() : ordered_json::object();
    };
    const ordered_json seen = load(paths[0], true);
    const ordered_json pos = load(paths[1], false);
    const ordered_json folders = load(paths[2], false);

    seen_compositions.clear();
    if (seen.is_array()) {
        for (const auto& element : seen)
            seen_compositions.insert(element_text(element));
    }

    pos_index.clear();
    if (pos.is_object()) {
        for (auto it = pos.begin(); it != pos.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            pos_index[key] = signature_list(paths[1], key, it.value());
        }
    }

    folder_state.clear();
    if (folders.is_object()) {
        for (auto it = folders.begin(); it != folders.end(); ++it) {
            const ordered_json& entry = it.value();
            if (!entry.is_object())
                continue;
            const QString key = QString::fromStdString(it.key());
            const auto order_it = entry.find("order");
            const auto idx_it = entry.find("idx");
            const ordered_json order = (order_it == entry.end() || is_falsy(*order_it))
                                           ? ordered_json::array()
                                           : *order_it;
            if (!order.is_array())
                continue;
            PoolState pool;
            for (const auto& uid : order)
                pool.order.append(element_text(uid));
            pool.idx = idx_it == entry.end() ? 0 : idx_value(paths[2], key, *idx_it);
            folder_state.emplace_back(key, std::move(pool));
        }
    }
}

void DedupeManager::_save_json_states() {
    if (!cross_run || !persist_)
        return;
    const std::vector<QString> paths = _state_paths();

    QStringList sorted(seen_compositions.begin(), seen_compositions.end());
    sort_by_codepoint(sorted);
    ordered_json seen = ordered_json::array();
    for (const QString& s : sorted)
        seen.push_back(s.toStdString());

    ordered_json pos = ordered_json::object();
    for (const auto& [key, sigs] : pos_index) {
        ordered_json list = ordered_json::array();
        for (const QString& s : sigs)
            list.push_back(s.toStdString());
        pos[key.toStdString()] = std::move(list);
    }

    ordered_json folders = ordered_json::object();
    for (const auto& [key, pool] : folder_state) {
        ordered_json order = ordered_json::array();
        for (const QString& uid : pool.order)
            order.push_back(uid.toStdString());
        ordered_json entry = ordered_json::object();
        entry["order"] = std::move(order);
        entry["idx"] = pool.idx;
        folders[key.toStdString()] = std::move(entry);
    }

    // Each file on its own: one that cannot be written must not keep the
    // others from being saved, and the in-memory history stays complete.
    const QByteArray texts[] = {state_json_text(seen, file_platform),
                                state_json_text(pos, file_platform),
                                state_json_text(folders, file_platform)};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<QString> error = write_state_file(paths[i], texts[i]);
        // Said once per run: a folder that refuses one commit refuses them all,
        // and a line per output would bury the rest of the log.
        if (error && !write_warned_) {
            write_warned_ = true;
            if (log_cb)
                log_cb(QStringLiteral(
                           "[警告] 去重历史无法写入 %1：%2。本次运行的新历史只保留到运行结束。")
                           .arg(paths[i], *error));
        }
    }
}

}  // namespace cw
