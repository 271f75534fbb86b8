# The tray module, and the facilities end to end in the real client on a
# private session bus. The scripts need Debian's python3 with python3-gi and
# switch to it themselves.
add_library(dovra_tray STATIC src/tray.cpp)
target_link_libraries(dovra_tray PUBLIC dovra_shell_core dovra_web_app)

dovra_add_gtest(tray_test SOURCES tests/unit/tray_test.cpp
                LIBS dovra_tray dovra_web_app dovra_facilities dovra_settings_release dovra_test_shell)

foreach(name tray notify single_instance opener_links)
  dovra_add_e2e(NAME ${name}_e2e SCRIPT tests/e2e/${name}_test.py CLIENT)
endforeach()
