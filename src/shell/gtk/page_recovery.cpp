#include "shell/gtk/page_recovery.h"

namespace shell::gtk {

bool RestartBudget::allows_restart(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() > span) ends_.pop_front();
  ends_.push_back(now);
  return ends_.size() < max_ends;
}

}  // namespace shell::gtk
