#include "media/encoders.h"

#include "base/paths.h"
#include "base/whole_file.h"
#include "media/child_process.h"
#include "media/ffmpeg_progress.h"
#include "media/probe_cache.h"
#include "media/process.h"
#include "media/run_cmd.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <variant>

namespace cw {

namespace {

// "[h264_nvenc @ 0x55d0c0e1a2c0] Cannot load libcuda.so.1" -> the message.
QString without_context(const QString& line) {
    static const QRegularExpression prefix(QStringLiteral("^\\[[^\\]]* @ [^\\]]*\\]\\s*"));
    return line.trimmed().remove(prefix);
}

bool from_context(const QString& line, QStringView name) {
    return line.startsWith(u'[') && line.mid(1).startsWith(name) &&
           line.contains(QStringLiteral(" @ "));
}

// Words of a failing encoder or device beyond the ones every ffmpeg error
// line has ("No usable encoding entrypoint", "not supported").
bool says_failure(const QString& line) {
    return is_ffmpeg_error_line(line) || line.contains(QStringLiteral("unsupported")) ||
           line.contains(QStringLiteral("not supported")) ||
           line.contains(QStringLiteral("No usable")) || line.contains(QStringLiteral("No VA "));
}

QStringList tool_lines(const QStringList& lines) {
    QStringList out;
    for (const QString& l : lines)
        if (!l.startsWith(QStringLiteral("CMD> ")) && !is_command_failed_line(l) &&
            !l.trimmed().isEmpty())
            out << l.trimmed();
    return out;
}

// The test encode's frame: a colour source big enough for every encoder's
// smallest size and a multiple of 16 both ways.
const QString kTestSource = QStringLiteral("color=c=black:s=320x240:r=30");

// The verdicts of the few ffmpeg files used last are kept.
constexpr int kKeptTools = 8;

QString verdict_key(ProofVerdict v) {
    switch (v) {
        case ProofVerdict::Works:
            return QStringLiteral("works");
        case ProofVerdict::Fails:
            return QStringLiteral("fails");
        case ProofVerdict::Hangs:
            return QStringLiteral("hangs");
        case ProofVerdict::SessionLimit:
            return QStringLiteral("session-limit");
        case ProofVerdict::NoDevice:
            return QStringLiteral("no-device");
        case ProofVerdict::Stopped:
            return QStringLiteral("stopped");
    }
    return {};
}

std::optional<ProofVerdict> verdict_from_key(const QString& key) {
    for (ProofVerdict v : {ProofVerdict::Works, ProofVerdict::Fails, ProofVerdict::Hangs})
        if (verdict_key(v) == key)
            return v;
    return std::nullopt;
}

QJsonObject read_cache(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    return doc.isObject() ? doc.object() : QJsonObject{};
}

}  // namespace

std::optional<EncoderFault> hardware_fault(const QStringList& raw_lines, VideoEncoder encoder,
                                           bool crashed) {
    const QStringList lines = tool_lines(raw_lines);
    for (const QString& l : lines)
        if (l.contains(QStringLiteral("OpenEncodeSessionEx failed: out of memory")))
            return EncoderFault{without_context(l), true};
    const QString codec = encoder_codec(encoder);
    // In the order of how surely a line blames the encoder: its own words,
    // its device's, then ffmpeg's word that the encoder would not open or
    // stopped taking frames.
    const std::vector<std::function<bool(const QString&)>> tests = {
        [&](const QString& l) { return from_context(l, codec) && says_failure(l); },
        [&](const QString& l) {
            return (from_context(l, u"AVHWDeviceContext") ||
                    from_context(l, u"AVHWFramesContext") || from_context(l, u"hwupload") ||
                    from_context(l, u"Parsed_hwupload")) &&
                   says_failure(l);
        },
        [&](const QString& l) {
            return l.contains(QStringLiteral("Device creation failed")) ||
                   (l.contains(QStringLiteral("vaapi_device")) && says_failure(l));
        },
        [&](const QString& l) {
            return l.contains(QStringLiteral("Error while opening encoder")) ||
                   l.contains(QStringLiteral("Error initializing output stream")) ||
                   l.contains(QStringLiteral("Error submitting video frame to the encoder")) ||
                   l.contains(QStringLiteral("Video encoding failed"));
        },
    };
    for (const auto& blames : tests)
        for (const QString& l : lines)
            if (blames(l))
                return EncoderFault{without_context(l), false};
    if (crashed)
        return EncoderFault{QStringLiteral("ffmpeg 异常结束"), false};
    return std::nullopt;
}

QString fault_text(const EncoderFault& fault) {
    return fault.session_limit ? QStringLiteral("编码会话已满：") + fault.reason : fault.reason;
}

QString proof_line(const EncoderProof& p) {
    const QString name = encoder_codec(p.encoder);
    switch (p.verdict) {
        case ProofVerdict::Works:
            return QStringLiteral("%1：可用").arg(name);
        case ProofVerdict::Fails:
        case ProofVerdict::Hangs:
        case ProofVerdict::NoDevice:
            return QStringLiteral("%1：不可用（%2）").arg(name, p.reason);
        case ProofVerdict::SessionLimit:
            return QStringLiteral("%1：编码会话已满（%2），不算作故障，下次重新检测")
                .arg(name, p.reason);
        case ProofVerdict::Stopped:
            return QStringLiteral("%1：未检测完（已停止）").arg(name);
    }
    return name;
}

QString first_render_node(QStringList entries) {
    entries.sort();
    for (const QString& e : entries)
        if (e.startsWith(QStringLiteral("renderD")))
            return e;
    return {};
}

QStringList encoder_test_command(const QString& ffmpeg, const EncoderSettings& settings,
                                 const QString& out_path) {
    QStringList cmd{ffmpeg};
    cmd << encoder_device_args(settings) << "-hide_banner"
        << "-nostdin"
        << "-y"
        << "-f"
        << "lavfi"
        << "-i" << kTestSource << "-frames:v"
        << "1";
    const QString upload = encoder_upload_filter(settings);
    if (!upload.isEmpty())
        cmd << "-vf" << upload;
    cmd << video_codec_args(settings) << "-an"
        << "-f"
        << "mp4" << out_path;
    return cmd;
}

EncoderProof judge_test_encode(VideoEncoder encoder, bool timed_out, std::optional<int> exit_code,
                               bool file_made, const QStringList& raw_lines, int timeout_ms) {
    EncoderProof p;
    p.encoder = encoder;
    if (timed_out) {
        p.verdict = ProofVerdict::Hangs;
        p.reason = QStringLiteral("试编码 %1 秒内未完成").arg(timeout_ms / 1000.0);
        return p;
    }
    if (exit_code && *exit_code == 0 && file_made) {
        p.verdict = ProofVerdict::Works;
        return p;
    }
    const QStringList lines = tool_lines(raw_lines);
    if (const auto fault = hardware_fault(lines, encoder, !exit_code)) {
        p.verdict = fault->session_limit ? ProofVerdict::SessionLimit : ProofVerdict::Fails;
        p.reason = fault->reason;
        return p;
    }
    p.verdict = ProofVerdict::Fails;
    for (const QString& l : lines)
        if (is_ffmpeg_error_line(l) && p.reason.isEmpty())
            p.reason = without_context(l);
    if (p.reason.isEmpty() && !lines.isEmpty())
        p.reason = without_context(lines.back());
    if (p.reason.isEmpty())
        p.reason = exit_code && *exit_code == 0 ? QStringLiteral("没有生成文件")
                   : exit_code                  ? QStringLiteral("退出码 %1").arg(*exit_code)
                                                : QStringLiteral("ffmpeg 异常结束");
    return p;
}

namespace {

// VAAPI's render node, or the verdict that there is nothing to test.
std::variant<QString, EncoderProof> render_node(VideoEncoder encoder, const ProofSetup& setup) {
    if (encoder != VideoEncoder::Vaapi)
        return QString();
    const QDir dir(setup.render_node_dir);
    const QString node = first_render_node(dir.entryList(QDir::System | QDir::Files));
    if (node.isEmpty())
        return EncoderProof{encoder,
                            ProofVerdict::NoDevice,
                            QStringLiteral("没有渲染设备 %1/renderD*").arg(setup.render_node_dir),
                            {}};
    return dir.filePath(node);
}

}  // namespace

EncoderProof prove_encoder(const QString& ffmpeg, VideoEncoder encoder, const ProofSetup& setup) {
    EncoderSettings settings;
    settings.encoder = encoder;
    const auto node = render_node(encoder, setup);
    if (const auto* none = std::get_if<EncoderProof>(&node))
        return *none;
    settings.device = std::get<QString>(node);
    QTemporaryDir dir((setup.work_dir.isEmpty() ? QDir::tempPath() : setup.work_dir) +
                      QStringLiteral("/clipweave-encoder-test-XXXXXX"));
    if (!dir.isValid())
        return {encoder, ProofVerdict::Fails,
                QStringLiteral("无法创建临时目录：") + dir.errorString(), settings.device};
    const QString out = dir.filePath(QStringLiteral("frame.mp4"));
    const QStringList cmd = encoder_test_command(ffmpeg, settings, out);

    // A stop ends the test at once: it is not worth waiting for.
    ChildProcess child(thread_child_token(), ChildProcess::EndOn::Stop);
    child.set_command(cmd.value(0), cmd.mid(1));
    child.set_merged_output(true);
    if (!child.start()) {
        if (child.cancelled())
            return {encoder, ProofVerdict::Stopped, {}, settings.device};
        return {encoder, ProofVerdict::Fails,
                QStringLiteral("无法启动程序 %1：%2").arg(ffmpeg, child.error_string()),
                settings.device};
    }
    QStringList lines;
    LineSplitter splitter;
    const auto keep = [&](const QString& line) {
        // A hanging encoder may write without end; its first words say why.
        if (lines.size() < 400)
            lines << line;
    };
    const QDeadlineTimer deadline(setup.timeout_ms);
    bool timed_out = false;
    while (!child.stdout_at_end() && !child.cancelled()) {
        if (deadline.hasExpired()) {
            timed_out = true;
            child.end();
            break;
        }
        splitter.feed(child.read_stdout(int(std::min<qint64>(deadline.remainingTime(), 100))),
                      keep);
    }
    splitter.feed(child.read_stdout(0), keep);
    splitter.finish(keep);
    if (child.cancelled())
        return {encoder, ProofVerdict::Stopped, {}, settings.device};
    const QFileInfo made(out);
    EncoderProof p = judge_test_encode(encoder, timed_out, child.exit_code(),
                                       made.isFile() && made.size() > 0, lines, setup.timeout_ms);
    p.device = settings.device;
    return p;
}

QString encoder_cache_file() {
    const QString probes = probe_cache_file();
    if (probes.isEmpty())
        return {};
    return join_path(QFileInfo(probes).absolutePath(), QStringLiteral("hw-encoders.json"));
}

std::optional<QString> ffmpeg_identity(const QString& ffmpeg) {
    QString located = ffmpeg;
    if (!ffmpeg.contains(u'/') && !ffmpeg.contains(u'\\'))
        located = QStandardPaths::findExecutable(ffmpeg);
    const QString real = located.isEmpty() ? QString() : QFileInfo(located).canonicalFilePath();
    if (real.isEmpty())
        return std::nullopt;
    std::error_code ec;
    const auto size = std::filesystem::file_size(fs_path(real), ec);
    if (ec)
        return std::nullopt;
    const auto mtime = std::filesystem::last_write_time(fs_path(real), ec);
    if (ec)
        return std::nullopt;
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
    // A cache folder can move with a user's profile; the verdicts belong to
    // the machine whose chip and driver were tested.
    const QString machine =
        QSysInfo::machineHostName() + u'/' + QString::fromLatin1(QSysInfo::machineUniqueId());
    return QStringLiteral("%1|%2|%3|%4").arg(real).arg(qint64(size)).arg(qint64(ns)).arg(machine);
}

std::vector<EncoderProof> cached_proofs(const QString& file, const QString& identity) {
    std::vector<EncoderProof> out;
    const QJsonObject tool =
        read_cache(file).value(QStringLiteral("tools")).toObject().value(identity).toObject();
    const QJsonObject encoders = tool.value(QStringLiteral("encoders")).toObject();
    for (auto it = encoders.begin(); it != encoders.end(); ++it) {
        const QJsonObject e = it.value().toObject();
        const auto verdict = verdict_from_key(e.value(QStringLiteral("verdict")).toString());
        std::optional<VideoEncoder> encoder;
        for (const QString& value : encoder_setting_values())
            if (const auto enc = encoder_from_setting(value);
                enc && encoder_codec(*enc) == it.key())
                encoder = enc;
        if (!verdict || !encoder)
            continue;
        out.push_back({*encoder, *verdict, e.value(QStringLiteral("reason")).toString(),
                       e.value(QStringLiteral("device")).toString()});
    }
    return out;
}

bool keep_proofs(const QString& file, const QString& identity, const QString& version,
                 const std::vector<EncoderProof>& proofs) {
    if (file.isEmpty() || !make_folder(QFileInfo(file).absolutePath()))
        return false;
    QJsonObject root = read_cache(file);
    QJsonObject tools = root.value(QStringLiteral("tools")).toObject();
    QJsonObject tool = tools.value(identity).toObject();
    QJsonObject encoders = tool.value(QStringLiteral("encoders")).toObject();
    for (const EncoderProof& p : proofs) {
        if (!p.lasting())
            continue;
        encoders.insert(encoder_codec(p.encoder),
                        QJsonObject{{QStringLiteral("verdict"), verdict_key(p.verdict)},
                                    {QStringLiteral("reason"), p.reason},
                                    {QStringLiteral("device"), p.device}});
    }
    tool.insert(QStringLiteral("encoders"), encoders);
    if (!version.isEmpty())
        tool.insert(QStringLiteral("ffmpeg_version"), version);
    tool.insert(QStringLiteral("tested"),
                QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    tools.insert(identity, tool);
    // Forget the ffmpeg files tested longest ago.
    while (tools.size() > kKeptTools) {
        QString oldest;
        QString oldest_time;
        for (auto it = tools.begin(); it != tools.end(); ++it) {
            const QString t = it.value().toObject().value(QStringLiteral("tested")).toString();
            if (oldest.isEmpty() || t < oldest_time) {
                oldest = it.key();
                oldest_time = t;
            }
        }
        tools.remove(oldest);
    }
    root.insert(QStringLiteral("tools"), tools);
    // Written whole under a temporary name, so a reader never sees half.
    return !write_whole_file(file, QJsonDocument(root).toJson());
}

QString ffmpeg_version(const QString& ffmpeg) {
    const auto run = capture_run(ffmpeg, {QStringLiteral("-version")});
    if (!run || !run->normal_exit)
        return {};
    const QString first = QString::fromUtf8(run->out).section(u'\n', 0, 0).trimmed();
    const QString head = QStringLiteral("ffmpeg version ");
    if (!first.startsWith(head))
        return {};
    return first.mid(head.size()).section(u' ', 0, 0);
}

EncoderSurvey survey_encoders(const QString& ffmpeg, const std::vector<VideoEncoder>& encoders,
                              bool fresh, bool until_one_works, const ProofSetup& setup,
                              const LogFn& log) {
    const auto say = [&](const QString& line) {
        if (log)
            log(QStringLiteral("[编码器] ") + line);
    };
    const QString file = encoder_cache_file();
    const std::optional<QString> identity = ffmpeg_identity(ffmpeg);
    std::vector<EncoderProof> known;
    if (!fresh && identity)
        known = cached_proofs(file, *identity);

    EncoderSurvey survey;
    bool said_cached = false;
    bool said_testing = false;
    QString version;
    for (VideoEncoder encoder : encoders) {
        const auto cached = std::find_if(known.begin(), known.end(), [&](const EncoderProof& p) {
            return p.encoder == encoder;
        });
        EncoderProof proof;
        if (cached != known.end()) {
            if (!said_cached) {
                say(QStringLiteral(
                    "本机这个 ffmpeg 已检测过硬件编码，沿用检测结果（重新检测：“检测硬件编码”或 "
                    "--list-encoders）。"));
                said_cached = true;
            }
            proof = *cached;
        } else if (const auto node = render_node(encoder, setup);
                   std::holds_alternative<EncoderProof>(node)) {
            proof = std::get<EncoderProof>(node);
        } else {
            if (!said_testing) {
                version = ffmpeg_version(ffmpeg);
                say(QStringLiteral("检测硬件编码：用 ffmpeg %1（%2）逐个试编码 1 帧…")
                        .arg(version.isEmpty() ? QStringLiteral("?") : version, ffmpeg));
                said_testing = true;
            }
            proof = prove_encoder(ffmpeg, encoder, setup);
            survey.tested_now = true;
        }
        say(proof_line(proof));
        survey.proofs.push_back(proof);
        if (proof.verdict == ProofVerdict::Stopped || (until_one_works && proof.works()))
            break;
    }
    if (survey.tested_now && identity && !keep_proofs(file, *identity, version, survey.proofs) &&
        log)
        log(QStringLiteral("[警告] 无法保存硬件编码的检测结果，下次将重新检测：") + file);
    return survey;
}

}  // namespace cw
