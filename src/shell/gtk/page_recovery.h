#pragma once
// What a window does when its web process dies: bring its page back, unless
// the process keeps dying, and then a page of its own that waits for the
// agent. No toolkit types here, so it is tested without a display.
#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace shell::gtk {

// One window's recent process ends. A page that kills its process at once
// must not be restarted for ever.
class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t max_ends = 3;
  static constexpr Clock::duration span = std::chrono::seconds(60);

  // Records an end at `now`. False when it is the third within the span.
  bool allows_restart(Clock::time_point now);
  // The agent asked for a fresh start.
  void reset() { ends_.clear(); }

 private:
  std::deque<Clock::time_point> ends_;
};

// Where the stopped page lives: it needs no address of its own, and with an
// opaque origin the bridge grants it nothing.
inline constexpr std::string_view stopped_page_url = "about:blank";

// The page shown once a window stops restarting; its "Reload" button goes
// back to `start_url`, the window's first page.
std::string stopped_page(std::string_view start_url);

}  // namespace shell::gtk
