# WHATWG URL parser, query pairs, origins and URL patterns: a library on its
# own, needing only shell/base and ICU.
dovra_pkg_modules(icu-uc)

add_library(dovra_url STATIC
  src/shell/url/url.cpp
  src/shell/url/host.cpp
  src/shell/url/query.cpp
  src/shell/url/pattern.cpp)
target_link_libraries(dovra_url PUBLIC dovra_shell_base PkgConfig::ICU_UC)

# Conformance driver; lands in the build folder's root (build/url-tool).
add_executable(url-tool tools/url-tool.cpp)
target_link_libraries(url-tool PRIVATE dovra_url nlohmann_json::nlohmann_json)
set_target_properties(url-tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

dovra_add_gtest(url_wpt_test SOURCES tests/unit/url_wpt_test.cpp LIBS dovra_url nlohmann_json::nlohmann_json)
dovra_add_gtest(url_test SOURCES tests/unit/url_test.cpp LIBS dovra_url)
target_include_directories(url_test PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)

# libFuzzer target: configure with CC=clang-19 CXX=clang++-19 -DDOVRA_FUZZ=ON (clang 19 is the
# first whose concepts level lets libstdc++ 12 offer std::expected).
option(DOVRA_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(DOVRA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "DOVRA_FUZZ needs clang (CC=clang-19 CXX=clang++-19)")
  endif()
  add_executable(url_fuzz fuzz/url_fuzz.cpp
    src/shell/url/url.cpp src/shell/url/host.cpp src/shell/url/query.cpp src/shell/url/pattern.cpp)
  target_include_directories(url_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/fuzz)
  target_compile_options(url_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(url_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(url_fuzz PRIVATE PkgConfig::ICU_UC)
  # New inputs go to the build folder's corpus; the committed seeds stay untouched.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/url_fuzz_corpus)
  add_test(NAME url_fuzz_brief
    COMMAND url_fuzz -max_total_time=30 -timeout=60 -rss_limit_mb=1024
            ${CMAKE_BINARY_DIR}/url_fuzz_corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus)
  set_tests_properties(url_fuzz_brief PROPERTIES LABELS fuzz TIMEOUT 900)
endif()

# The regular build runs the fuzzer briefly too: compiled with clang on the side,
# which on a busy machine may take many minutes before the 20 s of fuzzing.
add_test(NAME url_fuzz_ci COMMAND ${CMAKE_SOURCE_DIR}/tools/fuzz-url ${CMAKE_BINARY_DIR} 20)
set_tests_properties(url_fuzz_ci PROPERTIES LABELS unit TIMEOUT 1800 SKIP_RETURN_CODE 77)

# Google Benchmark of parsing typical web-app addresses (not a ctest entry).
if(benchmark_FOUND)
  add_executable(url_bench bench/url_bench.cpp)
  target_link_libraries(url_bench PRIVATE dovra_url benchmark::benchmark)
endif()
