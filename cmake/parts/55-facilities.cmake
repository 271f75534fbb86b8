# The shell's facilities (core side), the tray module, and the facilities'
# desktop side on D-Bus (single instance, tray, notifications, URL opener).
add_library(dovra_facilities STATIC src/shell/facilities.cpp src/shell/deep_link.cpp)
target_link_libraries(dovra_facilities PUBLIC dovra_shell)

add_library(dovra_tray STATIC src/tray.cpp)
target_link_libraries(dovra_tray PUBLIC dovra_shell dovra_web_app)

foreach(module gio-2.0 libnotify dbusmenu-glib-0.4)
  string(TOUPPER "${module}" var)
  string(REGEX REPLACE "[^A-Z0-9]" "_" var "${var}")
  if(NOT TARGET PkgConfig::${var})
    pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${module})
  endif()
endforeach()

# The facilities' desktop side (src/shell/gtk/{single_instance,tray,sni_codec,
# notify,opener}.cpp) is compiled into dovra_gtk by its glob; it needs these.
if(TARGET dovra_gtk)
  target_link_libraries(dovra_gtk PUBLIC PkgConfig::GIO_2_0 PkgConfig::LIBNOTIFY PkgConfig::DBUSMENU_GLIB_0_4
                        Threads::Threads)
endif()

# Tests
dovra_add_gtest(facilities_test SOURCES tests/unit/facilities_test.cpp LIBS dovra_facilities dovra_test_shell)
dovra_add_gtest(tray_test SOURCES tests/unit/tray_test.cpp
                LIBS dovra_tray dovra_web_app dovra_facilities dovra_settings_release dovra_test_shell)
dovra_add_gtest(tray_dbus_codec_test SOURCES tests/unit/tray_dbus_codec_test.cpp src/shell/gtk/sni_codec.cpp)

# End to end in the real client on a private session bus; registered once the
# client target exists. The scripts need Debian's python3 with python3-gi and
# switch to it themselves.
function(dovra_facilities_e2e)
  find_program(DOVRA_PYTHON3 python3)
  if(TARGET dovra-derez-local AND DOVRA_PYTHON3)
    foreach(name tray notify single_instance opener_links)
      add_test(NAME ${name}_e2e
               COMMAND ${DOVRA_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/e2e/${name}_test.py
                       $<TARGET_FILE_DIR:dovra-derez-local>)
      set_tests_properties(${name}_e2e PROPERTIES LABELS e2e TIMEOUT 240 RESOURCE_LOCK dovra_standin)
    endforeach()
  endif()
endfunction()
cmake_language(DEFER CALL dovra_facilities_e2e)
