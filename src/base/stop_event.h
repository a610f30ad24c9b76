#pragma once

#include <atomic>
#include <memory>

namespace cw {

// The only object the window and a run's worker thread share. It has two
// levels: set() asks the run to stop between steps (a running child is left
// to finish), end_now() also ends any child that is running or about to start
// (closing the window, a second Ctrl-C, SIGTERM). end_now() implies set().
class StopEvent {
  public:
    void set() { flag_.store(true, std::memory_order_release); }
    void end_now() {
        flag_.store(true, std::memory_order_release);
        end_.store(true, std::memory_order_release);
    }
    void clear() {
        end_.store(false, std::memory_order_release);
        flag_.store(false, std::memory_order_release);
    }
    bool is_set() const { return flag_.load(std::memory_order_acquire); }
    bool ending_now() const { return end_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> flag_{false};
    std::atomic<bool> end_{false};
};

using StopEventPtr = std::shared_ptr<StopEvent>;

}  // namespace cw
