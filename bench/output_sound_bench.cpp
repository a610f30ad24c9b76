// What an output's sound costs beside its picture: on the same plan of six
// 3 s 720p clips, side by side in one run, the whole single-pass output (the
// sound made first, then the picture's one encode), and the output's sound
// alone, made the way every strategy makes it: from the clips, from the
// clips with even loudness (measured on the encoded sound and corrected),
// and from music that replaces it with even loudness. Prints CPU time (this
// program and every ffmpeg it ran) and wall time of each, and each sound's
// share of the whole output.
//
// Usage: bench_output_sound [ROUNDS]   (PRESET and CRF from the environment,
// medium and 18 by default)
#include "media/loudness.h"
#include "render/output_sound.h"
#include "render/plan_layout.h"
#include "render/single_pass.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#include <sys/resource.h>

namespace {

struct Cost {
    double cpu_s = 0.0;
    double wall_s = 0.0;
};

double cpu_now() {
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    const auto sec = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return sec(self.ru_utime) + sec(self.ru_stime) + sec(children.ru_utime) +
           sec(children.ru_stime);
}

Cost measure(const std::function<bool()>& fn) {
    QElapsedTimer wall;
    const double c0 = cpu_now();
    wall.start();
    if (!fn()) {
        std::fprintf(stderr, "a step failed\n");
        std::exit(1);
    }
    return {cpu_now() - c0, wall.nsecsElapsed() / 1e9};
}

bool ffmpeg(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{"-y", "-hide_banner", "-loglevel", "error"} + args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    QTemporaryDir dir;
    const QString work = dir.path() + QStringLiteral("/work");
    QDir().mkpath(work);
    QDir().mkpath(dir.path() + QStringLiteral("/ascii"));

    cw::Plan plan;
    for (int i = 0; i < 6; ++i) {
        const QString clip = dir.path() + QStringLiteral("/clip_%1.mp4").arg(i);
        if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=3", "-f",
                     "lavfi", "-i",
                     QStringLiteral("sine=frequency=%1:duration=3").arg(300 + 80 * i), "-af",
                     QStringLiteral("volume=%1dB").arg(-12 + 4 * i), "-c:v", "libx264", "-preset",
                     "ultrafast", "-c:a", "aac", "-shortest", clip}))
            return 1;
        plan.push_back({clip, true, std::nullopt});
    }
    const QString music = dir.path() + QStringLiteral("/music.mp3");
    if (!ffmpeg({"-f", "lavfi", "-i",
                 "aevalsrc='0.25*(0.01*sin(2*PI*330*t)+0.9*sin(2*PI*1000*t)*exp(-30*mod(t,0.2)))'"
                 ":s=44100:d=18",
                 "-c:a", "libmp3lame", music}))
        return 1;

    cw::RenderContext ctx;
    ctx.ffmpeg = QStringLiteral("ffmpeg");
    ctx.ffprobe = QStringLiteral("ffprobe");
    ctx.tmp_work = work;
    ctx.tmp_ascii = dir.path() + QStringLiteral("/ascii");
    ctx.preset = qEnvironmentVariable("PRESET", QStringLiteral("medium"));
    ctx.crf = qEnvironmentVariableIntValue("CRF") > 0 ? qEnvironmentVariableIntValue("CRF") : 18;
    cw::RenderContext even = ctx;
    even.limit_true_peak = true;
    even.loudness_target_lufs = -14.0;
    for (const QString& f :
         QStringList{music} + QStringList{plan[0].filepath, plan[1].filepath, plan[2].filepath,
                                          plan[3].filepath, plan[4].filepath, plan[5].filepath}) {
        if (const auto m = cw::measure_loudness(ctx.ffmpeg, f))
            even.gain_db.insert(f, -14.0 - m->integrated_lufs);
    }
    QString reason;
    const auto layout = cw::layout_for_plan(ctx, plan, {1280, 720, 30.0}, false, &reason);
    const auto even_layout = cw::layout_for_plan(even, plan, {1280, 720, 30.0}, false, &reason);
    if (!layout || !even_layout)
        return 1;
    const std::int64_t samples = cw::samples_for_frames(layout->total_frames, 30.0);
    const QString out = dir.path() + QStringLiteral("/out.mp4");
    const QString sound = work + QStringLiteral("/sound.m4a");
    const auto make = [&](const cw::RenderContext& c, const cw::PlanLayout& l, const QString& r) {
        return [&c, &l, r, &samples, &work, &sound] {
            return cw::make_output_sound(c, l, r, samples, work, sound).ok;
        };
    };

    std::printf("%-44s %9s %9s %12s %12s\n", "row", "cpu s", "wall s", "cpu / (a)", "wall / (a)");
    for (int round = 1; round <= rounds; ++round) {
        const Cost whole = measure([&] {
            return cw::single_pass_render(ctx, plan, out, {}, false).outcome ==
                   cw::SinglePassOutcome::done;
        });
        const struct {
            const char* what;
            Cost cost;
        } rows[] = {
            {"(a) whole output, single pass, 18 s 720p", whole},
            {"(b) its sound from the clips", measure(make(ctx, *layout, {}))},
            {"(c) its sound, even loudness", measure(make(even, *even_layout, {}))},
            {"(d) music in its place, even loudness", measure(make(even, *even_layout, music))},
        };
        std::printf("round %d (preset %s, crf %d)\n", round, qPrintable(ctx.preset), ctx.crf);
        for (const auto& r : rows)
            std::printf("%-44s %9.2f %9.2f %12.3f %12.3f\n", r.what, r.cost.cpu_s, r.cost.wall_s,
                        r.cost.cpu_s / whole.cpu_s, r.cost.wall_s / whole.wall_s);
    }
    return 0;
}
