#pragma once
// Errors cross every boundary as values: the text is what a page or stderr shows.
#include <expected>
#include <string>
#include <utility>

namespace shell {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace shell
