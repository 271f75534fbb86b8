# The bottom of the shell: the error, ASCII and splitting helpers every shell folder
# uses (shell/base), and this platform's leaves behind the small interfaces of
# shell/platform. Neither includes anything above it.
add_library(dovra_shell_base INTERFACE)
target_include_directories(dovra_shell_base INTERFACE ${CMAKE_SOURCE_DIR}/src)

# The executable carries its own application icon, decoded by the icon leaf.
set(DOVRA_ICON_PNG ${CMAKE_SOURCE_DIR}/icons/256x256.png)
set(DOVRA_ICON_SOURCE ${CMAKE_BINARY_DIR}/generated/app_icon_png.cpp)
set(DOVRA_ICON_DEPENDS ${CMAKE_SOURCE_DIR}/tools/embed-bytes.cmake)
if(EXISTS ${DOVRA_ICON_PNG})
  list(APPEND DOVRA_ICON_DEPENDS ${DOVRA_ICON_PNG})
endif()
add_custom_command(
  OUTPUT ${DOVRA_ICON_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -DINPUT=${DOVRA_ICON_PNG} -DOUTPUT=${DOVRA_ICON_SOURCE} -DNAME=app_icon_png
          -P ${CMAKE_SOURCE_DIR}/tools/embed-bytes.cmake
  DEPENDS ${DOVRA_ICON_DEPENDS}
  COMMENT "Embedding the application icon"
  VERBATIM)

# The Windows leaves are built by windows/CMakeLists.txt with mingw-w64.
dovra_pkg_modules(gio-2.0 gdk-pixbuf-2.0 icu-uc)
add_library(dovra_platform STATIC
  src/shell/platform/posix/icon.cpp ${DOVRA_ICON_SOURCE}
  src/shell/platform/posix/installer.cpp
  src/shell/platform/posix/instance.cpp
  src/shell/platform/posix/package_files.cpp
  src/shell/platform/posix/registry.cpp
  src/shell/platform/posix/settings.cpp
  src/shell/platform/posix/supervisor.cpp
  src/shell/platform/posix/thread.cpp)
target_link_libraries(dovra_platform PUBLIC dovra_shell_base PkgConfig::GDK_PIXBUF_2_0 PkgConfig::GIO_2_0
                      PkgConfig::ICU_UC Threads::Threads)

dovra_add_gtest(icon_posix_test SOURCES tests/unit/icon_posix_test.cpp LIBS dovra_platform)
dovra_add_gtest(thread_posix_test SOURCES tests/unit/thread_posix_test.cpp LIBS dovra_platform)
dovra_add_gtest(restart_budget_test SOURCES tests/unit/restart_budget_test.cpp LIBS dovra_shell_base)
dovra_add_gtest(supervisor_posix_test SOURCES tests/unit/supervisor_posix_test.cpp LIBS dovra_platform)
