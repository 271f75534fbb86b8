# Updates: the module with its commands and background thread, on the
# shell's updater.

# The update key is the Base64 text of a whole minisign public-key file: 152
# characters for a key file as the minisign tool writes it (113 bytes).
if(EXISTS "${DOVRA_UPDATE_PUBKEY_FILE}")
  file(SIZE "${DOVRA_UPDATE_PUBKEY_FILE}" DOVRA_UPDATE_PUBKEY_BYTES)
  math(EXPR DOVRA_UPDATE_PUBKEY_LENGTH "(${DOVRA_UPDATE_PUBKEY_BYTES} + 2) / 3 * 4")
  if(NOT DOVRA_UPDATE_PUBKEY_LENGTH EQUAL 152)
    message(FATAL_ERROR "${DOVRA_UPDATE_PUBKEY_FILE} is not a minisign public-key file as the minisign tool writes "
                        "it (its Base64 text would have ${DOVRA_UPDATE_PUBKEY_LENGTH} characters, not 152)")
  endif()
endif()

# The module. Its endpoint and extra CA come from the build-settings variant
# that each client executable links (dovra_settings_release, dovra_settings_local).
add_library(dovra_updates STATIC src/updates.cpp)
target_link_libraries(dovra_updates PUBLIC dovra_shell_core dovra_updater)

# Tests
dovra_add_gtest(updates_module_test SOURCES tests/unit/updates_module_test.cpp
                LIBS dovra_updates dovra_settings_release ${DOVRA_TEST_SHELL})

# End to end in the local client, with a local update server.
dovra_add_e2e(NAME updates_e2e SCRIPT tests/e2e/updates_test.py CLIENT)
