// Even loudness in whole runs: every strategy brings a quiet and a loud clip
// to the target inside its own encodes, a silent clip stays silent, and a
// replacing audio file gets its own gain.
#include "engine/folder_assembler.h"
#include "engine/planner.h"
#include "engine/source_library.h"
#include "media/loudness.h"
#include "media/process.h"
#include "support/fixtures.h"
#include "support/run_harness.h"

#include <gtest/gtest.h>

#include <QDir>

#include <limits>

namespace {

// The integrated loudness of `seconds` of the output's sound from `start`.
double loudness_of_span(const QString& file, double start, double seconds) {
    const auto run = cw::capture_run(
        "ffmpeg", {"-hide_banner", "-nostats", "-ss", QString::number(start, 'f', 3), "-t",
                   QString::number(seconds, 'f', 3), "-i", file, "-map", "0:a:0", "-af",
                   "ebur128=peak=true", "-f", "null", "-"});
    EXPECT_TRUE(run && run->exit_code == 0);
    const auto m = run ? cw::parse_ebur128_summary(QString::fromUtf8(run->err)) : std::nullopt;
    EXPECT_TRUE(m) << file.toStdString();
    return m ? m->integrated_lufs : 0.0;
}

// Three folders of one clip each, planned in order: about -30 LUFS, about
// -10 LUFS (the plain tone is about -21.8) and silence.
struct LoudLibrary {
    QString root = cwtest::new_temp_dir("loudrun");
    QStringList folders;
    QString out = root + "/out";
    LoudLibrary() {
        const double levels[] = {-8.2, 11.8, -std::numeric_limits<double>::infinity()};
        for (int g = 0; g < 3; ++g) {
            folders << root + QStringLiteral("/G%1").arg(g);
            QDir().mkpath(folders.back());
            cwtest::copy_clip(folders.back() + "/c.mp4", {.seconds = 2, .sound_db = levels[g]});
        }
    }
};

cw::Options loud_options(const char* strategy) {
    cw::Options opt = cw::default_options();
    opt.preset = QStringLiteral("ultrafast");
    opt.mode = QStringLiteral("seq");
    opt.strategy = QString::fromLatin1(strategy);
    opt.loudness_lufs = -14.0;
    return opt;
}

}  // namespace

TEST(LoudnessRun, EveryStrategyBringsEachClipToTheTargetAndLeavesSilenceSilent) {
    const LoudLibrary lib;
    struct Case {
        const char* strategy;
        bool crossfade;
    };
    for (const Case c : {Case{"fast_concat", false}, Case{"transcode_concat", false},
                         Case{"transcode_concat", true}, Case{"single_pass", false}}) {
        SCOPED_TRACE(std::string(c.strategy) + (c.crossfade ? " crossfaded" : ""));
        cw::Options opt = loud_options(c.strategy);
        opt.enable_xfade = c.crossfade;
        const QString out = lib.out + QStringLiteral("/%1%2").arg(c.strategy).arg(c.crossfade);
        cwtest::LogCapture log;
        cw::FolderAssembler fa(lib.folders, out, opt, log.fn(), std::make_shared<cw::StopEvent>());
        fa.build_all();
        ASSERT_EQ(fa.counts().made, 1) << log.lines().join(u'\n').toStdString();
        const QStringList lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
            return l.startsWith("[开始] ") && l.endsWith(" | 响度统一: -14 LUFS");
        }));
        EXPECT_TRUE(lines.contains("[响度] c.mp4：静音，保持不变"));
        const QString file = out + "/output_001.mp4";
        // Each clip's middle, clear of any crossfade.
        const double step = 2.0 - (c.crossfade ? opt.xfade_sec : 0.0);
        EXPECT_NEAR(loudness_of_span(file, 0.4, 1.2), -14.0, 1.0);
        EXPECT_NEAR(loudness_of_span(file, step + 0.4, 1.2), -14.0, 1.0);
        EXPECT_LT(cwtest::mean_volume_db(file, 2 * step + 0.4, 1.2), -80.0);
    }
}

TEST(LoudnessRun, ReplacingAudioGetsItsOwnGainAndMeasuresAreLoggedOnce) {
    const LoudLibrary lib;
    const QString audio = cwtest::make_audio(lib.root + "/music.m4a", 8.0);
    cw::Options opt = loud_options("transcode_concat");
    opt.audio_path = audio;
    opt.output_count = 2;
    cwtest::LogCapture log;
    cw::FolderAssembler fa(lib.folders, lib.out, opt, log.fn(), std::make_shared<cw::StopEvent>());
    fa.build_all();
    ASSERT_EQ(fa.counts().made, 2) << log.lines().join(u'\n').toStdString();
    EXPECT_NEAR(loudness_of_span(lib.out + "/output_001.mp4", 0.4, 5.0), -14.0, 1.0);
    // Three clips and the audio file, each measured for the first output only.
    const QStringList lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const QString& l) { return l.startsWith("[响度] "); }),
              4)
        << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.filter("[响度] music.m4a：").size(), 1);
}
