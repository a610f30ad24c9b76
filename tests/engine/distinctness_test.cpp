// How alike outputs look: fingerprints of real files, what the manifest keeps
// of them, the audit's pairs, and a run that logs each output's nearest
// earlier output and makes an output too alike one again.
#include "engine/distinctness.h"
#include "engine/fingerprint.h"
#include "engine/folder_assembler.h"
#include "engine/planner.h"
#include "engine/similarity_audit.h"
#include "engine/source_library.h"
#include "media/frame_samples.h"
#include "media/probes.h"
#include "media/process.h"
#include "support/fixtures.h"
#include "support/run_harness.h"

#include <gtest/gtest.h>

#include <QDir>

using cwtest::ClipLibrary;

namespace {

cw::Fingerprint fingerprint_of_file(const QString& file) {
    const double seconds = cw::probe_stream_durations("ffprobe", file).video_duration;
    const auto raw = cw::sample_frames_of_file("ffmpeg", file, seconds);
    EXPECT_TRUE(raw) << file.toStdString();
    return raw ? cw::fingerprint_of_samples(*raw) : cw::Fingerprint{};
}

// `first` followed by `second`, re-encoded as one file.
QString joined(const QString& first, const QString& second, const QString& out) {
    const auto run =
        cw::capture_run("ffmpeg", {"-y", "-loglevel", "error", "-i", first, "-i", second,
                                   "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v]", "-map",
                                   "[v]", "-c:v", "libx264", "-preset", "ultrafast", out});
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err.toStdString() : "not started");
    return out;
}

cw::Options quick() {
    cw::Options opt = cw::default_options();
    opt.preset = QStringLiteral("ultrafast");
    opt.mode = QStringLiteral("seq");
    return opt;
}

}  // namespace

TEST(Distinctness, SimilarityOfRealOutputs) {
    const QString dir = cwtest::new_temp_dir("look");
    const QString bars = cwtest::copy_clip(dir + "/bars.mp4",
                                           {.seconds = 2, .audio = false, .picture = "smptebars"});
    const QString pattern = cwtest::copy_clip(dir + "/pattern.mp4", {.seconds = 2, .audio = false});
    const QString fractal = cwtest::copy_clip(dir + "/fractal.mp4",
                                              {.seconds = 2, .audio = false, .picture = "testsrc"});
    const QString rings = cwtest::copy_clip(
        dir + "/rings.mp4", {.seconds = 2, .audio = false, .picture = "rgbtestsrc"});
    // Re-encoded at another quality, the same pictures still score 1.
    const auto reencode =
        cw::capture_run("ffmpeg", {"-y", "-loglevel", "error", "-i", pattern, "-c:v", "libx264",
                                   "-crf", "35", dir + "/pattern_lowq.mp4"});
    ASSERT_TRUE(reencode && reencode->exit_code == 0);

    const cw::Fingerprint a = fingerprint_of_file(joined(pattern, bars, dir + "/a.mp4"));
    const cw::Fingerprint b = fingerprint_of_file(joined(fractal, rings, dir + "/b.mp4"));
    const cw::Fingerprint shared = fingerprint_of_file(joined(pattern, fractal, dir + "/c.mp4"));
    ASSERT_EQ(a.frames.size(), std::size_t(cw::kSampleFrames));
    EXPECT_EQ(cw::similarity(a, a), 1.0);
    EXPECT_EQ(cw::similarity(fingerprint_of_file(pattern),
                             fingerprint_of_file(dir + "/pattern_lowq.mp4")),
              1.0);
    // Disjoint clips of different content.
    EXPECT_LT(cw::similarity(a, b), 0.15);
    // One clip of two shared: about half the frames of each.
    const double s = cw::similarity(a, shared);
    EXPECT_GT(s, 0.3);
    EXPECT_LT(s, 0.7);
    EXPECT_DOUBLE_EQ(cw::similarity(a, shared), cw::similarity(shared, a));
}

TEST(Distinctness, HashesMatchWithinASmallDistanceAndTravelThroughTheManifest) {
    const cw::Fingerprint four{{0x0, 0xFFFF, 0xFF00FF00, 0x123456789ABCDEF0}};
    struct Case {
        const char* what;
        cw::Fingerprint other;
        double expected;
    };
    const Case cases[] = {
        {"the same frames in another order", {{0x123456789ABCDEF0, 0xFFFF, 0xFF00FF00, 0x0}}, 1.0},
        // 10 bits differ: still the same picture; 11 bits: another.
        {"within the distance",
         {{0x3FF0000000000000, 0xFFFF, 0xFF00FF00, 0x123456789ABCDEF0}},
         1.0},
        {"one frame just beyond it",
         {{0x7FF0000000000000, 0xFFFF, 0xFF00FF00, 0x123456789ABCDEF0}},
         0.75},
        {"nothing alike", {{0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFF0000}}, 0.0},
        {"no frames", {}, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(cw::similarity(four, c.other), c.expected) << c.what;
    // A frame shared by one side of three and one of one: 2 of 4 frames.
    EXPECT_DOUBLE_EQ(cw::similarity({{0x0, ~0ull, 0xFFFF0000FFFF0000}}, {{0x0}}), 0.5);

    // The manifest's fields read back; damaged ones are no fingerprint.
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();
    cw::put_distinctness(extra, four, cw::NearestOutput{"output_007.mp4", 0.3125}, true);
    EXPECT_EQ(extra["fingerprint"][1], "000000000000ffff");
    cw::ManifestEntry e;
    e.extra = extra;
    EXPECT_EQ(cw::fingerprint_of(e), four);
    EXPECT_EQ(cw::nearest_of(e), (cw::NearestOutput{"output_007.mp4", 0.3125}));
    EXPECT_EQ(cw::nearest_text(e), QStringLiteral("output_007.mp4（0.31，超过上限）"));
    for (const char* bad :
         {R"(["12"])", R"([12])", R"([])", R"("00")", R"(["zz00000000000000"])"}) {
        e.extra["fingerprint"] = nlohmann::ordered_json::parse(bad);
        EXPECT_EQ(cw::fingerprint_of(e), std::nullopt) << bad;
    }
    EXPECT_EQ(cw::nearest_line(cw::NearestOutput{"output_007.mp4", 0.3125}),
              QStringLiteral("[相似度] 与 output_007.mp4 最接近：0.31"));
}

TEST(Distinctness, AuditSortsPairsCountsThemAndWritesASpreadsheet) {
    const cw::Fingerprint x{{0x0, 0xFFFF}};
    const cw::Fingerprint y{{0x0, 0xFFFFFFFF00000000}};
    const cw::Fingerprint z{{0xFFFFFFFFFFFFFFFF, 0xAAAAAAAAAAAAAAAA}};
    const std::vector<cw::AuditOutput> outputs{
        {"c.mp4", x}, {"a, \"b\".mp4", x}, {"b.mp4", y}, {"d.mp4", z}};
    const auto pairs = cw::audit_pairs(outputs);
    ASSERT_EQ(pairs.size(), 6u);
    EXPECT_EQ(pairs[0], (cw::AuditPair{"c.mp4", "a, \"b\".mp4", 1.0}));
    EXPECT_EQ(pairs[1], (cw::AuditPair{"a, \"b\".mp4", "b.mp4", 0.5}));
    EXPECT_EQ(pairs[2], (cw::AuditPair{"c.mp4", "b.mp4", 0.5}));
    EXPECT_EQ(pairs[5].similarity, 0.0);
    const auto histogram = cw::similarity_histogram(pairs);
    EXPECT_EQ(histogram, (std::array<long long, 10>{3, 0, 0, 0, 0, 2, 0, 0, 0, 1}));
    EXPECT_EQ(cw::histogram_lines(histogram, 6).front(), QStringLiteral("  0.90–1.00  ##     1"));
    const QByteArray csv = cw::audit_csv(pairs);
    EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
    const QStringList rows = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"));
    EXPECT_EQ(rows[0], QStringLiteral("文件A,文件B,相似度"));
    EXPECT_EQ(rows[1], QStringLiteral("c.mp4,\"a, \"\"b\"\".mp4\",1.0000"));
    EXPECT_EQ(rows.size(), 8);  // a header, six pairs and the last line end
}

TEST(Distinctness, RunLogsTheNearestOutputAndMakesOneTooAlikeAgain) {
    // Every clip is the same picture, so every output looks like the first;
    // three clips and two give six compositions, so a new plan need not
    // repeat an output the folder holds.
    const ClipLibrary lib({{"a0", "a1", "a2"}, {"b0", "b1"}}, {.seconds = 1});
    cw::Options opt = quick();
    opt.output_count = 2;
    opt.max_similarity = 0.6;
    opt.max_reroll = 2;
    cwtest::LogCapture log;
    cw::FolderAssembler fa(lib.folders, lib.out, opt, log.fn(), std::make_shared<cw::StopEvent>());
    fa.build_all();
    ASSERT_EQ(fa.counts().made, 2);
    const QStringList lines = log.lines();
    const auto count = [&](const QString& line) { return lines.count(line); };
    EXPECT_EQ(count("[相似度] 暂无可比较的输出。"), 1);
    // Made twice (the limit of attempts), then kept and marked.
    EXPECT_EQ(count("[相似度] 与 output_001.mp4 最接近：1.00"), 2);
    EXPECT_EQ(count("[相似度] 超过上限 0.60，换片单重做。"), 1);
    EXPECT_EQ(count("[相似度] 超过上限 0.60，保留本条并在清单中标记。"), 1);
    const auto read = cw::read_manifest(lib.out);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(cw::fingerprint_of(read.entries[0])->frames.size(), std::size_t(cw::kSampleFrames));
    EXPECT_FALSE(cw::nearest_of(read.entries[0]));
    EXPECT_EQ(cw::nearest_text(read.entries[1]),
              QStringLiteral("output_001.mp4（1.00，超过上限）"));
    EXPECT_EQ(count("[片单] 共 2 段（第 2 次），将输出到：" + lib.out + "/output_002.mp4"), 1);
    EXPECT_EQ(QDir(lib.out).entryList({"*.mp4"}, QDir::Files),
              (QStringList{"output_001.mp4", "output_002.mp4"}));

    // A later run compares with the outputs the manifest keeps; without a
    // limit it only logs.
    opt.max_similarity.reset();
    opt.output_count = 1;
    cwtest::LogCapture again;
    cw::FolderAssembler next(lib.folders, lib.out, opt, again.fn(),
                             std::make_shared<cw::StopEvent>());
    next.build_all();
    ASSERT_EQ(next.counts().made, 1);
    EXPECT_TRUE(again.lines().contains("[相似度] 与 output_002.mp4 最接近：1.00"))
        << again.lines().join(u'\n').toStdString();
}
