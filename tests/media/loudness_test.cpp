// The loudness measure: ffmpeg's ebur128 summary read back, and each file
// measured once through the probe cache.
#include "media/loudness.h"
#include "media/probe_cache.h"
#include "support/fixtures.h"
#include "support/scope_guards.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>

#include <cmath>
#include <limits>

using namespace cw;

namespace {

// A summary as ffmpeg 5.1 prints it with peak=true+sample.
const char* kSummary = R"([Parsed_ebur128_0 @ 0x55b1cf6fb880] Summary:

  Integrated loudness:
    I:         -21.8 LUFS
    Threshold: -31.8 LUFS

  Loudness range:
    LRA:         0.0 LU
    Threshold:   0.0 LUFS
    LRA low:     0.0 LUFS
    LRA high:    0.0 LUFS

  Sample peak:
    Peak:      -20.9 dBFS

  True peak:
    Peak:      -20.7 dBFS
)";

const char* kSilentSummary = R"([Parsed_ebur128_0 @ 0x560222c134c0] Summary:

  Integrated loudness:
    I:         -70.0 LUFS
    Threshold:   0.0 LUFS

  Loudness range:
    LRA:         0.0 LU
    Threshold:   0.0 LUFS
    LRA low:     0.0 LUFS
    LRA high:    0.0 LUFS

  True peak:
    Peak:       -inf dBFS
)";

}  // namespace

TEST(Loudness, SummaryIsReadFromTheFiltersOwnLines) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        QString output;
        std::optional<LoudnessMeasure> expected;
    };
    const QString progress = QStringLiteral(
        "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\n"
        "size=N/A time=00:00:02.00 bitrate=N/A speed= 102x\n");
    const Case cases[] = {
        {"true peak, not the sample peak", progress + kSummary, LoudnessMeasure{-21.8, -20.7}},
        {"silence", kSilentSummary, LoudnessMeasure{-70.0, -inf}},
        // Two filters in one graph print two summaries: the last one counts.
        {"the last summary", QString::fromLatin1(kSilentSummary) + kSummary,
         LoudnessMeasure{-21.8, -20.7}},
        {"no summary (no sound stream)",
         "Stream map '0:a:0' matches no streams.\nTo ignore this, add a trailing '?' to the map.\n",
         std::nullopt},
        {"cut off before the peak", QString::fromLatin1(kSummary).section("True peak:", 0, 0),
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_ebur128_summary(c.output), c.expected) << c.what;
}

TEST(Loudness, AFileIsMeasuredOnceAndKeptInTheProbeCache) {
    const QString cache = cwtest::new_temp_dir("cache");
    const cwtest::EnvGuard env("CLIPWEAVE_CACHE_DIR", cache.toUtf8());
    const bool was = probe_cache_enabled();
    set_probe_cache_enabled(true);
    const QString dir = cwtest::new_temp_dir("loud");
    const QString clip = cwtest::copy_clip(dir + "/a.mp4", {.seconds = 1.5, .sound_db = -8.2});
    const QString silent = cwtest::copy_clip(
        dir + "/s.mp4", {.seconds = 1.5, .sound_db = -std::numeric_limits<double>::infinity()});
    const QString mute = cwtest::copy_clip(dir + "/m.mp4", {.seconds = 1.5, .audio = false});
    for (const QString& f : {clip, silent, mute})
        register_clip_path(f, f);

    const auto measured = measure_loudness("ffmpeg", clip);
    ASSERT_TRUE(measured);
    EXPECT_NEAR(measured->integrated_lufs, -30.0, 0.5);
    EXPECT_LT(measured->true_peak_dbtp, -20.0);
    const auto quiet = measure_loudness("ffmpeg", silent);
    ASSERT_TRUE(quiet);
    EXPECT_LE(quiet->integrated_lufs, -70.0);
    EXPECT_EQ(measure_loudness("ffmpeg", mute), std::nullopt);

    // The kept summary is what a second measure reads: rewritten, it is
    // served as written, so no ffmpeg ran for it.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "loudness_writer");
        db.setDatabaseName(cache + "/probe-cache.sqlite");
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        q.prepare("UPDATE probes_v2 SET reply = ? WHERE kind = 'loudness' AND path = ?");
        q.addBindValue(QString::fromLatin1(kSummary).toUtf8());
        q.addBindValue(clip);
        ASSERT_TRUE(q.exec());
        EXPECT_EQ(q.numRowsAffected(), 1);
        ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM probes_v2 WHERE kind = 'loudness'") && q.next());
        EXPECT_EQ(q.value(0).toInt(), 2);  // a file without sound keeps nothing
        db.close();
    }
    QSqlDatabase::removeDatabase("loudness_writer");
    EXPECT_EQ(measure_loudness("ffmpeg", clip), (LoudnessMeasure{-21.8, -20.7}));
    set_probe_cache_enabled(was);
}
