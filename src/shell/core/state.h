#pragma once
// Managed state: a mutex around an optional value. An exception escaping while
// the lock is held poisons it for good, like a thread that died inside.
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>

#include "shell/base/result.h"

namespace shell {

inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  // Runs f(std::optional<T>&) under the lock. The error is the poisoned-lock text.
  template <class F>
  auto with(F&& f) -> Result<std::invoke_result_t<F, std::optional<T>&>> {
    using R = std::invoke_result_t<F, std::optional<T>&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(std::string(poisoned_lock_text));
    try {
      if constexpr (std::is_void_v<R>) {
        f(value_);
        return {};
      } else {
        return f(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
  bool poisoned_ = false;
};

}  // namespace shell
