#pragma once

// The audit of an output folder: how alike every two of its outputs look,
// from the fingerprints its manifest keeps (and, for a video without one,
// from its picture), as pairs sorted by similarity, a histogram and a
// spreadsheet.

#include "base/callbacks.h"
#include "engine/distinctness.h"
#include "engine/fingerprint.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace cw {

inline constexpr char kAuditCsvFileName[] = "clipweave-similarity.csv";

struct AuditOutput {
    QString file;  // name in the folder
    Fingerprint fingerprint;
    // The parts of clips it shows, from its manifest line; none for a video
    // the manifest does not describe.
    std::vector<ClipSpan> spans{};
};

struct AuditPair {
    QString a;
    QString b;
    double similarity = 0.0;
    bool operator==(const AuditPair&) const = default;
};

// Every two outputs, the most alike first (equal ones by their names). A
// pair is as alike as their pictures look, or as the share of either that
// the other shows, whichever is more.
std::vector<AuditPair> audit_pairs(const std::vector<AuditOutput>& outputs);

// Pairs per tenth of the scale: [0, 0.1), [0.1, 0.2) ... [0.9, 1.0].
std::array<long long, 10> similarity_histogram(const std::vector<AuditPair>& pairs);

// The histogram as text lines, a bar of up to `width` characters each:
// "0.90–1.00  ####  5".
QStringList histogram_lines(const std::array<long long, 10>& histogram, int width = 40);

// The pairs as a spreadsheet: UTF-8 with a byte-order mark, "\r\n" line
// ends, one row per pair with the similarity to 4 decimals.
QByteArray audit_csv(const std::vector<AuditPair>& pairs);

struct AuditCollection {
    std::vector<AuditOutput> outputs;
    int fingerprinted = 0;   // videos fingerprinted from their picture
    QStringList unreadable;  // videos that could not be fingerprinted
};

// The outputs of `dir`: its manifest's lines whose file is there (the latest
// line of a name), with their fingerprints and clips, and the other videos of
// the folder (and those whose line has no fingerprint), fingerprinted by
// `ffmpeg` (their length from `ffprobe`). Hidden
// files (outputs still being made) are left out. `progress` hears of each
// video fingerprinted.
AuditCollection collect_audit_outputs(const QString& ffmpeg, const QString& ffprobe,
                                      const QString& dir, const LogFn& progress = {});

}  // namespace cw
