# The Windows build (see cmake/mingw-w64-x86_64.cmake): what it takes from the build
# machine's Debian packages, which are made for Linux and so are not found by find_package
# in the target's prefix.

# nlohmann-json is header-only: its headers, and no other of /usr/include, are seen.
set(USERMAINT_JSON_ROOT ${CMAKE_BINARY_DIR}/third_party/json)
file(MAKE_DIRECTORY ${USERMAINT_JSON_ROOT})
file(CREATE_LINK /usr/include/nlohmann ${USERMAINT_JSON_ROOT}/nlohmann SYMBOLIC)
add_library(usermaint_nlohmann_json INTERFACE)
target_include_directories(usermaint_nlohmann_json SYSTEM INTERFACE ${USERMAINT_JSON_ROOT})
add_library(nlohmann_json::nlohmann_json ALIAS usermaint_nlohmann_json)

# GoogleTest from the sources that libgtest-dev ships, built with the cross compiler; they
# name their targets GTest::gtest and GTest::gtest_main.
if(EXISTS /usr/src/googletest/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL)
endif()

# Windows 7 and later; the W forms of the API throughout, named explicitly.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
