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

# Linked into the GTK backend, which calls shell/gtk/facilities_gtk.h.
add_library(dovra_facilities_gtk STATIC
  src/shell/gtk/single_instance.cpp
  src/shell/gtk/tray.cpp
  src/shell/gtk/sni_codec.cpp
  src/shell/gtk/notify.cpp
  src/shell/gtk/opener.cpp)
target_link_libraries(dovra_facilities_gtk PUBLIC dovra_shell PkgConfig::GIO_2_0 PkgConfig::LIBNOTIFY
                      PkgConfig::DBUSMENU_GLIB_0_4 Threads::Threads)
if(TARGET dovra_gtk)
  target_link_libraries(dovra_gtk PUBLIC dovra_facilities_gtk)
endif()
