#include "media/probes_parallel.h"

#include "media/child_process.h"
#include "media/probe_cache.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace cw {

int probe_worker_count() {
    const QString forced = qEnvironmentVariable("CLIPWEAVE_PROBE_WORKERS").trimmed();
    bool ok = false;
    const int n = forced.toInt(&ok);
    if (ok && n >= 1 && n <= 8)
        return n;
    // ffprobe spends most of its time starting up, on one core: more probes
    // than cores would only queue for them.
    return std::clamp(int(std::thread::hardware_concurrency()), 2, 8);
}

std::vector<std::optional<MediaMeta>> probe_meta_all(const QString& ffprobe_path,
                                                     const QStringList& files, int workers,
                                                     const StopEventPtr& stop) {
    std::vector<std::optional<MediaMeta>> results(std::size_t(files.size()));
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        for (;;) {
            if (stop && stop->is_set())
                return;
            const qsizetype i = next.fetch_add(1);
            if (i >= files.size())
                return;
            try {
                results[std::size_t(i)] = probe_meta(ffprobe_path, files[i]);
            } catch (...) {
                // A failed probe counts as one that measured nothing.
                results[std::size_t(i)] = MediaMeta{};
            }
        }
    };

    const qsizetype wanted = std::min<qsizetype>(std::max(1, workers), files.size());
    std::vector<std::thread> threads;
    for (qsizetype k = 1; k < wanted; ++k) {
        try {
            threads.emplace_back([&work, &stop] {
                // Probes on this thread end with the run's stop event too.
                ChildTokenScope token(stop);
                work();
                // The thread's cache connection belongs to it; close it here
                // rather than in the thread's own end.
                close_probe_cache_on_this_thread();
            });
        } catch (const std::system_error&) {
            break;  // fewer threads, same results
        }
    }
    work();
    for (std::thread& t : threads)
        t.join();
    return results;
}

}  // namespace cw
