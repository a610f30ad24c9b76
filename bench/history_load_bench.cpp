// Times the loading of a cross-run history whose position index holds 1,000
// and 100,000 positions, side by side: through the program's own reader, and
// through nlohmann's ordered_json reader as the state files were read before
// (each member looked for among those before it). Prints CPU time and wall
// time of each and the per-position ratios of the large history to the small
// one: about 1 for a reader whose time grows with the file, about 100 for
// one whose time grows with its square.
#include "cost.h"
#include "dedupe/dedupe_manager.h"
#include "dedupe/state_json.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <functional>

namespace {

using bench::Cost;
using bench::measure;

// A state folder whose position index has `positions` keys, each naming one
// earlier output, as a long-running folder accumulates them.
QString make_history(const QString& root, int positions) {
    const QString dir = root + QStringLiteral("/h%1").arg(positions);
    QDir().mkpath(dir);
    cw::StateMembers pos;
    pos.reserve(std::size_t(positions));
    for (int i = 0; i < positions; ++i) {
        const std::string uid = QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0')).toStdString();
        const std::string sig =
            QStringLiteral("%1").arg(i / 4, 40, 16, QLatin1Char('0')).toStdString();
        pos.emplace_back(std::to_string(i % 4) + ":" + uid, nlohmann::ordered_json::array({sig}));
    }
    QFile f(dir + QStringLiteral("/pos_index.json"));
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(cw::state_json_members_text(pos, cw::host_platform())) < 0)
        std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
    return dir;
}

Cost load_with_program(const QString& dir) {
    return measure([&] {
        cw::DedupeManager m({}, {}, QStringLiteral("none"), false, 2, true, dir, {},
                            cw::HistoryAccess::ReadOnly);
        if (m.pos_index.empty())
            std::fprintf(stderr, "nothing loaded from %s\n", qPrintable(dir));
    });
}

Cost load_with_ordered_json(const QString& dir) {
    QFile f(dir + QStringLiteral("/pos_index.json"));
    if (!f.open(QIODevice::ReadOnly))
        return {0, 0};
    const QByteArray bytes = f.readAll();
    return measure([&] {
        const auto j =
            nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (j.empty())
            std::fprintf(stderr, "nothing parsed\n");
    });
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    const int small = 1000;
    const int large = 100000;
    const QString small_dir = make_history(root.path(), small);
    const QString large_dir = make_history(root.path(), large);

    std::printf("%-34s %10s %10s\n", "history load", "CPU s", "wall s");
    const auto row = [](const char* what, Cost c) {
        std::printf("%-34s %10.4f %10.4f\n", what, c.cpu_s, c.wall_s);
    };
    const auto ratio = [&](const char* what, Cost s, Cost l) {
        const double scale = double(large) / double(small);
        std::printf("%-34s %9.1fx %9.1fx\n", what, l.cpu_s / std::max(s.cpu_s, 1e-9) / scale,
                    l.wall_s / std::max(s.wall_s, 1e-9) / scale);
    };
    const Cost prog_small = load_with_program(small_dir);
    const Cost prog_large = load_with_program(large_dir);
    row("program, 1,000 positions", prog_small);
    row("program, 100,000 positions", prog_large);
    ratio("program, per position 100k/1k", prog_small, prog_large);
    const Cost old_small = load_with_ordered_json(small_dir);
    const Cost old_large = load_with_ordered_json(large_dir);
    row("ordered_json, 1,000 positions", old_small);
    row("ordered_json, 100,000 positions", old_large);
    ratio("ordered_json, per position 100k/1k", old_small, old_large);
    std::printf("%-34s %9.1fx %9.1fx\n", "100k: ordered_json / program",
                old_large.cpu_s / std::max(prog_large.cpu_s, 1e-9),
                old_large.wall_s / std::max(prog_large.wall_s, 1e-9));
    return 0;
}
