# Cross-compiles for macOS 11 or later on Apple silicon (arm64) with Zig
# (cmake/zig-macos.cmake).
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(KELTO_ZIG_TARGET aarch64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
