# The shell core: the App handle, page-call routing, events, managed state.
# Other parts add their core sources with target_sources(dovra_shell ...).
find_package(nlohmann_json REQUIRED)

add_library(dovra_shell STATIC src/shell/core/app.cpp src/shell/core/fatal.cpp)
if(EXISTS ${CMAKE_SOURCE_DIR}/src/shell/core/version.cpp)
  target_sources(dovra_shell PRIVATE src/shell/core/version.cpp)
endif()
# The thread leaf the start-up builds the application context on.
if(NOT WIN32)
  target_sources(dovra_shell PRIVATE src/shell/platform/posix/thread.cpp)
endif()
target_include_directories(dovra_shell PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(dovra_shell PUBLIC dovra_url dovra_assets nlohmann_json::nlohmann_json Threads::Threads)

# The recording test shell: a Backend for unit tests of the modules.
add_library(dovra_test_shell STATIC tests/support/test_shell.cpp)
target_include_directories(dovra_test_shell PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(dovra_test_shell PUBLIC dovra_shell)
