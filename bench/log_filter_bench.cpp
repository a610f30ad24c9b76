// Times the log panel's key-steps filter on 100,000 lines of a real run's
// mix (a tagged line, a command echo and ffmpeg's chatter), side by side with
// handing the same lines to the panel unfiltered. Prints CPU time and wall.
#include "cost.h"
#include "ui/log_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>
#include <ctime>
#include <functional>

using bench::Cost;
using bench::measure;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList pattern = {
        QStringLiteral("[任务] 12/300 输出：/videos/output_012.mp4"),
        QStringLiteral("CMD> ffmpeg -hide_banner -y -i part_001.mp4 -c copy out.mp4"),
        QStringLiteral("  Stream #0:0[0x1](und): Video: h264 (High), yuv420p, 1280x720"),
        QStringLiteral("[libx264 @ 0x55d5c1e0a2c0] frame I:1     Avg QP:20.05  size: 12345"),
        QStringLiteral("frame=   90 fps=0.0 q=-1.0 Lsize=  1234kB time=00:00:03.00 speed=9.1x"),
    };
    const int n = 100000;
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << pattern[i % pattern.size()];

    cw::LogPanel panel;
    panel.resize(900, 400);
    panel.show();
    const Cost append = measure([&] {
        for (const QString& l : lines)
            panel.append_line(l);
        panel.flush();
        app.processEvents();
    });
    const Cost on = measure([&] {
        panel.key_only_box()->click();
        app.processEvents();
    });
    const Cost off = measure([&] {
        panel.key_only_box()->click();
        app.processEvents();
    });
    std::printf("%-34s %10s %10s\n", "100000 lines", "cpu s", "wall s");
    std::printf("%-34s %10.3f %10.3f\n", "append, unfiltered (reference)", append.cpu_s,
                append.wall_s);
    std::printf("%-34s %10.3f %10.3f\n", "filter on", on.cpu_s, on.wall_s);
    std::printf("%-34s %10.3f %10.3f\n", "filter off", off.cpu_s, off.wall_s);
    std::printf("%-34s %10.2f %10.2f\n", "ratio filter on / append", on.cpu_s / append.cpu_s,
                on.wall_s / append.wall_s);
    std::printf("%-34s %10.2f %10.2f\n", "ratio filter off / append", off.cpu_s / append.cpu_s,
                off.wall_s / append.wall_s);
    return 0;
}
