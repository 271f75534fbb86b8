# Embedded frontend content: the generator and the table it writes, looked up
# through the shell core's assets.
dovra_pkg_modules(libbrotlienc libsodium)

add_executable(dovra_embed_content tools/embed-content.cpp)
target_link_libraries(dovra_embed_content PRIVATE PkgConfig::LIBBROTLIENC PkgConfig::LIBSODIUM)

# A changed file list (new content hashes, a folder that appears or vanishes)
# re-runs CMake; changed bytes under the same names re-run the generator.
# The stamp holds the file list, so a removed file also regenerates the table.
file(GLOB_RECURSE DOVRA_DIST_FILES CONFIGURE_DEPENDS "${DOVRA_DIST_DIR}/*")
string(JOIN "\n" DOVRA_DIST_LIST ${DOVRA_DIST_FILES})
set(DOVRA_DIST_STAMP ${CMAKE_BINARY_DIR}/generated/dist-files.txt)
file(CONFIGURE OUTPUT ${DOVRA_DIST_STAMP} CONTENT "${DOVRA_DIST_LIST}\n")
set(DOVRA_CONTENT_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_content.cpp)
add_custom_command(
  OUTPUT ${DOVRA_CONTENT_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND dovra_embed_content ${DOVRA_DIST_DIR} ${DOVRA_CONTENT_SOURCE}
  DEPENDS dovra_embed_content ${DOVRA_DIST_STAMP} ${DOVRA_DIST_FILES}
  COMMENT "Embedding ${DOVRA_DIST_DIR}"
  VERBATIM)
add_library(dovra_content STATIC ${DOVRA_CONTENT_SOURCE})
target_link_libraries(dovra_content PUBLIC dovra_shell_core)

# Tests
dovra_add_gtest(content_assets_test SOURCES tests/unit/content_assets_test.cpp
                LIBS dovra_content ${DOVRA_TEST_SHELL} PkgConfig::LIBBROTLIENC PkgConfig::LIBSODIUM)
target_compile_definitions(content_assets_test PRIVATE DOVRA_DIST_DIR="${DOVRA_DIST_DIR}")

# The same generator on a folder that does not exist must still give a table.
set(DOVRA_EMPTY_CONTENT_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_content_empty.cpp)
add_custom_command(
  OUTPUT ${DOVRA_EMPTY_CONTENT_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND dovra_embed_content ${CMAKE_BINARY_DIR}/generated/no-such-folder ${DOVRA_EMPTY_CONTENT_SOURCE}
  DEPENDS dovra_embed_content
  VERBATIM)
dovra_add_gtest(content_empty_test SOURCES tests/unit/content_empty_test.cpp ${DOVRA_EMPTY_CONTENT_SOURCE}
                LIBS ${DOVRA_TEST_SHELL})

find_program(DOVRA_NPM npm)
if(DOVRA_NPM)
  add_test(NAME content_page_logic COMMAND ${DOVRA_NPM} test -- --run
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
  set_tests_properties(content_page_logic PROPERTIES LABELS unit TIMEOUT 900)
endif()
