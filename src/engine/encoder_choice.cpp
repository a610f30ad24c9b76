#include "engine/encoder_choice.h"

#include <algorithm>

namespace cw {

namespace {

const EncoderProof* proof_of(const std::vector<EncoderProof>& proofs, VideoEncoder encoder) {
    const auto it = std::find_if(proofs.begin(), proofs.end(),
                                 [&](const EncoderProof& p) { return p.encoder == encoder; });
    return it == proofs.end() ? nullptr : &*it;
}

QString setting_list(HostOs os) {
    QStringList values{QStringLiteral("auto"), QStringLiteral("x264")};
    for (VideoEncoder e : hardware_candidates(os))
        values << encoder_setting_value(e);
    return values.join(QStringLiteral("、"));
}

// "h264_nvenc：Cannot load libcuda.so.1；h264_qsv：…" for every candidate
// that does not work.
QString reasons(HostOs os, const std::vector<EncoderProof>& proofs) {
    QStringList parts;
    for (VideoEncoder e : hardware_candidates(os)) {
        const EncoderProof* p = proof_of(proofs, e);
        if (p && !p->works())
            parts << QStringLiteral("%1：%2").arg(
                encoder_codec(e), p->reason.isEmpty() ? QStringLiteral("未检测") : p->reason);
    }
    return parts.join(QStringLiteral("；"));
}

}  // namespace

std::vector<VideoEncoder> encoders_to_survey(const QString& setting, HostOs os) {
    const std::vector<VideoEncoder> candidates = hardware_candidates(os);
    if (setting == QLatin1String("auto"))
        return candidates;
    const auto named = encoder_from_setting(setting);
    if (named && std::find(candidates.begin(), candidates.end(), *named) != candidates.end())
        return {*named};
    return {};
}

QString auto_choice_line(HostOs os, const std::vector<EncoderProof>& proofs) {
    for (VideoEncoder e : hardware_candidates(os))
        if (const EncoderProof* p = proof_of(proofs, e); p && p->works())
            return QStringLiteral("自动（auto）：使用 %1。").arg(encoder_codec(e));
    if (hardware_candidates(os).empty())
        return QStringLiteral("自动（auto）：%1 上没有可试的硬件编码器，使用 x264。")
            .arg(host_os_name(os));
    return QStringLiteral("自动（auto）：没有可用的硬件编码器（%1），使用 x264。")
        .arg(reasons(os, proofs));
}

EncoderChoice choose_encoder(const QString& setting, HostOs os,
                             const std::vector<EncoderProof>& proofs) {
    EncoderChoice c;
    if (setting.isEmpty() || setting == QLatin1String("x264"))
        return c;
    const auto say = [&](const QString& text) { c.lines << QStringLiteral("[编码器] ") + text; };
    // A stop during the tests ends the run before it makes anything.
    for (const EncoderProof& p : proofs)
        if (p.verdict == ProofVerdict::Stopped)
            return c;
    if (setting == QLatin1String("auto")) {
        for (VideoEncoder e : hardware_candidates(os)) {
            if (const EncoderProof* p = proof_of(proofs, e); p && p->works()) {
                c.encoder = e;
                c.device = p->device;
                break;
            }
        }
        say(auto_choice_line(os, proofs));
        return c;
    }
    const auto named = encoder_from_setting(setting);
    if (!named) {
        c.refusal = QStringLiteral("未知的编码器“%1”；可选：%2。").arg(setting, setting_list(os));
        return c;
    }
    const QString codec = encoder_codec(*named);
    if (encoders_to_survey(setting, os).empty()) {
        c.refusal = QStringLiteral("编码器 %1（%2）不适用于 %3；可选：%4。")
                        .arg(setting, codec, host_os_name(os), setting_list(os));
        return c;
    }
    const EncoderProof* p = proof_of(proofs, *named);
    if (!p) {
        c.refusal = QStringLiteral("未能检测编码器 %1。").arg(codec);
        return c;
    }
    if (p->works() || p->verdict == ProofVerdict::SessionLimit) {
        c.encoder = *named;
        c.device = p->device;
        if (p->verdict == ProofVerdict::SessionLimit)
            say(QStringLiteral("%1 检测时编码会话已满，仍按所选使用；失败的输出改用 CPU 编码。")
                    .arg(codec));
        return c;
    }
    c.refusal = QStringLiteral(
                    "所选编码器 %1 在本机不可用：%2。请改选 x264 或 auto；更换显卡或驱动后，"
                    "用“检测硬件编码”（--list-encoders）重新检测。")
                    .arg(codec, p->reason);
    return c;
}

}  // namespace cw
