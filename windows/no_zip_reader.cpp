// The Windows leaves build has no ZIP reader: Debian ships no libarchive built
// with mingw-w64. ZIP packages are unpacked (through the same package-file
// leaf interface) and tested in the Linux build; here they are refused.
#include "shell/updater/package.h"

namespace shell::updater {

Result<Installer> extract_zip(std::string_view, const std::filesystem::path&, const Limits&) {
  return fail("ZIP packages are not unpacked by this build");
}

}  // namespace shell::updater
