#pragma once
// What a misbehaving update server can cost the client at most.
#include <chrono>
#include <cstdint>
#include <string>

namespace shell::updater {

struct Limits {
  uint64_t manifest_bytes;   // body of the release manifest
  uint64_t package_bytes;    // the downloaded package, held in memory
  uint64_t unpacked_bytes;   // all files of a ZIP package together
  uint64_t archive_entries;  // entries of a ZIP package
  // Once connected, a request that receives no byte for this long fails.
  // There is no limit on a transfer that keeps making progress.
  std::chrono::seconds stall;

  bool operator==(const Limits&) const = default;
};

inline constexpr uint64_t max_manifest_bytes = uint64_t{1} << 20;
inline constexpr uint64_t max_package_bytes = uint64_t{1} << 30;
inline constexpr uint64_t max_unpacked_bytes = uint64_t{2} << 30;
inline constexpr uint64_t max_archive_entries = 10000;
inline constexpr std::chrono::seconds stall_limit{120};

inline constexpr Limits release_limits{max_manifest_bytes, max_package_bytes, max_unpacked_bytes,
                                       max_archive_entries, stall_limit};

// "1 MiB", "2 GiB", "64 KiB"; a size that is no whole unit in bytes.
inline std::string size_text(uint64_t bytes) {
  static constexpr const char* units[] = {"GiB", "MiB", "KiB"};
  static constexpr int shifts[] = {30, 20, 10};
  for (int i = 0; i < 3; ++i) {
    uint64_t unit = uint64_t{1} << shifts[i];
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + " " + units[i];
  }
  return std::to_string(bytes) + " bytes";
}

}  // namespace shell::updater
