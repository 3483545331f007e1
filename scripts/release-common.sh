# What scripts/release and tests/release_test.sh both know of a release: the
# version it carries, what its binaries may link against, how a binary
# built for another architecture runs here, and how a macOS binary, which
# nothing here runs, is checked. Sourced by both, never run.
# shellcheck shell=bash disable=SC2034 # the ALLOWED_ lists are used by both

# The NEEDED entries a glibc program may carry: libm, libpthread, libdl and
# librt are parts of glibc, ld-linux its loader.
ALLOWED_NEEDED='^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|ld-linux-x86-64\.so\.2|ld-linux-aarch64\.so\.1)$'
# The DLLs every Windows installation carries in System32, matched lower-cased.
ALLOWED_DLLS='^(kernel32|msvcrt|bcrypt|advapi32|ntdll|user32|shell32|ws2_32)\.dll$'

# The version a manifest names in its [adapter] table, in the one form the
# build takes (digits.digits.digits); nothing when it names none.
# CMakeLists.txt reads the build's version from the same line with a regex
# (the first `version = "N.N.N"` line of the file, and [adapter] comes first);
# scripts/release refuses a binary whose --version differs from this reading.
manifest_version() {
  awk '
    /^\[/ { table = $0 }
    table == "[adapter]" && /^version *= *"[0-9]+\.[0-9]+\.[0-9]+"/ {
      sub(/^version *= *"/, "")
      sub(/".*$/, "")
      print
      exit
    }
  ' "$1"
}

# The libraries a Linux binary names as NEEDED, one a line.
needed_libraries() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
# The machine a Linux binary is built for, as readelf names it.
elf_machine() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
# Whether readelf's name for a machine ($2) is the architecture $1.
machine_is() {
  case "$1:$2" in
    x86_64:*X86-64* | aarch64:AArch64) ;;
    *) return 1 ;;
  esac
}

# The file format objdump reads in a Windows binary (pei-x86-64 for x86-64).
pe_format() { x86_64-w64-mingw32-objdump -f "$1" | sed -n 's/.*file format //p'; }
# The DLLs a Windows binary imports, one a line, as the binary spells them.
imported_dlls() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }

# The words that run a binary built for the architecture $1 here: none on
# this machine's own, else qemu-user with the cross C library as its root (as
# cmake/aarch64-linux-gnu.cmake has ctest run the tests). No word holds a space.
emulator_for() {
  if [ "$1" != "$(uname -m)" ]; then echo "qemu-$1 -L /usr/$1-linux-gnu"; fi
}

# Runs a binary built for the architecture $1, natively or under qemu-user.
run_on() {
  local emulator
  emulator=$(emulator_for "$1")
  shift
  # shellcheck disable=SC2086 # the emulator's words, split
  $emulator "$@"
}

# ---- macOS: built with Zig (cmake/zig-macos.cmake), never run here.

# The oldest macOS the binaries are built for (cmake/<arch>-macos.cmake).
MACOS_MIN=11.0

# The toolchain file that builds for darwin-<arch> ($1: arm64 or x86_64).
macos_toolchain() {
  case "$1" in
    arm64) echo cmake/aarch64-macos.cmake ;;
    x86_64) echo cmake/x86_64-macos.cmake ;;
  esac
}

# The text stubs of libSystem that the zig of the build folder $1 linked
# against: those of the oldest macOS built for when the zig carries them
# (Zig 0.11 has one file per macOS), else its only ones.
macos_libsystem_stubs() {
  local zig lib
  zig=$(sed -n 's/^KELTO_ZIG:FILEPATH=//p' "$1/CMakeCache.txt")
  lib=$(cd "$1" && "$zig" env | sed -n 's/^ *"lib_dir": *"\(.*\)",$/\1/p')
  lib=$(cd "$1" && realpath "$lib")
  for stubs in "$lib/libc/darwin/libSystem.${MACOS_MIN%%.*}.tbd" "$lib/libc/darwin/libSystem.tbd"; do
    if [ -f "$stubs" ]; then
      echo "$stubs"
      return
    fi
  done
}

# Checks the macOS binary $2 for darwin-<arch> ($1) as a file, with the
# stubs $3 (scripts/macho-check): the architecture, libSystem as its only
# library, macOS $MACOS_MIN, every import exported there, no debugging
# entries, and on arm64, where macOS runs nothing unsigned, its signature.
macos_check() {
  local signed=()
  if [ "$1" = arm64 ]; then signed=(--signed); fi
  scripts/macho-check --arch "$1" --min-macos "$MACOS_MIN" --libsystem "$3" "${signed[@]}" "$2"
}
