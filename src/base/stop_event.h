#pragma once

#include <atomic>
#include <memory>

namespace cw {

// The only object the window and a run's worker thread share: the window sets
// it, the run reads it between steps.
class StopEvent {
  public:
    void set() { flag_.store(true, std::memory_order_release); }
    void clear() { flag_.store(false, std::memory_order_release); }
    bool is_set() const { return flag_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> flag_{false};
};

using StopEventPtr = std::shared_ptr<StopEvent>;

}  // namespace cw
