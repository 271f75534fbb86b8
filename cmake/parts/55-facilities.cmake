# The shell's facilities (core side), the tray module, and the facilities'
# desktop side on D-Bus (single instance, tray, notifications, URL opener).
add_library(dovra_facilities STATIC src/shell/facilities/facilities.cpp src/shell/facilities/deep_link.cpp)
target_link_libraries(dovra_facilities PUBLIC dovra_shell)

add_library(dovra_tray STATIC src/tray.cpp)
target_link_libraries(dovra_tray PUBLIC dovra_shell dovra_web_app)

dovra_pkg_modules(gio-2.0 libnotify dbusmenu-glib-0.4)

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

# End to end in the real client on a private session bus. The scripts need
# Debian's python3 with python3-gi and switch to it themselves.
foreach(name tray notify single_instance opener_links)
  dovra_add_e2e(NAME ${name}_e2e SCRIPT tests/e2e/${name}_test.py CLIENT TIMEOUT 240)
endforeach()
