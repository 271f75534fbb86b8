# The GTK 3 + WebKitGTK 4.1 backend of the shell: windows, web views, the local
# scheme, the page bridge's transport, page recovery, deferred loads, window
# chrome, window events and monitors, together with the GTK
# side of the facilities on D-Bus (single instance, tray, notifications, URL
# opener). Every src/shell/gtk/*.cpp belongs to dovra_gtk.
dovra_pkg_modules(GTK3=gtk+-3.0 WEBKIT2GTK=webkit2gtk-4.1 gio-2.0 libnotify dbusmenu-glib-0.4 x11)

set(DOVRA_GTK_GENERATED ${CMAKE_BINARY_DIR}/generated/gtk)
add_custom_command(
  OUTPUT ${DOVRA_GTK_GENERATED}/shell/gtk/bridge_scripts.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DOVRA_GTK_GENERATED}/shell/gtk
  COMMAND ${CMAKE_COMMAND} -DBRIDGE=${CMAKE_SOURCE_DIR}/src/shell/core/bridge.js
          -DFORWARDER=${CMAKE_SOURCE_DIR}/src/shell/gtk/forwarder.js
          -DOUTPUT=${DOVRA_GTK_GENERATED}/shell/gtk/bridge_scripts.h -P ${CMAKE_SOURCE_DIR}/cmake/gtk/embed-scripts.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/core/bridge.js ${CMAKE_SOURCE_DIR}/src/shell/gtk/forwarder.js
          ${CMAKE_SOURCE_DIR}/cmake/gtk/embed-scripts.cmake
  COMMENT "Embedding the page bridge scripts"
  VERBATIM)

# The toolkit-free half, testable without a display.
add_library(dovra_gtk_protocol STATIC src/shell/gtk/protocol.cpp)
target_link_libraries(dovra_gtk_protocol PUBLIC dovra_shell_base dovra_base64 nlohmann_json::nlohmann_json)

file(GLOB DOVRA_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/gtk/*.cpp)
list(REMOVE_ITEM DOVRA_GTK_SOURCES ${CMAKE_SOURCE_DIR}/src/shell/gtk/protocol.cpp)
add_library(dovra_gtk STATIC ${DOVRA_GTK_SOURCES} ${DOVRA_GTK_GENERATED}/shell/gtk/bridge_scripts.h)
target_include_directories(dovra_gtk PRIVATE ${DOVRA_GTK_GENERATED})
target_link_libraries(dovra_gtk PUBLIC dovra_shell_core dovra_gtk_protocol PkgConfig::GTK3
                      PkgConfig::WEBKIT2GTK PkgConfig::GIO_2_0 PkgConfig::LIBNOTIFY PkgConfig::DBUSMENU_GLIB_0_4 PkgConfig::X11
                      Threads::Threads)

dovra_add_gtest(gtk_protocol_test SOURCES tests/unit/gtk_protocol_test.cpp LIBS dovra_gtk_protocol dovra_test_shell)
dovra_add_gtest(gobject_ptr_test SOURCES tests/unit/gobject_ptr_test.cpp LIBS PkgConfig::GTK3)
# The accelerator's one table of cases: the core's parser and the tray's encoding.
dovra_add_gtest(tray_dbus_codec_test SOURCES tests/unit/tray_dbus_codec_test.cpp src/shell/gtk/sni_codec.cpp
                LIBS ${DOVRA_TEST_SHELL} PkgConfig::GTK3)

# The shell calls create_backend(); the backend library comes before the
# shell's on link lines (it depends on the shell), so an executable would
# otherwise skip the backend's object before the shell asks for it.
target_link_options(dovra_gtk INTERFACE "LINKER:--undefined=_ZN5shell14create_backendEv")
