# The UI process's share of a page-bridge call, without the engine (Google
# Benchmark; bench/run runs every *_bench program of the build).
if(NOT benchmark_FOUND)
  return()
endif()
add_executable(bridge_call_bench bench/bridge_call_bench.cpp)
target_include_directories(bridge_call_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bridge_call_bench PRIVATE dovra_context dovra_settings_release dovra_test_shell dovra_gtk_protocol
                                                benchmark::benchmark)
