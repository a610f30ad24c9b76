#pragma once

// Proof that a graphics encoder works on this machine. ffmpeg lists every
// encoder it was built with, whether or not the machine has the chip and
// driver for it, so listing proves nothing: each candidate encodes one frame
// of a colour source through the located ffmpeg, within a time limit, and
// works when that ends with exit code 0 and a file. The verdicts are kept
// beside the probe cache, per ffmpeg file and machine, so the test runs once;
// the window's "检测硬件编码" and `--list-encoders` run it again.

#include "base/callbacks.h"
#include "media/encoder_table.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cw {

// Why a hardware encoder failed, in the tool's words, when the output lines
// of a failed command blame the encoder (or its device) rather than
// something else, such as a clip that cannot be read.
struct EncoderFault {
    QString reason;
    // NVIDIA's consumer cards open only a few encode sessions at a time; a
    // failure for that reason says nothing about the encoder itself.
    bool session_limit = false;
};
std::optional<EncoderFault> hardware_fault(const QStringList& lines, VideoEncoder encoder,
                                           bool crashed);

// The text the log gives a fault: its reason, or for the session limit
// "编码会话已满：{reason}".
QString fault_text(const EncoderFault& fault);

enum class ProofVerdict {
    Works,
    Fails,         // the test encode failed: the encoder cannot be used here
    Hangs,         // it did not finish within the limit
    SessionLimit,  // every encode session is taken: tried again next time
    NoDevice,      // VAAPI without a render node: nothing to test
    Stopped        // the run was stopped during the test
};

struct EncoderProof {
    VideoEncoder encoder = VideoEncoder::X264;
    ProofVerdict verdict = ProofVerdict::Fails;
    QString reason;  // why it does not work
    QString device;  // the render node VAAPI uses
    bool works() const { return verdict == ProofVerdict::Works; }
    // Verdicts that hold until ffmpeg or the machine changes. The session
    // limit and a stop say nothing lasting, and a render node can appear
    // with a driver, at no cost to look for.
    bool lasting() const {
        return verdict == ProofVerdict::Works || verdict == ProofVerdict::Fails ||
               verdict == ProofVerdict::Hangs;
    }
};

// "h264_nvenc：可用", "h264_qsv：不可用（…）" and so on, for the log.
QString proof_line(const EncoderProof& proof);

// How a test encode is run: the system, the folder of render nodes, the
// limit, and where its one-frame file goes.
struct ProofSetup {
    HostOs os = host_os();
    QString render_node_dir = QStringLiteral("/dev/dri");
    int timeout_ms = 10000;
    QString work_dir;  // empty: the system's temporary folder
};

// The first render node ("renderD128", ...) among `entries` of the node
// folder, by name; empty when there is none.
QString first_render_node(QStringList entries);

// The one-frame test encode of `settings` into `out_path`.
QStringList encoder_test_command(const QString& ffmpeg, const EncoderSettings& settings,
                                 const QString& out_path);

// The verdict on a test encode that finished (or was ended after
// `timeout_ms`): `exit_code` empty when it did not exit by itself.
EncoderProof judge_test_encode(VideoEncoder encoder, bool timed_out, std::optional<int> exit_code,
                               bool file_made, const QStringList& lines, int timeout_ms);

// Runs the test encode of one candidate.
EncoderProof prove_encoder(const QString& ffmpeg, VideoEncoder encoder, const ProofSetup& setup);

// ---- what is known of one ffmpeg on this machine --------------------------

// The file that keeps the verdicts: "hw-encoders.json" beside the probe
// cache's file.
QString encoder_cache_file();

// The located ffmpeg as the cache knows it: its real file, that file's size
// and time, and the machine. Nothing when the file cannot be found.
std::optional<QString> ffmpeg_identity(const QString& ffmpeg);

// Lasting verdicts kept for `identity`, in `file`.
std::vector<EncoderProof> cached_proofs(const QString& file, const QString& identity);
// Keeps the lasting ones of `proofs` for `identity` (replacing what was
// kept for their encoders), with the ffmpeg version they were made with.
// The file keeps the few ffmpeg files used last. False when it cannot be
// written.
bool keep_proofs(const QString& file, const QString& identity, const QString& ffmpeg_version,
                 const std::vector<EncoderProof>& proofs);

// "5.1.9-0+deb12u1" from the first line of `ffmpeg -version`; empty when
// the tool cannot be run or says something else.
QString ffmpeg_version(const QString& ffmpeg);

// The verdicts for `encoders`: from the cache unless `fresh`, the others
// tested now (each logged as it is known) and kept. With `until_one_works`
// the tests stop at the first encoder that works.
struct EncoderSurvey {
    std::vector<EncoderProof> proofs;  // in the order asked
    bool tested_now = false;           // at least one test encode ran
};
EncoderSurvey survey_encoders(const QString& ffmpeg, const std::vector<VideoEncoder>& encoders,
                              bool fresh, bool until_one_works, const ProofSetup& setup,
                              const LogFn& log);

}  // namespace cw
