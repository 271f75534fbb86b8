# End-to-end tests of the GTK backend: a probe program on the real shell and
# backend, with the built frontend and the test pages embedded, driven by
# Python tests under a private X server, window manager and D-Bus session.
set(DOVRA_PROBE_STAGE ${CMAKE_BINARY_DIR}/generated/gtk_probe_content)
set(DOVRA_PROBE_CONTENT ${CMAKE_BINARY_DIR}/generated/gtk_probe_content.cpp)
file(GLOB DOVRA_PROBE_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/gtk_pages/*)
file(GLOB_RECURSE DOVRA_PROBE_DIST CONFIGURE_DEPENDS "${DOVRA_DIST_DIR}/*")
add_custom_command(
  OUTPUT ${DOVRA_PROBE_CONTENT}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${DOVRA_PROBE_STAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DOVRA_PROBE_STAGE}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${DOVRA_DIST_DIR} ${DOVRA_PROBE_STAGE}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/tests/e2e/gtk_pages ${DOVRA_PROBE_STAGE}
  COMMAND dovra_embed_content ${DOVRA_PROBE_STAGE} ${DOVRA_PROBE_CONTENT}
  DEPENDS dovra_embed_content ${DOVRA_PROBE_PAGES} ${DOVRA_PROBE_DIST}
  COMMENT "Embedding the probe's pages"
  VERBATIM)

add_executable(gtk_probe tests/e2e/gtk_probe.cpp ${DOVRA_PROBE_CONTENT})
target_include_directories(gtk_probe PRIVATE ${CMAKE_SOURCE_DIR}/src)
# The shell before the backend: the shell's create_backend() is the backend's.
target_link_libraries(gtk_probe PRIVATE dovra_context dovra_gtk dovra_settings_release)

foreach(test gtk_bridge_test gtk_window_test)
  dovra_add_e2e(NAME e2e_${test} SCRIPT tests/e2e/${test}.py
                ENVIRONMENT DOVRA_GTK_PROBE=$<TARGET_FILE:gtk_probe> DOVRA_DIST_DIR=${DOVRA_DIST_DIR}
                            DOVRA_TEST_PRELOAD=$<TARGET_FILE:dovra_main_window_preload>
                            PYTHONDONTWRITEBYTECODE=1)
endforeach()

# The floor of the bridge benchmark (bench/bridge_bench.py); not a test.
add_executable(bridge_floor bench/bridge_floor.cpp)
target_link_libraries(bridge_floor PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT2GTK)
