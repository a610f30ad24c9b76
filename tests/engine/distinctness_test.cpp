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
#include <QFileInfo>
#include <QHash>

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

// One second of a game of life from `seed` (every frame unlike the one
// before it, as in fast-moving footage), 64x36, with a tone.
QString moving_clip(const QString& path, int seed) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const auto run = cw::capture_run(
        "ffmpeg",
        {"-y",
         "-loglevel",
         "error",
         "-f",
         "lavfi",
         "-i",
         QStringLiteral("life=size=64x36:rate=25:random_seed=%1:ratio=0.5:mold=8").arg(seed),
         "-f",
         "lavfi",
         "-i",
         "sine=frequency=440:sample_rate=44100",
         "-t",
         "1",
         "-c:v",
         "libx264",
         "-preset",
         "ultrafast",
         "-pix_fmt",
         "yuv420p",
         "-c:a",
         "aac",
         path});
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err.toStdString() : "not started");
    return path;
}

// `clips` joined in order and encoded again, picture only.
QString joined_all(const QStringList& clips, const QString& out) {
    QStringList args{"-y", "-loglevel", "error"};
    QString graph;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        args << "-i" << clips[i];
        graph += QStringLiteral("[%1:v]").arg(i);
    }
    graph += QStringLiteral("concat=n=%1:v=1:a=0[v]").arg(clips.size());
    args << "-filter_complex" << graph << "-map"
         << "[v]"
         << "-c:v"
         << "libx264"
         << "-preset"
         << "ultrafast" << out;
    const auto run = cw::capture_run("ffmpeg", args);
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
    ASSERT_EQ(a.samples(), std::size_t(cw::kSampleFrames));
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
    // Three frames a sample: a sample counts once, and is matched when any of
    // its frames is. Both samples here, two of the four there: 4 of 6.
    const cw::Fingerprint grouped{{0x0, ~0ull, ~0ull, ~0ull, ~0ull, 0xFFFF}, 3};
    EXPECT_DOUBLE_EQ(cw::similarity(grouped, four), 4.0 / 6.0);
    EXPECT_DOUBLE_EQ(cw::similarity(four, grouped), 4.0 / 6.0);

    // The manifest's fields read back; damaged ones are no fingerprint.
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();
    cw::put_distinctness(extra, four, cw::NearestOutput{"output_007.mp4", 0.3125}, true);
    EXPECT_EQ(extra["fingerprint"][1], "000000000000ffff");
    cw::ManifestEntry e;
    e.extra = extra;
    EXPECT_EQ(cw::fingerprint_of(e), four);
    EXPECT_EQ(cw::nearest_of(e), (cw::NearestOutput{"output_007.mp4", 0.3125}));
    EXPECT_EQ(cw::nearest_text(e), QStringLiteral("output_007.mp4（0.31，超过上限）"));
    // Older lines have no frames per sample: one each.
    EXPECT_FALSE(extra.contains("fingerprint_frames_per_sample"));
    nlohmann::ordered_json grouped_extra = nlohmann::ordered_json::object();
    cw::put_distinctness(grouped_extra, grouped, std::nullopt, false);
    EXPECT_EQ(grouped_extra["fingerprint_frames_per_sample"], 3);
    e.extra = grouped_extra;
    EXPECT_EQ(cw::fingerprint_of(e), grouped);
    e.extra["fingerprint_frames_per_sample"] = 0;
    EXPECT_EQ(cw::fingerprint_of(e)->frames_per_sample, 1);
    e.extra = extra;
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
    EXPECT_EQ(cw::fingerprint_of(read.entries[0])->samples(), std::size_t(cw::kSampleFrames));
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

TEST(Distinctness, OutputsSharingMovingClipsReadAsAlikeAsTheShareTheyShare) {
    // Six clips of fast-moving pictures, and outputs of three of them that
    // share 3, 2, 1 or none with the first, in other orders, so their
    // samples fall on other frames of the clips they share.
    const QString dir = cwtest::new_temp_dir("moving");
    QHash<QString, QString> clip;
    int seed = 1;
    for (const char* name : {"x0", "y0", "z0", "x1", "y1", "z1"})
        clip[name] = moving_clip(dir + u'/' + name + ".mp4", seed++);
    struct Output {
        const char* name;
        QStringList clips;
    };
    const std::vector<Output> outputs{{"base", {"x0", "y0", "z0"}},
                                      {"three", {"z0", "x0", "y0"}},
                                      {"two", {"z1", "y0", "x0"}},
                                      {"one", {"y1", "x0", "z1"}},
                                      {"none", {"x1", "y1", "z1"}}};
    std::vector<cw::EarlierOutput> made;
    for (const Output& o : outputs) {
        QStringList files;
        std::vector<cw::ClipSpan> spans;
        for (const QString& c : o.clips) {
            files << clip[c];
            spans.push_back(cw::ClipSpan{c, 0.0, 1.0});
        }
        const QString file = joined_all(files, dir + u'/' + o.name + ".mp4");
        made.push_back(cw::EarlierOutput{o.name, fingerprint_of_file(file), spans});
    }
    const cw::EarlierOutput& base = made[0];
    ASSERT_EQ(base.fingerprint.frames_per_sample, cw::kFramesPerSample);
    std::vector<double> alike;
    for (std::size_t i = 1; i < made.size(); ++i) {
        alike.push_back(cw::output_similarity(made[i].fingerprint, made[i].spans, base));
        // Outputs of one length: the same either way round.
        EXPECT_DOUBLE_EQ(alike.back(),
                         cw::output_similarity(base.fingerprint, base.spans, made[i]));
    }
    EXPECT_GE(alike[0], 0.9);
    EXPECT_GE(alike[1], 0.6);
    EXPECT_GT(alike[0], alike[1]);
    EXPECT_GT(alike[1], alike[2]);
    EXPECT_GT(alike[2], alike[3]);
    EXPECT_LT(alike[3], 0.2);
    // The earlier output nearest to the one sharing two is the base.
    const std::vector<cw::EarlierOutput> earlier{made[0], made[4]};
    EXPECT_EQ(cw::nearest_output(made[2].fingerprint, made[2].spans, earlier)->name,
              QStringLiteral("base"));

    // One frame more at the start of the same pictures: each sample still
    // meets its frame among the other's.
    const QString shifted = dir + "/shifted.mp4";
    const auto run = cw::capture_run("ffmpeg", {"-y", "-loglevel", "error", "-i", dir + "/base.mp4",
                                                "-vf", "tpad=start=1:start_mode=clone", "-c:v",
                                                "libx264", "-preset", "ultrafast", shifted});
    ASSERT_TRUE(run && run->exit_code == 0);
    EXPECT_GE(cw::similarity(base.fingerprint, fingerprint_of_file(shifted)), 0.9);
}

TEST(Distinctness, SpansShownTwiceCountOnceAndOnlyWhereTheyOverlap) {
    using Spans = std::vector<cw::ClipSpan>;
    struct Case {
        const char* what;
        Spans of;
        Spans in;
        double share;
    };
    const Case cases[] = {
        {"nothing shared", {{"a", 0, 2}}, {{"b", 0, 2}}, 0.0},
        {"the first second of a clip cut later",
         {{"a", 0, 2}, {"b", 0, 2}},
         {{"a", 0, 1}, {"c", 0, 3}},
         0.25},
        {"a clip shown twice there", {{"a", 0, 2}}, {{"a", 0, 1.5}, {"a", 0.5, 2}}, 1.0},
        {"a clip twice here, once there", {{"a", 0, 1}, {"a", 0, 1}}, {{"a", 0, 1}}, 1.0},
        {"no length", {}, {{"a", 0, 1}}, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(cw::shown_share(c.of, c.in), c.share) << c.what;

    // The audit reads a pair as the share of either that the other shows.
    const auto pairs = cw::audit_pairs({{"long.mp4", cw::Fingerprint{}, {{"a", 0, 1}, {"b", 0, 3}}},
                                        {"short.mp4", cw::Fingerprint{}, {{"a", 0, 1}}}});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_DOUBLE_EQ(pairs[0].similarity, 1.0);

    // A manifest line's clips; one of unknown length has no span.
    cw::ManifestEntry e;
    e.clips = {{"/m/a.mp4", "a", 0.0, 1.5}, {"/m/b.mp4", "b", 0.0, std::nullopt}};
    EXPECT_EQ(cw::spans_of(e), (Spans{{"a", 0.0, 1.5}}));
}

TEST(Distinctness, TheSamePlanByTwoStrategiesReadsTheSame) {
    const QString root = cwtest::new_temp_dir("strategies");
    QStringList folders;
    int seed = 11;
    for (const char* group : {"A", "B", "C"}) {
        const QString folder = root + u'/' + group;
        moving_clip(folder + "/clip.mp4", seed++);
        folders << folder;
    }
    std::vector<cw::ManifestEntry> lines;
    for (const char* strategy : {"fast_concat", "transcode_concat"}) {
        cw::Options opt = quick();
        opt.strategy = QString::fromLatin1(strategy);
        const QString out = root + "/out_" + strategy;
        cwtest::LogCapture log;
        cw::FolderAssembler fa(folders, out, opt, log.fn(), std::make_shared<cw::StopEvent>());
        fa.build_all();
        ASSERT_EQ(fa.counts().made, 1) << strategy;
        const auto read = cw::read_manifest(out);
        ASSERT_EQ(read.entries.size(), 1u);
        lines.push_back(read.entries[0]);
    }
    const cw::Fingerprint fast = *cw::fingerprint_of(lines[0]);
    const cw::Fingerprint transcoded = *cw::fingerprint_of(lines[1]);
    EXPECT_EQ(fast.frames_per_sample, cw::kFramesPerSample);
    const cw::EarlierOutput earlier{lines[0].file, fast, cw::spans_of(lines[0])};
    EXPECT_GE(cw::output_similarity(transcoded, cw::spans_of(lines[1]), earlier), 0.9);
    EXPECT_GE(cw::similarity(fast, transcoded), 0.9);
}
