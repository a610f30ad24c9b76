// Graphics encoders: the argument table, the one-frame test encode with the
// real ffmpeg (which lists NVENC, QSV and VAAPI here but has no chip for
// them) and with small fake ones for what this machine cannot show, the
// reading of a failure, and the kept verdicts.

#include "media/encoders.h"
#include "media/encoder_table.h"
#include "media/probe_cache.h"
#include "support/fake_ffmpeg.h"
#include "support/fixtures.h"
#include "support/scope_guards.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <filesystem>

using namespace cw;
using cwtest::write_script;

namespace {

QStringList words(const char* text) {
    return QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts);
}

TEST(EncoderTable, QualityAndSpeedReachEveryEncoderInItsOwnTerms) {
    const struct {
        VideoEncoder encoder;
        const char* preset;
        int crf;
        const char* args;
    } cases[] = {
        // x264 is what every output has always been made with.
        {VideoEncoder::X264, "medium", 18, "-c:v libx264 -preset medium -crf 18 -pix_fmt yuv420p"},
        {VideoEncoder::X264, "veryslow", 0,
         "-c:v libx264 -preset veryslow -crf 0 -pix_fmt yuv420p"},
        {VideoEncoder::Nvenc, "medium", 18,
         "-c:v h264_nvenc -preset p4 -rc vbr -cq 18 -b:v 0 -pix_fmt yuv420p"},
        {VideoEncoder::Nvenc, "ultrafast", 23,
         "-c:v h264_nvenc -preset p1 -rc vbr -cq 23 -b:v 0 -pix_fmt yuv420p"},
        {VideoEncoder::Nvenc, "veryslow", 51,
         "-c:v h264_nvenc -preset p7 -rc vbr -cq 51 -b:v 0 -pix_fmt yuv420p"},
        // NVENC reads -cq 0 as "choose yourself", not as the best quality.
        {VideoEncoder::Nvenc, "fast", 0,
         "-c:v h264_nvenc -preset p3 -rc vbr -cq 1 -b:v 0 -pix_fmt yuv420p"},
        {VideoEncoder::Qsv, "medium", 18,
         "-c:v h264_qsv -preset medium -global_quality 18 -pix_fmt nv12"},
        {VideoEncoder::Qsv, "superfast", 30,
         "-c:v h264_qsv -preset veryfast -global_quality 30 -pix_fmt nv12"},
        {VideoEncoder::Amf, "medium", 18,
         "-c:v h264_amf -quality balanced -rc cqp -qp_i 18 -qp_p 18 -qp_b 18 -pix_fmt yuv420p"},
        {VideoEncoder::Amf, "faster", 25,
         "-c:v h264_amf -quality speed -rc cqp -qp_i 25 -qp_p 25 -qp_b 25 -pix_fmt yuv420p"},
        {VideoEncoder::Amf, "slow", 25,
         "-c:v h264_amf -quality quality -rc cqp -qp_i 25 -qp_p 25 -qp_b 25 -pix_fmt yuv420p"},
        // Media Foundation and VideoToolbox take 0..100, higher is better.
        {VideoEncoder::Mf, "medium", 18,
         "-c:v h264_mf -hw_encoding 1 -rate_control quality -quality 65 -pix_fmt nv12"},
        {VideoEncoder::Mf, "slow", 0,
         "-c:v h264_mf -hw_encoding 1 -rate_control quality -quality 100 -pix_fmt nv12"},
        {VideoEncoder::Vaapi, "medium", 18, "-c:v h264_vaapi -rc_mode CQP -qp 18"},
        {VideoEncoder::Vaapi, "medium", 0, "-c:v h264_vaapi -rc_mode CQP -qp 1"},
        {VideoEncoder::VideoToolbox, "medium", 23,
         "-c:v h264_videotoolbox -q:v 55 -pix_fmt yuv420p"},
        {VideoEncoder::VideoToolbox, "medium", 51,
         "-c:v h264_videotoolbox -q:v 1 -pix_fmt yuv420p"},
    };
    for (const auto& c : cases) {
        EncoderSettings s;
        s.encoder = c.encoder;
        s.preset = QString::fromLatin1(c.preset);
        s.crf = c.crf;
        s.device = QStringLiteral("/dev/dri/renderD128");
        SCOPED_TRACE(c.args);
        EXPECT_EQ(video_codec_args(s), words(c.args));
        // Only VAAPI opens a device and takes its frames in the chip's memory.
        const bool vaapi = c.encoder == VideoEncoder::Vaapi;
        const QStringList device{"-vaapi_device", "/dev/dri/renderD128"};
        EXPECT_EQ(encoder_device_args(s), vaapi ? device : QStringList{});
        EXPECT_EQ(encoder_upload_filter(s), vaapi ? "format=nv12,hwupload" : QString());
    }
}

TEST(EncoderTable, EachSystemHasItsOwnCandidatesAndSettingValues) {
    auto names = [](HostOs os) {
        QStringList out;
        for (VideoEncoder e : hardware_candidates(os))
            out << encoder_codec(e);
        return out.join(u' ');
    };
    EXPECT_EQ(names(HostOs::Windows), "h264_nvenc h264_qsv h264_amf h264_mf");
    EXPECT_EQ(names(HostOs::Linux), "h264_nvenc h264_qsv h264_vaapi");
    EXPECT_EQ(names(HostOs::MacOs), "h264_videotoolbox");
    EXPECT_EQ(names(HostOs::Other), "");
    EXPECT_EQ(encoder_setting_values().join(u'|'), "auto|x264|nvenc|qsv|amf|mf|vaapi|videotoolbox");
    for (const QString& value : encoder_setting_values().mid(1))
        EXPECT_EQ(encoder_setting_value(*encoder_from_setting(value)), value);
    EXPECT_FALSE(encoder_from_setting("auto"));
    EXPECT_FALSE(encoder_from_setting("h264_nvenc"));
}

TEST(HardwareFault, BlamesTheEncoderOnlyWhenItsLinesSaySo) {
    const struct {
        const char* what;
        VideoEncoder encoder;
        QStringList lines;
        bool crashed;
        std::optional<QString> reason;  // absent: not the encoder's fault
        bool session_limit;
    } cases[] = {
        {"NVENC without a driver (this machine's real words)",
         VideoEncoder::Nvenc,
         {"CMD> ffmpeg -y ...",
          "Stream mapping:", "[h264_nvenc @ 0x5625ce5d3e40] Cannot load libcuda.so.1",
          "Error initializing output stream 0:0 -- Error while opening encoder for output stream "
          "#0:0 - maybe incorrect parameters such as bit_rate, rate, width or height",
          "Conversion failed!"},
         false,
         "Cannot load libcuda.so.1",
         false},
        {"the session limit of a consumer card", VideoEncoder::Nvenc,
         QString::fromLatin1(cwtest::kSessionLimitLines).split(u'\n'), false,
         "OpenEncodeSessionEx failed: out of memory (10): (no details)", true},
        {"Quick Sync without its runtime",
         VideoEncoder::Qsv,
         {"[h264_qsv @ 0x5556ec5b1980] Error initializing an internal MFX session: "
          "unsupported (-3)",
          "Conversion failed!"},
         false,
         "Error initializing an internal MFX session: unsupported (-3)",
         false},
        {"a VAAPI device that will not open",
         VideoEncoder::Vaapi,
         {"[AVHWDeviceContext @ 0x5618342f1b40] No VA display found for device "
          "/dev/dri/renderD128.",
          "Device creation failed: -22.",
          "Failed to set value '/dev/dri/renderD128' for option 'vaapi_device': Invalid argument"},
         false,
         "No VA display found for device /dev/dri/renderD128.",
         false},
        {"an encoder that breaks down mid-encode", VideoEncoder::Nvenc,
         QString::fromLatin1(cwtest::kBrokenEncoderLines).split(u'\n'), false,
         "EncodePicture failed!: generic error (20)", false},
        {"a clip that cannot be read is not the encoder's fault",
         VideoEncoder::Nvenc,
         {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55] moov atom not found",
          "/in/bad.mp4: Invalid data found when processing input"},
         false,
         std::nullopt,
         false},
        {"another encoder's words do not count",
         VideoEncoder::Qsv,
         {"[h264_nvenc @ 0x55] Cannot load libcuda.so.1"},
         false,
         std::nullopt,
         false},
        {"an encoder that crashed without a word",
         VideoEncoder::Nvenc,
         {"frame=   10 fps=0.0 q=0.0 size=       0kB time=00:00:00.30 bitrate=   0.0kbits/s"},
         true,
         "ffmpeg 异常结束",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto fault = hardware_fault(c.lines, c.encoder, c.crashed);
        ASSERT_EQ(bool(fault), bool(c.reason));
        if (!fault)
            continue;
        EXPECT_EQ(fault->reason, *c.reason);
        EXPECT_EQ(fault->session_limit, c.session_limit);
        EXPECT_EQ(fault_text(*fault),
                  c.session_limit ? QStringLiteral("编码会话已满：") + *c.reason : *c.reason);
    }
}

// The arguments one run of a fake tool was given, one per line.
QStringList recorded_args(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList args = QString::fromUtf8(f.readAll()).split(u'\n');
    if (!args.isEmpty() && args.back().isEmpty())
        args.removeLast();
    return args;
}

TEST(TestEncode, VerdictsOnSuccessFailureHangAndSessionLimit) {
    const QString dir = cwtest::new_temp_dir("fake");
    // Each fake notes its arguments; the last one is the file to write.
    const QString note = QStringLiteral("printf '%s\\n' \"$@\" > '%1/args'\n").arg(dir);
    const struct {
        const char* what;
        QString body;
        ProofVerdict verdict;
        QString reason;
    } cases[] = {
        {"one frame written",
         note + "for last; do :; done\necho frame > \"$last\"\n",
         ProofVerdict::Works,
         {}},
        {"fails at the start",
         note + "echo '[h264_nvenc @ 0x55] Cannot load libcuda.so.1' >&2\n"
                "echo 'Conversion failed!' >&2\nexit 1\n",
         ProofVerdict::Fails, "Cannot load libcuda.so.1"},
        {"every session taken",
         note + "printf '" + QString::fromLatin1(cwtest::kSessionLimitLines) + "' >&2\nexit 1\n",
         ProofVerdict::SessionLimit,
         "OpenEncodeSessionEx failed: out of memory (10): (no details)"},
        {"exit code 0 and no file", note + "exit 0\n", ProofVerdict::Fails, "没有生成文件"},
        {"hangs past the limit", note + "echo 'waiting for the driver' >&2\nsleep 30\n",
         ProofVerdict::Hangs, "试编码 0.5 秒内未完成"},
    };
    ProofSetup setup;
    setup.timeout_ms = 500;
    setup.work_dir = dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString fake = write_script(dir + "/ffmpeg", "#!/bin/sh\n" + c.body);
        QElapsedTimer clock;
        clock.start();
        const EncoderProof p = prove_encoder(fake, VideoEncoder::Nvenc, setup);
        EXPECT_EQ(int(p.verdict), int(c.verdict));
        EXPECT_EQ(p.reason, c.reason);
        // A hung test is ended at its limit, and nothing of it stays behind.
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(QDir(dir).entryList({"clipweave-encoder-test-*"}, QDir::AllEntries),
                  QStringList{});
        // The command: one frame of a colour source into the encoder, with
        // the options a real encode would use.
        const QStringList args = recorded_args(dir + "/args");
        ASSERT_FALSE(args.isEmpty());
        EncoderSettings nvenc;
        nvenc.encoder = VideoEncoder::Nvenc;
        EXPECT_EQ(QStringList{fake} + args, encoder_test_command(fake, nvenc, args.back()));
        EXPECT_EQ(args.mid(0, 9).join(u' '),
                  "-hide_banner -nostdin -y -f lavfi -i color=c=black:s=320x240:r=30 -frames:v 1");
        EXPECT_TRUE(args.join(u' ').contains(
            "-c:v h264_nvenc -preset p4 -rc vbr -cq 18 -b:v 0 -pix_fmt yuv420p -an -f mp4"));
    }
}

TEST(TestEncode, TheRealFfmpegOnThisMachine) {
    // The test encode itself is sound: x264 passes it.
    const EncoderProof x264 = prove_encoder("ffmpeg", VideoEncoder::X264, {});
    EXPECT_TRUE(x264.works()) << x264.reason.toStdString();
    // NVENC and Quick Sync are built in but have no chip here.
    const EncoderProof nvenc = prove_encoder("ffmpeg", VideoEncoder::Nvenc, {});
    EXPECT_EQ(int(nvenc.verdict), int(ProofVerdict::Fails));
    EXPECT_EQ(nvenc.reason, "Cannot load libcuda.so.1");
    EXPECT_EQ(proof_line(nvenc), "h264_nvenc：不可用（Cannot load libcuda.so.1）");
    const EncoderProof qsv = prove_encoder("ffmpeg", VideoEncoder::Qsv, {});
    EXPECT_EQ(int(qsv.verdict), int(ProofVerdict::Fails));
    EXPECT_TRUE(qsv.reason.contains("MFX session")) << qsv.reason.toStdString();

    // VAAPI needs a render node: none at all, then one that is no device.
    ProofSetup setup;
    setup.render_node_dir = cwtest::new_temp_dir("dri");
    const EncoderProof none = prove_encoder("ffmpeg", VideoEncoder::Vaapi, setup);
    EXPECT_EQ(int(none.verdict), int(ProofVerdict::NoDevice));
    EXPECT_EQ(none.reason, QStringLiteral("没有渲染设备 %1/renderD*").arg(setup.render_node_dir));
    EXPECT_FALSE(none.lasting());
    cwtest::write_file(setup.render_node_dir + "/card0", "");
    cwtest::write_file(setup.render_node_dir + "/renderD129", "");
    cwtest::write_file(setup.render_node_dir + "/renderD128", "");
    const EncoderProof fake_node = prove_encoder("ffmpeg", VideoEncoder::Vaapi, setup);
    EXPECT_EQ(int(fake_node.verdict), int(ProofVerdict::Fails));
    EXPECT_EQ(fake_node.device, setup.render_node_dir + "/renderD128");
    EXPECT_FALSE(fake_node.reason.isEmpty());
}

// The verdicts go to an empty cache folder of the test's own.
struct FreshCacheDir {
    const QString dir = cwtest::new_temp_dir("cache");
    const cwtest::EnvGuard env{"CLIPWEAVE_CACHE_DIR", dir.toUtf8()};
};

TEST(EncoderCache, TestedOncePerFfmpegAndAgainWhenItChanges) {
    const FreshCacheDir cache;
    EXPECT_EQ(QFileInfo(encoder_cache_file()).absolutePath(),
              QFileInfo(probe_cache_file()).absolutePath());
    const QString dir = cwtest::new_temp_dir("fake");
    // NVENC works and Quick Sync has every session taken; each test encode
    // is counted.
    const QString body = QStringLiteral(
                             "#!/bin/sh\n"
                             "case \"$*\" in -version) echo 'ffmpeg version 9.9-test Copyright'; "
                             "exit 0;; esac\n"
                             "echo x >> '%1/tests'\n"
                             "case \"$*\" in *h264_qsv*) printf '%2' >&2; exit 1;; esac\n"
                             "for last; do :; done\necho frame > \"$last\"\n")
                             .arg(dir, QString::fromLatin1(cwtest::kSessionLimitLines));
    const QString fake = write_script(dir + "/ffmpeg", body);
    auto tests_run = [&] {
        QFile f(dir + "/tests");
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    };
    const std::vector<VideoEncoder> both{VideoEncoder::Nvenc, VideoEncoder::Qsv};
    cwtest::LogCapture log;

    EncoderSurvey s = survey_encoders(fake, both, false, false, {}, log.fn());
    EXPECT_TRUE(s.tested_now);
    EXPECT_EQ(tests_run(), 2);
    ASSERT_EQ(s.proofs.size(), 2u);
    EXPECT_TRUE(s.proofs[0].works());
    EXPECT_EQ(int(s.proofs[1].verdict), int(ProofVerdict::SessionLimit));
    EXPECT_EQ(
        log.lines(),
        (QStringList{
            QStringLiteral("[编码器] 检测硬件编码：用 ffmpeg 9.9-test（%1）逐个试编码 1 帧…")
                .arg(fake),
            "[编码器] h264_nvenc：可用",
            "[编码器] h264_qsv：编码会话已满（OpenEncodeSessionEx failed: out of memory (10): "
            "(no details)），不算作故障，下次重新检测"}));

    // The next time NVENC's verdict is kept; the session limit proved
    // nothing, so Quick Sync is tested again.
    cwtest::LogCapture again;
    s = survey_encoders(fake, both, false, false, {}, again.fn());
    EXPECT_EQ(tests_run(), 3);
    EXPECT_TRUE(s.proofs[0].works());
    EXPECT_EQ(
        again.lines().mid(0, 2),
        (QStringList{"[编码器] 本机这个 ffmpeg 已检测过硬件编码，沿用检测结果（重新检测：“检测"
                     "硬件编码”或 --list-encoders）。",
                     "[编码器] h264_nvenc：可用"}));

    // Stopping at the first that works tests nothing more.
    s = survey_encoders(fake, both, false, true, {}, {});
    EXPECT_EQ(tests_run(), 3);
    EXPECT_EQ(s.proofs.size(), 1u);
    EXPECT_FALSE(s.tested_now);

    // Asked afresh ("检测硬件编码", --list-encoders), both are tested.
    survey_encoders(fake, both, true, false, {}, {});
    EXPECT_EQ(tests_run(), 5);

    // A changed ffmpeg (an update puts a new file in its place) is tested
    // again; so is a copy of it elsewhere.
    const auto when = std::filesystem::last_write_time(fake.toStdString());
    std::filesystem::last_write_time(fake.toStdString(), when - std::chrono::hours(24));
    survey_encoders(fake, {VideoEncoder::Nvenc}, false, false, {}, {});
    EXPECT_EQ(tests_run(), 6);
    survey_encoders(fake, {VideoEncoder::Nvenc}, false, false, {}, {});
    EXPECT_EQ(tests_run(), 6);
    const QString other_dir = cwtest::new_temp_dir("fake");
    QFile::copy(fake, other_dir + "/ffmpeg");
    survey_encoders(other_dir + "/ffmpeg", {VideoEncoder::Nvenc}, false, false, {}, {});
    EXPECT_EQ(tests_run(), 7);

    // A damaged file is no verdict: it is tested again and written anew.
    cwtest::write_file(encoder_cache_file(), "{ not json");
    survey_encoders(fake, {VideoEncoder::Nvenc}, false, false, {}, {});
    EXPECT_EQ(tests_run(), 8);
    survey_encoders(fake, {VideoEncoder::Nvenc}, false, false, {}, {});
    EXPECT_EQ(tests_run(), 8);
}

TEST(EncoderCache, KeepsTheFewFfmpegFilesUsedLast) {
    const FreshCacheDir cache;
    const QString file = encoder_cache_file();
    const EncoderProof works{VideoEncoder::Nvenc, ProofVerdict::Works, {}, {}};
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(keep_proofs(file, QStringLiteral("tool-%1").arg(i), "1.0", {works}));
        QThread::msleep(2);  // every entry a time of its own
    }
    EXPECT_TRUE(cached_proofs(file, "tool-0").empty());
    EXPECT_TRUE(cached_proofs(file, "tool-3").empty());
    ASSERT_EQ(cached_proofs(file, "tool-4").size(), 1u);
    ASSERT_EQ(cached_proofs(file, "tool-11").size(), 1u);
    EXPECT_TRUE(cached_proofs(file, "tool-11")[0].works());
}

}  // namespace
