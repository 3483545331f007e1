#!/usr/bin/env bash
# Builds the release archive with scripts/release and checks what a host gets
# from it: the layout, binaries that need nothing beyond the C library, one
# version everywhere, and an archive that installs into a fresh simulated host
# whose spawn runs the packaged binary, which then pings the agent and answers
# `status`. The aarch64 binary gets the same live check under qemu-user, and
# the Windows one under Wine, in a simulated host that plays a Windows host.
# The macOS binaries, which nothing here runs, are checked as files
# (scripts/macho-check): architecture, libSystem alone, macOS 11, every import
# exported there, and the arm64 one's signature.
# Also checks that the SHA256SUMS beside the archive checks with sha256sum -c,
# the archive before it is unpacked and every file in it after; and that a
# second release, built from a clone of the same commit in another folder, at
# another time and under another umask, gives the same bytes (it takes as long
# as the first release built from nothing).
# Usage: tests/release_test.sh [BUILD_DIR]
#   BUILD_DIR: a plain build holding hox-sim (default: build)
#   KELTO_RELEASE_PLATFORMS: the platforms to build (default: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath "${1:-build}")
read -r -a platforms <<<"${KELTO_RELEASE_PLATFORMS:-linux-x86_64 linux-aarch64 windows-x86_64 darwin-arm64 darwin-x86_64}"

# The libraries and DLLs a binary may link, the manifest's version, run_on:
# as scripts/release has them.
source scripts/release-common.sh
native="linux-$(uname -m)"

passed=0
failed=0
ok() {
  passed=$((passed + 1))
  echo "ok: $*"
}
bad() {
  failed=$((failed + 1))
  echo "FAILED: $*"
}
# A failure that leaves nothing further to check.
fatal() {
  bad "$@"
  summary
  exit 1
}
summary() { echo "$passed passed, $failed failed"; }

[ -x "$build/hox-sim" ] || fatal "no hox-sim in $build (build the plain tree first)"

work=$(mktemp -d)
sim_home=""
cleanup() {
  if [ -n "$sim_home" ]; then HOX_SIM_HOME=$sim_home "$work/host/hox-sim" shell teardown >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# Every kelto-shell started here has a state folder of its own, as each
# simulated host below gives its instance one.
export XDG_STATE_HOME="$work/state"

# The version everything follows: the repository's manifest's.
project_version=$(manifest_version manifest.toml)
[ -n "$project_version" ] || fatal "manifest.toml names no [adapter] version"

# ---- the archive
echo "== scripts/release --out $work/dist ${platforms[*]}"
began=$SECONDS
./scripts/release --out "$work/dist" "${platforms[@]}" || fatal "scripts/release failed"
echo "== released in $((SECONDS - began))s"
archive="$work/dist/adapter.hox"

if cmp -s "$archive" "$work/dist/kelto-shell-$project_version.hox"; then
  ok "kelto-shell-$project_version.hox is adapter.hox"
else
  bad "no kelto-shell-$project_version.hox identical to adapter.hox"
fi

expected=$({
  echo manifest.toml
  for p in "${platforms[@]}"; do
    case "$p" in
      windows-*) printf '%s/\n%s/kelto-shell.exe\n' "$p" "$p" ;;
      *) printf '%s/\n%s/kelto-shell\n' "$p" "$p" ;;
    esac
  done
} | LC_ALL=C sort)
listed=$(tar -tzf "$archive")
if [ "$listed" = "$expected" ]; then
  ok "the archive holds manifest.toml and <platform>/kelto-shell(.exe), in name order"
else
  bad "the archive holds, in this order:"$'\n'"$listed"$'\n'"expected:"$'\n'"$expected"
fi
if tar --numeric-owner -tvzf "$archive" | awk '$2 != "0/0" { exit 1 }' &&
  [ "$(tar -tvzf "$archive" | awk '{ print $4, $5 }' | sort -u | wc -l)" = 1 ]; then
  ok "every entry has owner 0/0 and one mtime"
else
  bad "entries with other owners or mtimes:"$'\n'"$(tar --numeric-owner -tvzf "$archive")"
fi
if tar -tvzf "$archive" | awk '
  $6 ~ /\/$/ { if ($1 != "drwxr-xr-x") exit 1; next }
  $6 == "manifest.toml" { if ($1 != "-rw-r--r--") exit 1; next }
  $1 != "-rwxr-xr-x" { exit 1 }'; then
  ok "folders and programs are rwxr-xr-x, the manifest rw-r--r--"
else
  bad "entries with other modes:"$'\n'"$(tar -tvzf "$archive")"
fi

# ---- SHA256SUMS, used as an owner would in a folder holding only what was
# published: the archive checks before it is unpacked, everything once it is.
sums="$work/dist/SHA256SUMS"
if [ -f "$sums" ]; then
  expected=$({
    echo adapter.hox
    tar -tzf "$archive" | grep -v '/$'
  })
  if [ "$(sed 's/^[0-9a-f]\{64\}  //' "$sums")" = "$expected" ]; then
    ok "SHA256SUMS names adapter.hox, then each file in it as unpacked"
  else
    bad "SHA256SUMS holds:"$'\n'"$(cat "$sums")"$'\n'"expected the names:"$'\n'"$expected"
  fi
  mkdir "$work/owner"
  cp "$archive" "$sums" "$work/owner/"
  if said=$(cd "$work/owner" && sha256sum --strict --ignore-missing -c SHA256SUMS 2>&1) &&
    [ "$said" = "adapter.hox: OK" ]; then
    ok "before unpacking, sha256sum -c --ignore-missing SHA256SUMS checks adapter.hox"
  else
    bad "sha256sum -c --ignore-missing SHA256SUMS beside adapter.hox said: $said"
  fi
  if said=$(cd "$work/owner" && tar -xzf adapter.hox && sha256sum --strict -c SHA256SUMS 2>&1); then
    ok "unpacked beside it, sha256sum -c SHA256SUMS checks $(grep -c ': OK$' <<<"$said") files"
  else
    bad "sha256sum -c SHA256SUMS after unpacking adapter.hox said:"$'\n'"$said"
  fi
else
  bad "no SHA256SUMS beside adapter.hox"
fi

mkdir "$work/unpacked"
tar -xzf "$archive" -C "$work/unpacked"
if cmp -s "$work/unpacked/manifest.toml" manifest.toml; then
  ok "the archive's manifest.toml is the repository's"
else
  bad "the archive's manifest.toml differs from the repository's"
fi
manifest_version=$(manifest_version "$work/unpacked/manifest.toml")
if [ "$manifest_version" = "$project_version" ]; then
  ok "the archive's manifest names version $manifest_version"
else
  bad "the archive's manifest says $manifest_version, the repository's $project_version"
fi

for p in "${platforms[@]}"; do
  if [[ "$p" == darwin-* ]]; then
    bin="$work/unpacked/$p/kelto-shell"
    stubs=$(macos_libsystem_stubs "$root/build-release-$p")
    echo "== $p: scripts/macho-check, with $stubs"
    while IFS= read -r line; do
      case "$line" in
        ok:*) ok "$p: ${line#ok: }" ;;
        *) bad "$p: ${line#FAILED: }" ;;
      esac
    done < <(macos_check "${p#darwin-}" "$bin" "$stubs" || true)
    if grep -Fqx "$project_version" < <(tr '\0' '\n' <"$bin"); then
      ok "$p carries version $project_version (never run here)"
    else
      bad "$p does not carry version $project_version"
    fi
    continue
  fi
  if [ "$p" = windows-x86_64 ]; then
    exe="$work/unpacked/$p/kelto-shell.exe"
    format=$(pe_format "$exe")
    if [ "$format" = pei-x86-64 ]; then ok "$p is a $format program"; else bad "$p is a '$format' file"; fi
    dlls=$(imported_dlls "$exe")
    if [ -n "$dlls" ] && ! tr 'A-Z' 'a-z' <<<"$dlls" | grep -Ev "$ALLOWED_DLLS" >/dev/null; then
      ok "$p imports only system DLLs: $(echo $dlls)"
    else
      bad "$p imports: $(echo $dlls)"
    fi
    # Wine shows / as drive Z:.
    said=$(XDG_STATE_HOME="Z:$XDG_STATE_HOME" scripts/wine "$exe" --version 2>&1) || true
    if [ "$said" = "kelto-shell $project_version" ]; then
      ok "$p says $said under Wine"
    else
      bad "$p --version under Wine says '$said', the project is $project_version"
    fi
    # The PE header's time stamp: 4 bytes at 8 past the header, whose offset
    # the DOS header keeps at 0x3c (both little-endian, as od reads here).
    header=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
    stamp=$(od -An -tu4 -j$((header + 8)) -N4 "$exe" | tr -d ' ')
    if [ "$stamp" = 0 ]; then
      ok "$p carries no time of its build (PE time stamp 0)"
    else
      bad "$p carries the PE time stamp $stamp"
    fi
    continue
  fi
  bin="$work/unpacked/$p/kelto-shell"
  arch=${p#linux-}
  echo "== $p: readelf -d"
  readelf -d "$bin" | grep -E '\((NEEDED|RPATH|RUNPATH)\)' || true
  needed=$(needed_libraries "$bin")
  if [ -n "$needed" ] && ! grep -Ev "$ALLOWED_NEEDED" <<<"$needed" >/dev/null &&
    ! readelf -d "$bin" | grep -qE '\((RPATH|RUNPATH)\)'; then
    ok "$p needs only C-library entries: $(echo $needed)"
  else
    bad "$p needs: $(echo $needed)"
  fi
  if [ "$p" = "$native" ]; then
    echo "== $p: ldd"
    ldd "$bin"
    if ! ldd "$bin" | awk '{ print $1 }' | sed 's|.*/||' | grep -Ev "$ALLOWED_NEEDED|^linux-vdso\.so\.1$" >/dev/null; then
      ok "$p: ldd resolves only the C library"
    else
      bad "$p: ldd resolves more than the C library"
    fi
  fi
  machine=$(elf_machine "$bin")
  if machine_is "$arch" "$machine"; then
    ok "$p is built for $machine"
  else
    bad "$p is built for $machine"
  fi
  said=$(run_on "$arch" "$bin" --version 2>&1) || true
  if [ "$said" = "kelto-shell $project_version" ]; then
    ok "$p says $said"
  else
    bad "$p --version says '$said', the project is $project_version"
  fi
done

# ---- a fresh host: install the archive, spawn, and see a ping and a status.
# hox-sim runs from a folder of its own, so that no kelto-shell beside it (nor
# KELTO_SHELL_BIN) can stand in for the installed one.
mkdir "$work/host"
cp "$build/hox-sim" "$work/host/"
sim="$work/host/hox-sim"
unset KELTO_SHELL_BIN

# Starts a fresh host in the given folder for owner ada; further arguments go
# to `hox-sim start`.
fresh_host() {
  sim_home=$1
  shift
  export HOX_SIM_HOME=$sim_home XDG_STATE_HOME=$sim_home/state
  "$sim" start --owner ada "$@" >/dev/null
}

# Spawns (with the given extra arguments), then drives the instance through a
# bind, a ping and a status answer; leaves the pid spawned in $work/pid.
live_check() {
  local label=$1
  shift
  local spawned pid
  spawned=$("$sim" shell spawn "$@" 2>&1) || {
    bad "$label: shell spawn failed: $spawned"
    return 1
  }
  pid=$(sed -n 's/.* as pid \([0-9]*\).*/\1/p' <<<"$spawned")
  echo "$pid" >"$work/pid"
  if "$sim" inbox --next --until "bound" --notices --timeout 20s >/dev/null &&
    "$sim" agent idle --ago 90s >/dev/null &&
    "$sim" inbox --next --until "idle ~" --timeout 20s >/dev/null; then
    ok "$label pings the idle agent"
  else
    bad "$label sent no ping; its log:"$'\n'"$("$sim" log 2>&1)"
  fi
  # Answers to the owner's verbs wait for the agent's next turn: go busy first.
  if "$sim" agent busy >/dev/null && "$sim" shell cmd KELTO-0 status >/dev/null &&
    "$sim" inbox --next --until "status — latch" --timeout 20s >/dev/null; then
    ok "$label answers status"
  else
    bad "$label did not answer status; its log:"$'\n'"$("$sim" log 2>&1)"
  fi
}

fresh_host "$work/host-native"
installed="$HOX_SIM_HOME/adapters/KELTO/$native/kelto-shell"
if added=$("$sim" adapter add --release "$archive" 2>&1); then
  ok "hox-sim adapter add --release takes the archive"
else
  bad "hox-sim adapter add --release: $added"
fi
if cmp -s "$installed" "$work/unpacked/$native/kelto-shell"; then
  ok "the host installed $native/kelto-shell"
else
  bad "no $installed from the archive"
fi
if live_check "the installed $native binary"; then
  exe=$(readlink "/proc/$(cat "$work/pid")/exe" || true)
  if [ "$exe" = "$(realpath "$installed" 2>/dev/null)" ]; then
    ok "spawn ran the installed binary"
  else
    bad "spawn ran '$exe', not $installed"
  fi
fi
"$sim" shell teardown >/dev/null 2>&1 || true

for p in "${platforms[@]}"; do
  [ "$p" != "$native" ] && [[ "$p" == linux-* ]] || continue
  arch=${p#linux-}
  # Without binfmt support the host cannot exec a foreign binary itself.
  cat >"$work/$p-shell" <<EOF
#!/bin/sh
exec $(emulator_for "$arch") "$work/unpacked/$p/kelto-shell" "\$@"
EOF
  chmod +x "$work/$p-shell"
  fresh_host "$work/host-$p"
  live_check "the $p binary under qemu-user" --shell "$work/$p-shell" || true
  "$sim" shell teardown >/dev/null 2>&1 || true
done

# The Windows binary, installed by a host that plays a Windows host: its
# spawn resolves kelto-shell to windows-x86_64/kelto-shell.exe and runs it
# under Wine, with the Windows build's relay as its host program.
if [[ " ${platforms[*]} " == *" windows-x86_64 "* ]]; then
  windows_build=$(realpath "${KELTO_WINDOWS_BUILD_DIR:-$root/build-windows}")
  relay="$windows_build/hox-relay.exe"
  if [ ! -f "$relay" ]; then
    bad "no $relay for the Windows host (build the Windows tree first)"
  elif ! wine_settings=$(scripts/wine --boot); then
    bad "scripts/wine --boot failed"
  else
    # hox-sim starts wine itself: in the prefix and with the settings that
    # scripts/wine runs every other Windows program here with.
    while IFS= read -r setting; do export "${setting?}"; done <<<"$wine_settings"
    fresh_host "$work/host-windows" --platform windows --relay "$relay"
    # The state folder as the Windows program sees it: Wine shows / as Z:.
    export XDG_STATE_HOME="Z:$sim_home/state"
    installed="$HOX_SIM_HOME/adapters/KELTO/windows-x86_64/kelto-shell.exe"
    if added=$("$sim" adapter add --release "$archive" 2>&1) &&
      cmp -s "$installed" "$work/unpacked/windows-x86_64/kelto-shell.exe"; then
      ok "a Windows host installed windows-x86_64/kelto-shell.exe"
    else
      bad "a Windows host did not install windows-x86_64/kelto-shell.exe: $added"
    fi
    if live_check "the installed windows-x86_64 binary under Wine"; then
      # Wine shows the command line it was given, or the Windows form of it.
      if tr '\0' ' ' <"/proc/$(cat "$work/pid")/cmdline" 2>/dev/null |
        grep -qF -e "$installed" -e 'adapters\KELTO\windows-x86_64\kelto-shell.exe'; then
        ok "spawn ran the installed kelto-shell.exe"
      else
        bad "spawn ran '$(tr '\0' ' ' <"/proc/$(cat "$work/pid")/cmdline" 2>/dev/null)'"
      fi
    fi
    "$sim" shell teardown >/dev/null 2>&1 || true
  fi
fi
sim_home=""

# ---- the same commit gives the same bytes. The clone gets the working tree's
# uncommitted changes too, so that both releases build the same sources; it
# has no build folders (nor a Wine prefix) yet, as a fresh clone has none.
clone="$work/elsewhere/kelto-shell"
echo "== scripts/release again, in a clone at $clone"
began=$SECONDS
head=$(git -C "$root" rev-parse HEAD)
if git clone -q --no-checkout "$root" "$clone" && git -C "$clone" checkout -q --detach "$head"; then
  changed=0
  while IFS= read -r -d '' f; do
    changed=$((changed + 1))
    if [ -e "$root/$f" ] || [ -L "$root/$f" ]; then
      mkdir -p "$(dirname "$clone/$f")"
      cp -a "$root/$f" "$clone/$f"
    else
      rm -f "$clone/$f"
    fi
  done < <(git -C "$root" diff -z --name-only HEAD && git -C "$root" ls-files -z --others --exclude-standard)
  echo "   at ${head:0:12}, with $changed uncommitted files of the working tree"
  # The same compilers build both: for macOS the same zig (a fresh clone
  # would install its own copy of it), with the same global cache, where it
  # keeps the libc++ it built for each target.
  zig_env=()
  for p in "${platforms[@]}"; do
    if [[ "$p" == darwin-* ]]; then
      cache="$root/build-release-$p/CMakeCache.txt"
      zig_env=("KELTO_ZIG=$(sed -n 's/^KELTO_ZIG:FILEPATH=//p' "$cache")")
      zig_cache=$(sed -n 's/^KELTO_ZIG_CACHE:PATH=//p' "$cache")
      if [ -n "$zig_cache" ]; then zig_env+=("ZIG_GLOBAL_CACHE_DIR=$zig_cache"); fi
      break
    fi
  done
  status=0
  (cd "$clone" && umask 077 && env -u WINEPREFIX "${zig_env[@]}" \
    ./scripts/release --out "$work/dist-again" "${platforms[@]}") || status=$?
  # Its Wine server would linger a minute in a prefix about to be removed.
  WINEPREFIX=$clone/build-windows/wineprefix wineserver -k >/dev/null 2>&1 || true
  echo "== released again in $((SECONDS - began))s"
  if [ "$status" = 0 ]; then
    ok "scripts/release works in a fresh clone"
    mkdir "$work/unpacked-again"
    tar -xzf "$work/dist-again/adapter.hox" -C "$work/unpacked-again"
    while IFS= read -r f; do
      if cmp -s "$work/unpacked/$f" "$work/unpacked-again/$f"; then
        ok "$f: the same bytes from both"
      else
        bad "$f: $(cmp -l "$work/unpacked/$f" "$work/unpacked-again/$f" 2>&1 | wc -l) bytes differ between the two releases"
      fi
    done < <(tar -tzf "$archive" | grep -v '/$')
    for f in adapter.hox SHA256SUMS; do
      if cmp -s "$work/dist/$f" "$work/dist-again/$f"; then
        ok "$f: the same bytes from both"
      else
        bad "$f differs between the two releases"
      fi
    done
  else
    bad "scripts/release in a fresh clone ended $status"
  fi
else
  bad "could not clone $root at $head"
fi

summary
[ "$failed" = 0 ]
