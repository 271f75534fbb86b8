// libFuzzer target for the URL parser, its setters, query pairs and patterns.
#include <cstdio>
#include <cstdlib>

#include "url_fuzz_property.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem = url_fuzz::check_input(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
