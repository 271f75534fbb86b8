# Windows leaves: cross-built with mingw-w64 into <build>/windows and tested under Wine.
option(DOVRA_WINDOWS_TESTS "Cross-build the Windows leaves and run their tests under Wine" ON)
if(DOVRA_WINDOWS_TESTS)
  set(DOVRA_WINDOWS_BUILD_DIR "${CMAKE_BINARY_DIR}/windows")
  set(DOVRA_WINDOWS_TOOL "${CMAKE_SOURCE_DIR}/tools/windows-build")

  # A cold cross-build, perhaps beside other builds: the limit fits that, and only stops a hang.
  add_test(NAME windows.build COMMAND "${DOVRA_WINDOWS_TOOL}" build "${DOVRA_WINDOWS_BUILD_DIR}")
  set_tests_properties(windows.build PROPERTIES FIXTURES_SETUP dovra_windows_exes LABELS windows TIMEOUT 3600)

  file(GLOB DOVRA_WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/windows/tests/*_test.cpp")
  foreach(test_source ${DOVRA_WINDOWS_TEST_SOURCES})
    get_filename_component(name "${test_source}" NAME_WE)
    # Each runs in a fresh Wine prefix; 77 means Wine could not start at all.
    # The project's version comes along for the version resource's test.
    add_test(NAME windows.${name} COMMAND "${DOVRA_WINDOWS_TOOL}" run "${DOVRA_WINDOWS_BUILD_DIR}" ${name})
    set_tests_properties(windows.${name} PROPERTIES
      FIXTURES_REQUIRED dovra_windows_exes LABELS windows SKIP_RETURN_CODE 77 TIMEOUT 2400
      ENVIRONMENT "DOVRA_PROJECT_VERSION=${CMAKE_PROJECT_VERSION}")
  endforeach()
endif()
