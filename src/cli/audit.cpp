/*
 * Compares the outputs in a folder two by two and reports how alike they look.
 * collect_audit_outputs gathers the outputs and their fingerprints, audit_pairs turns them into
 * scored pairs, and that one list feeds the histogram, the short list on screen and then the CSV.
 * Progress and the messages behind a non-zero exit code go to `err`; the findings and the names of
 * unreadable outputs go to `out`.
 */
#include "cli/audit.h"

#include "base/paths.h"
#include "base/stop_event.h"
#include "base/whole_file.h"
#include "cli/cli_app.h"
#include "cli/console_output.h"
#include "engine/similarity_audit.h"
#include "media/child_process.h"
#include "media/tools.h"

#include <QFileInfo>

#include <algorithm>

namespace cw {

namespace {

// Pairs listed on screen; the spreadsheet holds them all.
constexpr std::size_t kPairsShown = 20;

}  // namespace

int audit_folder(const QString& dir, std::FILE* out, std::FILE* err) {
    if (!QFileInfo(dir).isDir()) {
        write_console_line(err, QStringLiteral("找不到文件夹：%1").arg(dir));
        return kExitUsage;
    }
    // Ctrl-C ends the program and its ffmpeg at once; nothing is written
    // until the end.
    const StopEventPtr stop_evt = std::make_shared<StopEvent>();
    // Has to exist before the collecting below starts child processes, since they watch the token
    // it sets.
    ChildTokenScope token(stop_evt);
    const QString ffmpeg = which_ff(QStringLiteral("ffmpeg.exe"));
    const QString ffprobe = which_ff(QStringLiteral("ffprobe.exe"));
    const AuditCollection c =
        collect_audit_outputs(ffmpeg, ffprobe, dir, [err](const QString& name) {
            write_console_line(err, QStringLiteral("计算画面指纹：%1").arg(name));
        });
    const auto log = [out](const QString& line) { write_console_line(out, line); };
    log(QStringLiteral("[审计] 文件夹：%1").arg(dir));
    for (const QString& name : c.unreadable)
        log(QStringLiteral("[警告] 无法读取画面，未参与比较：%1").arg(name));
    const std::vector<AuditPair> pairs = audit_pairs(c.outputs);
    log(QStringLiteral("[审计] 输出 %1 个（其中 %2 个由画面重新计算指纹），共 %3 对。")
            .arg(c.outputs.size())
            .arg(c.fingerprinted)
            .arg(pairs.size()));
    // Returns before the write, so without a pair no CSV is made and an earlier one stays as it
    // was. Having nothing to compare counts as success.
    if (pairs.empty()) {
        log(QStringLiteral("[审计] 不足两个输出，没有可比较的。"));
        return kExitOk;
    }
    log(QStringLiteral("[审计] 相似度分布："));
    for (const QString& line : histogram_lines(similarity_histogram(pairs)))
        log(line);
    // 28 pairs list the first 20, 3 pairs list all 3. The loop reads from the front, so it relies
    // on audit_pairs putting the most alike first.
    const std::size_t shown = std::min(pairs.size(), kPairsShown);
    log(QStringLiteral("[审计] 最相似的 %1 对：").arg(shown));
    for (std::size_t i = 0; i < shown; ++i)
        log(QStringLiteral("  %1  %2 ↔ %3")
                .arg(similarity_text(pairs[i].similarity), pairs[i].a, pairs[i].b));

    const QString csv = join_path(dir, QString::fromLatin1(kAuditCsvFileName));
    if (const auto error = write_whole_file(csv, audit_csv(pairs))) {
        write_console_line(err, QStringLiteral("无法写入 %1：%2").arg(csv, *error));
        return kExitFatal;
    }
    log(QStringLiteral("[审计] 明细已写入：%1").arg(csv));
    return kExitOk;
}

}  // namespace cw
