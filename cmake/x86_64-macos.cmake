# Cross-compiles for macOS 11 or later on Intel (x86_64) with Zig
# (cmake/zig-macos.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KELTO_ZIG_TARGET x86_64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
