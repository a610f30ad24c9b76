#include "media/probes.h"
#include "media/portable.h"
#include "media/run_cmd.h"
#include "media/staging.h"
#include "media/tools.h"
#include "support/fixtures.h"
#include "support/scope_guards.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>

using namespace cw;

TEST(Probes, StreamDurationReplies) {
    const struct {
        QString video, audio;
        double vd, ad, fps;
    } cases[] = {
        {"30000/1001\n1.001000", "0.990000", 1.001, 0.99, 30000.0 / 1001.0},
        {"N/A\n0/0", "", -1.0, -1.0, -1.0},
        {"25/1\n2.000000", "0.000000", 2.0, 0.0, 25.0},
        {"2.5\n25/1", "n/A", 2.5, -1.0, 25.0},
        {"0.000000\n24/1", "1.0\n2.0", -1.0, -1.0, 24.0},
        {"", "-0.5", -1.0, -0.5, -1.0},
    };
    for (const auto& c : cases) {
        const StreamDurations sd = parse_stream_durations(c.video, c.audio);
        EXPECT_EQ(sd.video_duration, c.vd) << c.video.toStdString();
        EXPECT_EQ(sd.audio_duration, c.ad) << c.audio.toStdString();
        EXPECT_EQ(sd.fps, c.fps) << c.video.toStdString();
    }
}

TEST(Probes, OneReplySplitIntoTheFirstVideoAndAudioStreams) {
    const struct {
        QString reply, video, audio;
    } cases[] = {
        {"codec_type=video\navg_frame_rate=30/1\nduration=2.000000\n"
         "codec_type=audio\navg_frame_rate=0/0\nduration=1.990000",
         "30/1\n2.000000", "1.990000"},
        // Audio listed first, a second video and audio stream, N/A kept as is.
        {"codec_type=audio\navg_frame_rate=0/0\nduration=N/A\ncodec_type=video\n"
         "avg_frame_rate=25/1\nduration=N/A\ncodec_type=video\navg_frame_rate=24/1\n"
         "duration=9.0\ncodec_type=audio\navg_frame_rate=0/0\nduration=8.0",
         "25/1\nN/A", "N/A"},
        {"codec_type=subtitle\navg_frame_rate=0/0\nduration=3.0\ncodec_type=video\n"
         "avg_frame_rate=30000/1001",
         "30000/1001", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto [video, audio] = split_stream_entries(c.reply);
        EXPECT_EQ(video, c.video) << c.reply.toStdString();
        EXPECT_EQ(audio, c.audio) << c.reply.toStdString();
    }
}

TEST(Probes, RotationAndDisplaySizeFromJson) {
    auto meta = [](const char* stream) {
        return parse_probe_json(QByteArray(R"({"streams":[)") + stream +
                                R"(,{"codec_type":"audio"}],"format":{"duration":"2.500000"}})");
    };
    const struct {
        const char* stream;
        int rotation;
        int w, h;
    } cases[] = {
        {R"({"codec_type":"video","width":1920,"height":1080,"tags":{"rotate":"90"}})", 90, 1080,
         1920},
        {R"({"codec_type":"video","width":1920,"height":1080,"side_data_list":[{"a":1},{"rotation":-90}]})",
         270, 1080, 1920},
        {R"({"codec_type":"video","width":1920,"height":1080,"tags":{"rotate":"45"}})", 0, 1920,
         1080},
        {R"({"codec_type":"video","width":1920,"height":1080,"tags":{"rotate":"x"},"side_data_list":[{"rotation":90}]})",
         0, 1920, 1080},
        {R"({"codec_type":"video","width":640,"height":480,"tags":{"ROTATE":450}})", 90, 480, 640},
        {R"({"codec_type":"video","width":640,"height":480,"tags":{"rotate":"180"}})", 180, 640,
         480},
        {R"({"codec_type":"video","width":640,"height":480,"tags":{"rotate":"270.5"}})", 270, 480,
         640},
    };
    for (const auto& c : cases) {
        const MediaMeta m = meta(c.stream);
        EXPECT_EQ(m.rotation, c.rotation) << c.stream;
        EXPECT_EQ(m.w, c.w) << c.stream;
        EXPECT_EQ(m.h, c.h) << c.stream;
        EXPECT_TRUE(m.has_audio);
        EXPECT_EQ(m.duration, 2.5);
    }
}

TEST(Probes, ColourTagsAndPixelShapeFromJson) {
    const auto video = [](const QString& fields) {
        return parse_probe_json((R"({"streams":[{"codec_type":"video","width":352,"height":240,)" +
                                 fields + R"(}],"format":{"start_time":"-0.007000"}})")
                                    .toUtf8());
    };
    const MediaMeta tagged = video(
        R"("pix_fmt":"yuvj420p","color_range":"pc","color_space":"smpte170m",)"
        R"("color_primaries":"bt470bg","color_transfer":"bt709","sample_aspect_ratio":"10:11")");
    EXPECT_EQ(tagged.pix_fmt, QStringLiteral("yuvj420p"));
    EXPECT_EQ(tagged.color_range, QStringLiteral("pc"));
    EXPECT_EQ(tagged.color_space, QStringLiteral("smpte170m"));
    EXPECT_EQ(tagged.color_primaries, QStringLiteral("bt470bg"));
    EXPECT_EQ(tagged.color_transfer, QStringLiteral("bt709"));
    EXPECT_EQ(tagged.sample_aspect, std::pair(10, 11));
    EXPECT_EQ(tagged.format_start, -0.007);
    // Tags that say nothing, and square or unknown pixels, are absent.
    for (const QString& fields :
         {QStringLiteral(
              R"("color_range":"unknown","color_space":"reserved","sample_aspect_ratio":"1:1")"),
          QStringLiteral(R"("color_primaries":"unspecified","sample_aspect_ratio":"0:1")"),
          QStringLiteral(R"("sample_aspect_ratio":"N/A")")}) {
        const MediaMeta m = video(fields);
        EXPECT_FALSE(m.color_range || m.color_space || m.color_primaries || m.sample_aspect)
            << fields.toStdString();
    }
}

TEST(Probes, JsonEdgeCases) {
    // The first video stream has no width: the second supplies sizes and rate.
    MediaMeta m = parse_probe_json(
        R"({"streams":[{"codec_type":"video","r_frame_rate":"25/1"},)"
        R"({"codec_type":"video","width":320,"height":240,"r_frame_rate":"0/0"}]})");
    EXPECT_EQ(m.src_w, 320);
    EXPECT_EQ(m.w, 320);
    EXPECT_EQ(m.fps, 25.0);
    EXPECT_FALSE(m.has_audio);
    EXPECT_FALSE(m.duration);

    m = parse_probe_json(R"({"streams":[{"codec_type":"video","width":0,"height":240,
        "r_frame_rate":"24000/1001"}],"format":{"duration":"N/A"}})");
    EXPECT_EQ(m.src_w, 0);
    EXPECT_FALSE(m.w);
    EXPECT_EQ(m.fps, 23.976);
    EXPECT_FALSE(m.duration);

    EXPECT_EQ(parse_probe_json("not json"), MediaMeta{});
    EXPECT_EQ(parse_probe_json(""), MediaMeta{});
}

TEST(Probes, RealClips) {
    const QString dir = cwtest::new_temp_dir("probe");
    const QString ntsc =
        cwtest::copy_clip(dir + "/ntsc.mp4", {.rate = "30000/1001", .seconds = 1.0});
    const QString silent = cwtest::copy_clip(dir + "/silent clip.mp4", {.audio = false});
    const QString rotated = cwtest::copy_clip(dir + "/rot.mp4", {.rotate = 90});
    const QString ffprobe = which_ff("ffprobe.exe");

    const StreamDurations sd = probe_stream_durations(ffprobe, ntsc);
    EXPECT_EQ(sd.fps, 30000.0 / 1001.0);
    EXPECT_NEAR(sd.video_duration, 1.0, 0.05);
    EXPECT_GT(sd.audio_duration, 0.9);
    const MediaMeta m = probe_meta(ffprobe, ntsc);
    EXPECT_EQ(m.fps, 29.97);
    EXPECT_EQ(m.w, 160);
    EXPECT_EQ(m.h, 120);
    EXPECT_TRUE(m.has_audio);
    EXPECT_EQ(m.vcodec, "h264");
    ASSERT_TRUE(m.duration);
    EXPECT_NEAR(*m.duration, 1.0, 0.05);
    // The one probe answers what the other would.
    EXPECT_EQ(m.streams, sd);

    EXPECT_EQ(probe_stream_durations(ffprobe, silent).audio_duration, -1.0);
    EXPECT_FALSE(probe_meta(ffprobe, silent).has_audio);
    EXPECT_EQ(probe_meta(ffprobe, silent).streams, probe_stream_durations(ffprobe, silent));

    const MediaMeta r = probe_meta(ffprobe, rotated);
    EXPECT_NE(r.rotation, 0);
    EXPECT_EQ(r.src_w, 160);
    EXPECT_EQ(r.w, 120);
    EXPECT_EQ(r.h, 160);

    const StreamDurations none = probe_stream_durations(ffprobe, dir + "/missing.mp4");
    EXPECT_EQ(none.video_duration, -1.0);
    EXPECT_EQ(none.audio_duration, -1.0);
    EXPECT_EQ(none.fps, -1.0);
    // A tool that cannot be started gives the empty values, never an error.
    EXPECT_EQ(probe_meta("/no/such/ffprobe", ntsc), MediaMeta{});
    EXPECT_EQ(probe_stream_durations("/no/such/ffprobe", ntsc).fps, -1.0);
}

TEST(Probes, PictureSpanFromPacketLines) {
    // ffprobe's "pts_time,dts_time,duration_time" lines: packets in decoding
    // order (B-frames put the times out of order), a missing time taken from
    // the decoding time, a missing duration from the shortest step.
    const auto span = parse_picture_packets(
        "0.000000,-0.066667,0.033333\n0.133333,-0.033333,0.033333\n"
        "0.066667,0.000000,0.033333\n0.033333,0.033333,0.033333\n"
        "N/A,0.100000,0.033333\n\n");
    ASSERT_TRUE(span);
    EXPECT_EQ(span->packets, 5);
    EXPECT_DOUBLE_EQ(span->start_sec, 0.0);
    EXPECT_NEAR(span->end_sec, 0.166666, 1e-6);
    const auto no_durations = parse_picture_packets("1.0,N/A,N/A\n1.5,N/A,N/A\n2.0,N/A,N/A\n");
    ASSERT_TRUE(no_durations);
    EXPECT_DOUBLE_EQ(no_durations->seconds(), 1.5);
    EXPECT_FALSE(parse_picture_packets(""));
    EXPECT_FALSE(parse_picture_packets("N/A,N/A,0.033\n"));
}

TEST(Probes, WhereThePicturesAndTheSoundReallyAre) {
    const QString dir = cwtest::new_temp_dir("span");
    const QString ffprobe = which_ff("ffprobe.exe");
    // Matroska's duration covers every stream: here the sound runs on past
    // the picture, and the picture's own packets say how long it lasts.
    const QString mkv = dir + "/longer sound.mkv";
    ASSERT_EQ(cwtest::run("ffmpeg", {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                                     "-i", "testsrc2=size=160x120:rate=30:duration=2", "-f",
                                     "lavfi", "-i", "sine=sample_rate=48000:duration=2.3", "-c:v",
                                     "libx264", "-preset", "ultrafast", "-c:a", "aac", mkv}),
              0);
    ASSERT_GT(probe_meta(ffprobe, mkv).duration.value_or(0.0), 2.2);
    const auto span = probe_picture_span(ffprobe, mkv);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->packets, 60);
    EXPECT_NEAR(span->seconds(), 2.0, 1e-3);
    // Served again from the cache, unchanged.
    EXPECT_EQ(probe_picture_span(ffprobe, mkv), span);

    // Where the picture starts on the file's clock, from which ffmpeg counts
    // every stream: not later for sound that starts late, later for a
    // picture that starts after its sound.
    const QString late = cwtest::copy_clip(dir + "/late.mp4", {.seconds = 2.0, .audio_start = 0.5});
    EXPECT_NEAR(picture_start_sec(probe_meta(ffprobe, late)), 0.0, 1e-3);
    EXPECT_EQ(picture_start_sec(
                  probe_meta(ffprobe, cwtest::copy_clip(dir + "/mute.mp4", {.audio = false}))),
              0.0);
    const QString late_picture = dir + "/late picture.mkv";
    ASSERT_EQ(cwtest::run("ffmpeg", {"-y",         "-hide_banner",
                                     "-loglevel",  "error",
                                     "-itsoffset", "0.3",
                                     "-f",         "lavfi",
                                     "-i",         "testsrc2=size=64x48:rate=30:duration=1",
                                     "-f",         "lavfi",
                                     "-i",         "sine=sample_rate=48000:duration=1.3",
                                     "-c:v",       "libx264",
                                     "-preset",    "ultrafast",
                                     "-c:a",       "aac",
                                     late_picture}),
              0);
    EXPECT_NEAR(picture_start_sec(probe_meta(ffprobe, late_picture)), 0.3, 0.03);

    const QString bad = dir + "/bad.mp4";
    cwtest::write_file(bad, "not a video");
    EXPECT_FALSE(probe_picture_span(ffprobe, bad));
}

TEST(Probes, MissingFileStartsNoChild) {
    const QString dir = cwtest::new_temp_dir("nochild");
    const QString marker = dir + "/started";
    const QString fake = dir + "/ffprobe";
    cwtest::write_file(fake,
                       QStringLiteral("#!/bin/sh\ntouch '%1'\necho '{}'\n").arg(marker).toUtf8());
    QFile::setPermissions(fake, QFile::permissions(fake) | QFileDevice::ExeOwner);
    EXPECT_EQ(probe_meta(fake, dir + "/missing.mp4"), MediaMeta{});
    EXPECT_FALSE(QFile::exists(marker));
    probe_meta(fake, fake);
    EXPECT_TRUE(QFile::exists(marker));
}

TEST(Tools, NamesAndSearchPathRule) {
    EXPECT_EQ(tool_file_name("ffmpeg.exe", Platform::Windows), "ffmpeg.exe");
    EXPECT_EQ(tool_file_name("ffmpeg.exe", Platform::Posix), "ffmpeg");
    const struct {
        QString old_path, folder;
        Platform platform;
        std::optional<QString> result;
    } cases[] = {
        {"C:\\Windows;C:\\App\\FFmpeg\\bin", "c:\\app\\ffmpeg\\bin", Platform::Windows,
         std::nullopt},
        {"C:\\Windows", "C:\\App\\ffmpeg", Platform::Windows, "C:\\App\\ffmpeg;C:\\Windows"},
        {"", "C:\\App\\ffmpeg", Platform::Windows, "C:\\App\\ffmpeg;"},
        {"/usr/bin:/opt/ff", "/opt/ff", Platform::Posix, std::nullopt},
        {"/usr/bin", "/opt/FF", Platform::Posix, "/opt/FF:/usr/bin"},
        {"/usr/bin:/opt/ff", "/opt/FF", Platform::Posix, "/opt/FF:/usr/bin:/opt/ff"},
        {"", "/opt/ff", Platform::Posix, "/opt/ff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_with_tool_folder(c.old_path, c.folder, c.platform), c.result)
            << c.old_path.toStdString();
    EXPECT_EQ(tool_fixed_guesses("ffmpeg.exe", Platform::Windows).first(),
              "C:\\FFmpeg\\bin\\ffmpeg.exe");
    EXPECT_TRUE(tool_fixed_guesses("ffmpeg", Platform::Posix).isEmpty());
    EXPECT_EQ(tool_candidates("ffprobe", "", "/prog", "/cur"),
              (QStringList{"/prog/ffmpeg/ffprobe", "/prog/ffmpeg/bin/ffprobe",
                           "/cur/ffmpeg/ffprobe", "/cur/ffmpeg/bin/ffprobe", "/cur/ffprobe"}));
}

TEST(Tools, WhichFfTakesOnlyExecutableFilesAndGivesTheirFolderToChildren) {
    const QString dir = cwtest::new_temp_dir("which");
    // Not the tool: a folder named "ffmpeg" and a file that cannot be run.
    cwtest::write_file(dir + "/ffmpeg/ffprobe", "#!/bin/sh\n");
    cwtest::write_file(dir + "/ffmpeg/bin/ffprobe", "#!/bin/sh\n");
    QFile(dir + "/ffmpeg/bin/ffprobe").setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray path_before = qgetenv("PATH");
    const QStringList folders_before = child_path_folders();
    cwtest::ScopeExit restore([&] { set_child_path_folders(folders_before); });
    cwtest::CurrentDirGuard in_dir(dir);
    EXPECT_EQ(which_ff("ffprobe.exe"), dir + "/ffmpeg/bin/ffprobe");
    EXPECT_NE(which_ff("ffmpeg.exe"), dir + "/ffmpeg");
    EXPECT_EQ(which_ff("no-such-tool-xyz.exe"), "no-such-tool-xyz");
    // The program's own PATH stays; its children get the folder in front.
    EXPECT_EQ(qgetenv("PATH"), path_before);
    QStringList lines;
    run_cmd({"sh", "-c", "echo \"$PATH\""}, [&](const QString& l) { lines << l; });
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], dir + "/ffmpeg/bin:" + QString::fromLocal8Bit(path_before));
}

TEST(Tools, TheSearchNamesEveryPlaceItLooksInItsOrder) {
    // Windows: the chosen folder and its bin, the program's and the current
    // folder's own places, the PATH (a folder named once) and the install
    // folders, in Windows' separators.
    EXPECT_EQ(tool_search_places("ffprobe.exe", "D:/FFmpeg", "C:/Clipweave", "C:/work",
                                 "C:\\Windows;;C:\\Clipweave\\ffmpeg\\bin", Platform::Windows),
              (QStringList{"D:\\FFmpeg", "D:\\FFmpeg\\bin", "C:\\Clipweave\\ffmpeg",
                           "C:\\Clipweave\\ffmpeg\\bin", "C:\\work\\ffmpeg",
                           "C:\\work\\ffmpeg\\bin", "C:\\work", "C:\\Windows", "C:\\FFmpeg\\bin",
                           "C:\\ffmpeg\\bin", "C:\\Program Files\\ffmpeg\\bin"}));
    // Elsewhere: no chosen folder, ":" between the PATH's folders, no guesses.
    EXPECT_EQ(tool_search_places("ffprobe", "", "/usr/bin", "/home/u", "/usr/local/bin:/usr/bin",
                                 Platform::Posix),
              (QStringList{"/usr/bin/ffmpeg", "/usr/bin/ffmpeg/bin", "/home/u/ffmpeg",
                           "/home/u/ffmpeg/bin", "/home/u", "/usr/local/bin", "/usr/bin"}));
    EXPECT_EQ(missing_tools_text({"ffmpeg.exe", "ffprobe.exe"}, {"C:\\a", "C:\\b"}),
              "找不到 ffmpeg.exe 和 ffprobe.exe（查找过：C:\\a；C:\\b）");
}

TEST(Tools, AChosenFolderComesFirstAndAMissingToolStopsBeforeAnythingElse) {
    const QString dir = cwtest::new_temp_dir("chosen");
    const QString real_ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    const QString real_ffprobe = QStandardPaths::findExecutable("ffprobe");
    ASSERT_FALSE(real_ffprobe.isEmpty());
    QDir().mkpath(dir + "/FFmpeg/bin");
    ASSERT_TRUE(QFile::link(real_ffmpeg, dir + "/FFmpeg/bin/ffmpeg"));
    ASSERT_TRUE(QFile::link(real_ffprobe, dir + "/FFmpeg/bin/ffprobe"));
    const QStringList folders_before = child_path_folders();
    cwtest::ScopeExit restore([&] {
        set_chosen_tool_folder({});
        set_child_path_folders(folders_before);
    });
    cwtest::CurrentDirGuard in_dir(dir);
    const cwtest::EnvGuard path("PATH", QByteArray(""));

    try {
        locate_tools();
        ADD_FAILURE() << "found tools on an empty PATH";
    } catch (const ToolMissingError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("找不到 ffmpeg 和 ffprobe（查找过："))
            << e.what();
    }
    // The top folder of an FFmpeg build is chosen: its bin serves.
    set_chosen_tool_folder(dir + "/FFmpeg");
    const auto [ffmpeg, ffprobe] = locate_tools();
    EXPECT_EQ(ffmpeg, dir + "/FFmpeg/bin/ffmpeg");
    EXPECT_EQ(ffprobe, dir + "/FFmpeg/bin/ffprobe");
    EXPECT_TRUE(child_path_folders().contains(dir + "/FFmpeg/bin"));
    // Only ffprobe gone: the search says so, and names the chosen folder first.
    QFile::remove(dir + "/FFmpeg/bin/ffprobe");
    const ToolSearch search = search_tools();
    EXPECT_EQ(search.missing, QStringList{"ffprobe"});
    EXPECT_EQ(search.ffmpeg, dir + "/FFmpeg/bin/ffmpeg");
    ASSERT_GE(search.places.size(), 2);
    EXPECT_EQ(search.places.mid(0, 2), (QStringList{dir + "/FFmpeg", dir + "/FFmpeg/bin"}));
}

TEST(Portable, AMarkerBesideTheProgramKeepsItsDataThere) {
    EXPECT_FALSE(portable_places("C:/Clipweave", false));
    EXPECT_FALSE(portable_places("", true));
    const auto places = portable_places("/opt/Clipweave", true);
    ASSERT_TRUE(places);
    EXPECT_EQ(places->settings_file, "/opt/Clipweave/settings.ini");
    EXPECT_EQ(places->log_dir, "/opt/Clipweave/logs");
    EXPECT_EQ(places->cache_dir, "/opt/Clipweave/cache");
}

TEST(Staging, NeedAsciiAndCopy) {
    const std::pair<QString, bool> cases[] = {
        {"/clips/a b-c_d.e/F9.mp4", false}, {"C:\\clips\\x.mp4", false}, {"", false},
        {"/clips/it's.mp4", true},          {"/clips/a(1).mp4", true},   {"/clips/#1.mp4", true},
        {"/clips/海边.mp4", true},          {"/clips/a,b.mp4", true},    {"/clips/a+b&c.mp4", true},
    };
    for (const auto& [path, need] : cases)
        EXPECT_EQ(need_ascii(path), need) << path.toStdString();

    const QString dir = cwtest::new_temp_dir("stage");
    cwtest::write_file(dir + "/src/海边 (1).MOV", "data");
    cwtest::write_file(dir + "/src/.hidden", "x");
    QFile::setPermissions(dir + "/src/海边 (1).MOV",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString copy = ascii_copy(dir + "/src/海边 (1).MOV", dir + "/tmp/deep", 7);
    EXPECT_EQ(copy, dir + "/tmp/deep/src_0007.MOV");
    EXPECT_EQ(QFileInfo(copy).lastModified(), QFileInfo(dir + "/src/海边 (1).MOV").lastModified());
    EXPECT_TRUE(QFileInfo(copy).permissions() & QFileDevice::ExeOwner);
    EXPECT_EQ(ascii_copy(dir + "/src/.hidden", dir + "/tmp", 999999), dir + "/tmp/src_999999.mp4");
    EXPECT_THROW(ascii_copy(dir + "/src/missing.mp4", dir + "/tmp", 3), std::runtime_error);
}

namespace {

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool same_file(const QString& a, const QString& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a.toStdString(), b.toStdString(), ec) && !ec;
}

}  // namespace

TEST(Staging, LinksOnTheSameFileSystemAndNeverWritesThroughAReusedName) {
    const QString dir = cwtest::new_temp_dir("link");
    const QString first = dir + "/music/第一.mp3", second = dir + "/music/第二.mp3";
    cwtest::write_file(first, "first song");
    cwtest::write_file(second, "second song, longer");
    const QString tmp = dir + "/out/~ascii_tmp";

    const QString staged = ascii_copy(first, tmp, 999999);
    EXPECT_EQ(staged, tmp + "/src_999999.mp3");
    EXPECT_TRUE(same_file(staged, first));  // a link, not a copy

    // The same name staged for another file: the link is replaced, the first
    // user file keeps its content.
    EXPECT_EQ(ascii_copy(second, tmp, 999999), staged);
    EXPECT_EQ(contents(first), "first song");
    EXPECT_EQ(contents(staged), "second song, longer");
    EXPECT_TRUE(same_file(staged, second));

    // The same holds when the old entry is a plain file.
    QFile::remove(staged);
    cwtest::write_file(staged, "left over");
    EXPECT_EQ(ascii_copy(first, tmp, 999999), staged);
    EXPECT_EQ(contents(staged), "first song");
    EXPECT_EQ(contents(second), "second song, longer");
}

TEST(Staging, CopiesAcrossFileSystems) {
    const QString dir = cwtest::new_temp_dir("xfs");
    const QString mnt = dir + "/tmpfs";
    QDir().mkpath(mnt);
    QString out;
    if (cwtest::run("mount", {"-t", "tmpfs", "-o", "size=8m", "tmpfs", mnt}, &out) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << out.toStdString();
    struct Unmount {
        QString path;
        ~Unmount() { cwtest::run("umount", {path}); }
    } unmount{mnt};

    const QString clip = dir + "/clips/海边.mp4";
    cwtest::write_file(clip, "clip bytes");
    QFile::setPermissions(clip,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString staged = ascii_copy(clip, mnt + "/~ascii_tmp", 3);
    EXPECT_EQ(staged, mnt + "/~ascii_tmp/src_0003.mp4");
    EXPECT_FALSE(same_file(staged, clip));
    EXPECT_EQ(contents(staged), "clip bytes");
    EXPECT_EQ(QFileInfo(staged).lastModified(), QFileInfo(clip).lastModified());
    EXPECT_TRUE(QFileInfo(staged).permissions() & QFileDevice::ExeOwner);
    // Staged again over the copy: still a copy, the clip unchanged.
    cwtest::write_file(clip, "new bytes");
    EXPECT_EQ(ascii_copy(clip, mnt + "/~ascii_tmp", 3), staged);
    EXPECT_EQ(contents(staged), "new bytes");
}
