# The libraries of a build for another system, Windows or macOS. Debian
# packages the header-only ones for Linux only, so their folders are seen
# through a folder of links of our own: the cross compiler finds them there
# and no other Linux header. They get the target names the Linux packages
# export, so the rest of the build reads the same on every platform. Hashes
# come from the system's own library (CNG's bcrypt, CommonCrypto), and
# GoogleTest is built from Debian's sources.
set(KELTO_LINKED_HEADERS ${CMAKE_BINARY_DIR}/linked-headers)
file(MAKE_DIRECTORY ${KELTO_LINKED_HEADERS})
foreach(dir nlohmann fmt toml++)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/bootstrap")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${KELTO_LINKED_HEADERS}/${dir} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${KELTO_LINKED_HEADERS})
# fmt's headers only: its compiled part is built into the library once
# (src/fmt_compiled.cpp), as there is no libfmt of the target's to link.
add_library(kelto_fmt_headers INTERFACE)
target_include_directories(kelto_fmt_headers SYSTEM INTERFACE ${KELTO_LINKED_HEADERS})
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
target_include_directories(tomlplusplus::tomlplusplus SYSTEM INTERFACE ${KELTO_LINKED_HEADERS})

if(KELTO_TESTS)
  set(KELTO_GTEST_SOURCE /usr/src/googletest)
  if(NOT EXISTS ${KELTO_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "${KELTO_GTEST_SOURCE} is missing: run scripts/bootstrap")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its own build names the targets GTest::gtest_main and GTest::gmock too.
  add_subdirectory(${KELTO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
