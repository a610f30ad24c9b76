/*
 * Rates how alike the videos of one folder are and turns the ratings into text and CSV.
 * collect_audit_outputs joins the manifest with the folder listing, taking a recorded fingerprint
 * where there is one and sampling the video's frames otherwise. audit_pairs scores its outputs two
 * by two, and the resulting list feeds both similarity_histogram, whose counts histogram_lines
 * draws, and audit_csv. The functions share no state, so each step depends only on what it is
 * passed.
 */
#include "engine/similarity_audit.h"

#include "base/extensions.h"
#include "base/paths.h"
#include "base/text_forms.h"
#include "engine/distinctness.h"
#include "engine/manifest.h"
#include "engine/source_library.h"
#include "media/frame_samples.h"
#include "media/probes.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace cw {

std::vector<AuditPair> audit_pairs(const std::vector<AuditOutput>& outputs) {
    std::vector<AuditPair> pairs;
    if (outputs.size() >= 2)
        pairs.reserve(outputs.size() * (outputs.size() - 1) / 2);
    // Starting j after i gives each pair once and no output against itself: 4 outputs make 6
    // pairs. shown_share is asked in both directions because it depends on which output comes
    // first.
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t j = i + 1; j < outputs.size(); ++j)
            pairs.push_back(
                AuditPair{outputs[i].file, outputs[j].file,
                          std::max({similarity(outputs[i].fingerprint, outputs[j].fingerprint),
                                    shown_share(outputs[i].spans, outputs[j].spans),
                                    shown_share(outputs[j].spans, outputs[i].spans)})});
    // Names break ties because std::sort does not keep the order of equal elements; without them,
    // equal pairs could change places between runs.
    std::sort(pairs.begin(), pairs.end(), [](const AuditPair& x, const AuditPair& y) {
        if (x.similarity != y.similarity)
            return x.similarity > y.similarity;
        if (x.a != y.a)
            return codepoint_less(x.a, y.a);
        return codepoint_less(x.b, y.b);
    });
    return pairs;
}

std::array<long long, 10> similarity_histogram(const std::vector<AuditPair>& pairs) {
    std::array<long long, 10> h{};
    for (const AuditPair& p : pairs) {
        // A little slack keeps a share like 0.3 that reads back as
        // 0.2999… in its own tenth.
        const int bucket = std::clamp(int(std::floor(p.similarity * 10.0 + 1e-9)), 0, 9);
        // The clamp puts a similarity of 1.0, which computes to bucket 10, in the last tenth.
        ++h[std::size_t(bucket)];
    }
    return h;
}

QStringList histogram_lines(const std::array<long long, 10>& histogram, int width) {
    const long long most = *std::max_element(histogram.begin(), histogram.end());
    QStringList lines;
    for (int i = 9; i >= 0; --i) {
        const long long n = histogram[std::size_t(i)];
        // Bars scale to the fullest tenth: with width 40 and a peak of 200, 50 pairs draw 10
        // marks. A single pair rounds to 0, so the line below raises any non-zero count to one
        // mark.
        const int bar = most > 0 ? int(std::llround(double(n) * width / double(most))) : 0;
        lines << QStringLiteral("  %1–%2  %3 %4")
                     .arg(fixed_text(i / 10.0, 2), fixed_text((i + 1) / 10.0, 2))
                     .arg(QString(std::max(bar, n > 0 ? 1 : 0), u'#'), -width)
                     .arg(n);
    }
    return lines;
}

QByteArray audit_csv(const std::vector<AuditPair>& pairs) {
    const auto field = [](const QString& v) {
        if (!v.contains(u',') && !v.contains(u'"') && !v.contains(u'\n') && !v.contains(u'\r'))
            return v;
        // Inner quotes are doubled, so a"b.mp4 becomes "a""b.mp4".
        return u'"' + QString(v).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
    };
    QByteArray out("\xEF\xBB\xBF");
    out += QStringLiteral("文件A,文件B,相似度\r\n").toUtf8();
    for (const AuditPair& p : pairs)
        out += (field(p.a) + u',' + field(p.b) + u',' + fixed_text(p.similarity, 4) +
                QStringLiteral("\r\n"))
                   .toUtf8();
    return out;
}

AuditCollection collect_audit_outputs(const QString& ffmpeg, const QString& ffprobe,
                                      const QString& dir, const LogFn& progress) {
    AuditCollection c;
    // The latest line of each name describes the file now there.
    QHash<QString, Fingerprint> kept;
    QHash<QString, std::vector<ClipSpan>> spans;
    for (const ManifestEntry& e : read_manifest(dir).entries) {
        if (auto fp = fingerprint_of(e))
            kept.insert(e.file, std::move(*fp));
        else
            kept.remove(e.file);
        spans.insert(e.file, spans_of(e));
    }
    // The folder drives the loop, so manifest lines whose file is gone yield nothing. A folder
    // that cannot be listed throws out of here.
    for (const QString& name : list_folder_sorted(dir)) {
        if (name.startsWith(u'.') || !has_supported_ext(name, SUPPORTED_EXTS))
            continue;
        const QString path = join_path(dir, name);
        if (!QFileInfo(path).isFile())
            continue;
        if (const auto it = kept.constFind(name); it != kept.cend()) {
            c.outputs.push_back(AuditOutput{name, *it, spans.value(name)});
            continue;
        }
        if (progress)
            progress(name);
        const double seconds = probe_stream_durations(ffprobe, path).video_duration;
        const auto raw = sample_frames_of_file(ffmpeg, path, seconds);
        // Failed sampling and an empty fingerprint both end in `unreadable`; `progress` has
        // already heard of the video by then.
        Fingerprint fp = raw ? fingerprint_of_samples(*raw) : Fingerprint{};
        if (fp.empty()) {
            c.unreadable << name;
            continue;
        }
        ++c.fingerprinted;
        c.outputs.push_back(AuditOutput{name, std::move(fp), spans.value(name)});
    }
    return c;
}

}  // namespace cw
