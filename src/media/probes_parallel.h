#pragma once

#include "base/stop_event.h"
#include "media/probes.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cw {

// How many probes run at once: the number of cores, at least 2 and at most
// 8. CLIPWEAVE_PROBE_WORKERS (1 to 8) overrides it, so that a scan can be
// timed or compared one clip after another.
int probe_worker_count();

// `probe_meta` of every file, on up to `workers` threads (this one included),
// each result at its file's position, so the caller sees exactly what a scan
// of one file after another gives. No new probe starts once `stop` is set;
// the files left out then have no entry.
std::vector<std::optional<MediaMeta>> probe_meta_all(const QString& ffprobe_path,
                                                     const QStringList& files, int workers,
                                                     const StopEventPtr& stop);

}  // namespace cw
