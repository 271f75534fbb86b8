# WHATWG URL parser, query pairs, origins and URL patterns.
if(NOT TARGET PkgConfig::LIBIDN2)
  pkg_check_modules(LIBIDN2 REQUIRED IMPORTED_TARGET libidn2)
endif()

add_library(dovra_url STATIC
  src/shell/url.cpp
  src/shell/url_host.cpp
  src/shell/url_query.cpp
  src/shell/url_pattern.cpp)
target_include_directories(dovra_url PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(dovra_url PUBLIC PkgConfig::LIBIDN2)

if(NOT TARGET nlohmann_json::nlohmann_json)
  find_package(nlohmann_json 3 REQUIRED)
endif()

# Conformance driver; lands in the build folder's root (build/url-tool).
add_executable(url-tool tools/url-tool.cpp)
target_link_libraries(url-tool PRIVATE dovra_url nlohmann_json::nlohmann_json)
set_target_properties(url-tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

dovra_add_gtest(url_wpt_test SOURCES tests/unit/url_wpt_test.cpp LIBS dovra_url nlohmann_json::nlohmann_json)
