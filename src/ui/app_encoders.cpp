#include "engine/encoder_choice.h"
#include "engine/run.h"
#include "media/child_process.h"
#include "media/encoders.h"
#include "media/tools.h"
#include "ui/app.h"

#include <QMetaObject>
#include <QPointer>
#include <QPushButton>

namespace cw {

void App::detect_encoders() {
    if (detecting_encoders())
        return;
    form_->btn_detect_encoders->setEnabled(false);
    _log(output_separator());
    detect_stop_ = std::make_shared<StopEvent>();
    // The test encodes take a moment each (up to their limit), so they run
    // beside the window; every line is handed to it as it is known.
    QPointer<App> self(this);
    const auto post = [self](const QString& line) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, line] {
                if (self)
                    self->_log(line);
            },
            Qt::QueuedConnection);
    };
    detect_thread_ = std::thread([self, post, stop = detect_stop_] {
        ChildTokenScope token(stop);
        const QString ffmpeg = which_ff(QStringLiteral("ffmpeg.exe"));
        if (!ffmpeg_identity(ffmpeg)) {
            post(QStringLiteral("[编码器] 找不到 ffmpeg：%1").arg(ffmpeg));
        } else {
            const HostOs os = host_os();
            const EncoderSurvey survey =
                survey_encoders(ffmpeg, hardware_candidates(os), true, false, ProofSetup{}, post);
            if (!stop->is_set())
                post(QStringLiteral("[编码器] ") + auto_choice_line(os, survey.proofs));
            QMetaObject::invokeMethod(
                self.data(),
                [self, proofs = survey.proofs] {
                    if (self)
                        self->form_->mark_encoders(proofs);
                },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (!self)
                    return;
                // Posting this was the thread's last act.
                self->detect_thread_.join();
                self->flush_log();
                self->form_->btn_detect_encoders->setEnabled(true);
            },
            Qt::QueuedConnection);
    });
}

std::vector<EncoderProof> App::known_encoder_proofs() const {
    const std::optional<QString> identity = ffmpeg_identity(which_ff(QStringLiteral("ffmpeg.exe")));
    if (!identity)
        return {};
    return cached_proofs(encoder_cache_file(), *identity);
}

std::optional<QString> App::encoder_refusal(const QString& setting) const {
    // Only a named graphics encoder with a lasting verdict is refused here;
    // one never tested is tested by the run itself.
    const std::optional<VideoEncoder> named = encoder_from_setting(setting);
    if (!named || !is_hardware(*named))
        return std::nullopt;
    const std::vector<EncoderProof> proofs = known_encoder_proofs();
    for (const EncoderProof& p : proofs)
        if (p.encoder == *named && p.lasting())
            return choose_encoder(setting, host_os(), proofs).refusal;
    return std::nullopt;
}

void App::_end_encoder_detection() {
    if (!detect_thread_.joinable())
        return;
    // A window that closes does not wait for the tests: the running one is
    // ended.
    if (detect_stop_)
        detect_stop_->end_now();
    detect_thread_.join();
}

}  // namespace cw
