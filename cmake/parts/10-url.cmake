# WHATWG URL parser, query pairs, origins and URL patterns.
if(NOT TARGET PkgConfig::LIBIDN2)
  pkg_check_modules(LIBIDN2 REQUIRED IMPORTED_TARGET libidn2)
endif()

add_library(dovra_url STATIC src/shell/url.cpp)
target_include_directories(dovra_url PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(dovra_url PUBLIC PkgConfig::LIBIDN2)
