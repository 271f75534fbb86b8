# End-to-end tests of the main window, the launcher page and the web-app
# rules in the real client, with the stand-in web application as the peer.
# A local client whose web application lives under a path, for tests only.
set(DOVRA_LOCAL_PATH_APP_URL "http://127.0.0.1:47800/app/agent/" CACHE STRING
    "Web-app URL of the test client whose web application has a path")
dovra_build_settings(dovra_settings_local_path "${DOVRA_LOCAL_PATH_APP_URL}" "${DOVRA_PLATFORM_URL}"
                     "${DOVRA_LOCAL_UPDATE_ENDPOINT}" "${DOVRA_TEST_PKI}/update.pub" "${DOVRA_TEST_PKI}/ca.pem")
dovra_add_client(dovra-derez-local-path dovra_settings_local_path)

# Preloaded into the client by the tests: mock capture devices and a view of
# the launcher page's DOM, without any test hook in the client.
add_library(dovra_main_window_preload MODULE tests/e2e/main_window_preload.c)
target_link_libraries(dovra_main_window_preload PRIVATE PkgConfig::WEBKIT2GTK ${CMAKE_DL_LIBS})
set_target_properties(dovra_main_window_preload PROPERTIES PREFIX "")

dovra_add_e2e(NAME main_window_e2e SCRIPT tests/e2e/main_window_test.py CLIENT)
dovra_add_e2e(NAME downloads_e2e SCRIPT tests/e2e/downloads_test.py CLIENT)

# Start-up and memory benchmark (bench/startup/startup_bench.py): the minimal WebKitGTK
# program that the client is measured against.
add_executable(dovra_startup_floor bench/startup/floor.c)
target_link_libraries(dovra_startup_floor PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT2GTK)
# Pop-up benchmark (bench/incoming_call): the bare window that shows the same page.
add_executable(dovra_popup_floor bench/incoming_call/popup_floor.c)
target_link_libraries(dovra_popup_floor PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT2GTK)

# A web process that dies under the client; it uses the same preload library.
dovra_add_e2e(NAME web_process_e2e SCRIPT tests/e2e/web_process_test.py CLIENT)
