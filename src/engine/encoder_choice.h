#pragma once

// Which H.264 encoder a run uses, from the encoder setting and what the test
// encodes of this machine said.

#include "media/encoder_table.h"
#include "media/encoders.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cw {

// The encoders whose verdicts the setting needs on `os`: none for "x264",
// every candidate for "auto", the one named (when it is a candidate there).
std::vector<VideoEncoder> encoders_to_survey(const QString& setting, HostOs os);

struct EncoderChoice {
    VideoEncoder encoder = VideoEncoder::X264;
    QString device;     // VAAPI's render node
    QStringList lines;  // what the log says about the choice
    // Why the run cannot start with this setting: a named encoder that is
    // not made for this system or did not pass its test. A run never drops
    // to x264 behind the user's back.
    std::optional<QString> refusal;
};

// "auto" takes the first candidate that works, else x264 and says why; a
// named encoder is used when it works, or when its test met the session
// limit (the outputs it then fails are made on the CPU).
EncoderChoice choose_encoder(const QString& setting, HostOs os,
                             const std::vector<EncoderProof>& proofs);

// What "auto" comes to, for the list of verdicts: "自动（auto）将使用 …".
QString auto_choice_line(HostOs os, const std::vector<EncoderProof>& proofs);

}  // namespace cw
