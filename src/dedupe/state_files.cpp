#include "base/json_limits.h"
#include "base/text_forms.h"
#include "base/whole_file.h"
#include "dedupe/dedupe_manager.h"
#include "dedupe/state_json.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <climits>
#include <cmath>
#include <stdexcept>

namespace cw {

using nlohmann::ordered_json;

namespace {

// What reading one state file found.
struct StateRead {
    std::optional<ordered_json> value;  // absent: missing or damaged
    bool damaged = false;
    QString why;  // what is wrong with a damaged file
};

// Thrown when a stop request ends the reading of the state files: the run is
// stopping before its first output, and a history half read must not be
// taken for the whole.
struct StateReadStopped : std::runtime_error {
    StateReadStopped() : std::runtime_error("已停止。") {}
};

StateRead read_state_file(const QString& path, const std::function<bool()>& stopped) {
    const QFileInfo info(path);
    // A folder in the file's place holds no history; the write that would
    // replace it fails and is reported then.
    if (path.isEmpty() || !info.exists() || info.isDir())
        return {};
    // Too large to be a history this program wrote: refused before it is
    // read, as reading it would keep the run busy for minutes.
    if (const auto big = json_size_problem(info.size(), kStateFileMaxBytes))
        return {std::nullopt, true, *big};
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
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return {std::nullopt, true, QStringLiteral("以字节顺序标记开头")};
    if (const auto problem = json_limit_problem(bytes, kStateFileMaxBytes, max_state_json_depth))
        return {std::nullopt, true, *problem};
    bool was_stopped = false;
    // Also a number too large for a double: the file is kept under its
    // damaged name either way.
    std::optional<ordered_json> value = parse_state_json(bytes, stopped, &was_stopped);
    if (was_stopped)
        throw StateReadStopped();
    if (!value)
        return {std::nullopt, true, QStringLiteral("无法解析")};
    return {std::move(value), false, {}};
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

// A pool's idx as the program reads it, or nothing for a value of the wrong
// kind.
std::optional<int> idx_value(const ordered_json& v) {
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
            return integer_numeral(QString::fromStdString(v.get<std::string>()));
        default:
            break;
    }
    return std::nullopt;
}

// A position's signatures, or nothing for a value of the wrong kind.
std::optional<QStringList> signature_list(const ordered_json& v) {
    QStringList out;
    if (is_falsy(v))
        return out;
    if (v.is_string()) {
        // A lone signature where a list of them belongs.
        out.append(element_text(v));
        return out;
    }
    if (!v.is_array())
        return std::nullopt;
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
    // A failure part-way leaves the previous history intact.
    return write_whole_file(path, bytes);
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
    const bool read_only = access_ == HistoryAccess::ReadOnly;

    // A damaged file is moved aside before anything else happens: the first
    // commit rewrites all three files, and the history in it must survive for
    // the user to recover. An estimate only reads, so there it is only named.
    const auto damaged = [&](const QString& path, const QString& what) {
        if (read_only) {
            if (log_cb)
                log_cb(QStringLiteral("[警告] 去重状态文件已损坏：%1（%2），预估时按空历史计算。")
                           .arg(path, what));
            return;
        }
        const QString aside = set_aside(path);
        if (log_cb)
            log_cb(QStringLiteral("[警告] 去重状态文件已损坏：%1（%2），已改名保存为 %3，"
                                  "其中能读出的历史照常使用。")
                       .arg(path, what, aside));
    };
    const std::function<bool()> stopped = [this] { return stop_evt_ && stop_evt_->is_set(); };
    const auto load = [&](const QString& path, bool want_array) {
        StateRead read = read_state_file(path, stopped);
        if (read.value && (want_array ? read.value->is_array() : read.value->is_object()))
            return std::move(*read.value);
        if (read.value)
            damaged(path, QStringLiteral("顶层类型不对"));
        else if (read.damaged)
            damaged(path, read.why);
        return want_array ? ordered_json::array() : ordered_json::object();
    };
    const ordered_json seen = load(paths[0], true);
    const ordered_json pos = load(paths[1], false);
    const ordered_json folders = load(paths[2], false);

    seen_compositions.clear();
    for (const auto& element : seen)
        seen_compositions.insert(element_text(element));

    // Values of the wrong kind are left out and make their file damaged; the
    // entries around them are kept and written back at the next commit.
    pos_index.clear();
    QString pos_problem;
    for (auto it = pos.begin(); it != pos.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (const auto sigs = signature_list(it.value()))
            pos_index[key] = *sigs;
        else if (pos_problem.isEmpty())
            pos_problem = QStringLiteral("%1 的值 %2 不是签名列表")
                              .arg(key, QString::fromStdString(it.value().dump()));
    }
    if (!pos_problem.isEmpty())
        damaged(paths[1], pos_problem);

    folder_state.clear();
    // A name written twice (only an edited file has that) keeps its last
    // value in its first place, as a JSON reader would.
    QHash<QString, std::size_t> pool_at;
    QString folder_problem;
    const auto wrong = [&](const QString& key, const QString& what, const ordered_json& v) {
        if (folder_problem.isEmpty())
            folder_problem =
                QStringLiteral("%1 的%2 %3").arg(key, what, QString::fromStdString(v.dump()));
    };
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        const ordered_json& entry = it.value();
        const QString key = QString::fromStdString(it.key());
        if (!entry.is_object()) {
            wrong(key, QStringLiteral("记录不是对象："), entry);
            continue;
        }
        const auto order_it = entry.find("order");
        const auto idx_it = entry.find("idx");
        const ordered_json order =
            (order_it == entry.end() || is_falsy(*order_it)) ? ordered_json::array() : *order_it;
        if (!order.is_array()) {
            wrong(key, QStringLiteral(" order 不是列表："), order);
            continue;
        }
        const std::optional<int> idx =
            idx_it == entry.end() ? std::optional<int>(0) : idx_value(*idx_it);
        if (!idx) {
            wrong(key, QStringLiteral(" idx 不是整数："), *idx_it);
            continue;
        }
        PoolState pool;
        for (const auto& uid : order)
            pool.order.append(element_text(uid));
        pool.idx = *idx;
        if (const auto at = pool_at.constFind(key); at != pool_at.constEnd()) {
            folder_state[*at].second = std::move(pool);
        } else {
            pool_at.insert(key, folder_state.size());
            folder_state.emplace_back(key, std::move(pool));
        }
    }
    if (!folder_problem.isEmpty())
        damaged(paths[2], folder_problem);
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

    // Members in a list, not inserted into an ordered object one by one:
    // each such insert searches the members before it.
    StateMembers pos;
    pos.reserve(pos_index.size());
    for (const auto& [key, sigs] : pos_index) {
        ordered_json list = ordered_json::array();
        for (const QString& s : sigs)
            list.push_back(s.toStdString());
        pos.emplace_back(key.toStdString(), std::move(list));
    }

    StateMembers folders;
    folders.reserve(folder_state.size());
    for (const auto& [key, pool] : folder_state) {
        ordered_json order = ordered_json::array();
        for (const QString& uid : pool.order)
            order.push_back(uid.toStdString());
        ordered_json entry = ordered_json::object();
        entry["order"] = std::move(order);
        entry["idx"] = pool.idx;
        folders.emplace_back(key.toStdString(), std::move(entry));
    }

    // Each file on its own: one that cannot be written must not keep the
    // others from being saved, and the in-memory history stays complete.
    const QByteArray texts[] = {state_json_text(seen, file_platform),
                                state_json_members_text(pos, file_platform),
                                state_json_members_text(folders, file_platform)};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<QString> error = write_state_file(paths[i], texts[i]);
        if (error)
            write_failed_ = true;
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
