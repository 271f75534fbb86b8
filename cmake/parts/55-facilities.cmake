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
