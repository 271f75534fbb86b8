#pragma once
// Recent ends of something that is started again after each: once they come
// too fast, starting it again would only go on for ever.
#include <chrono>
#include <cstddef>
#include <deque>

namespace shell {

class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // The `max_ends`-th end within `span` is not started again.
  RestartBudget(std::size_t max_ends, Clock::duration span) : max_ends_(max_ends), span_(span) {}

  // Records an end at `now`; false when it is one too many within the span.
  bool allows_restart(Clock::time_point now) {
    while (!ends_.empty() && now - ends_.front() > span_) ends_.pop_front();
    ends_.push_back(now);
    return ends_.size() < max_ends_;
  }

  // Somebody asked for a fresh start: the count begins again.
  void reset() { ends_.clear(); }

 private:
  std::size_t max_ends_;
  Clock::duration span_;
  std::deque<Clock::time_point> ends_;
};

}  // namespace shell
