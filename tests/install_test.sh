#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a temporary folder and checks what a user and a client module find there.
# Usage: install_test.sh BUILD_DIR CLIENT_SOURCE C_COMPILER PKG_CONFIG
set -uo pipefail

build="$1" client="$2" cc="$3" pkgconfig="$4"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
# Each failure is a line of a file, so that one found in a subshell (a $(...)) counts too.
: >"$dir/failed"
fail() { echo "FAIL: $*" >&2; echo "$*" >>"$dir/failed"; }

cmake --install "$build" --prefix "$dir" >/dev/null || { echo "FAIL: cmake --install" >&2; exit 1; }

for program in morv morvctl morv-sim morv-snmp; do
  [ -x "$dir/bin/$program" ] || fail "bin/$program is not installed"
  [ -f "$dir/share/man/man1/$program.1.gz" ] || fail "share/man/man1/$program.1.gz is not installed"
done
library=$(find "$dir" -name 'libmorv-snmp.so.[0-9]*' -type f | head -n 1)
[ -n "$library" ] || fail "libmorv-snmp.so.N is not installed"
pcfile=$(find "$dir" -name morv-snmp.pc | head -n 1)
[ -n "$pcfile" ] || fail "morv-snmp.pc is not installed"
[ -f "$dir/include/morv/morv_snmp.h" ] || fail "include/morv/morv_snmp.h is not installed"
[ -f "$dir/include/morv/morv_module.h" ] || fail "include/morv/morv_module.h is not installed"
app_id=example.c_seed_715086bf.morv # the application's AppStream id, which the desktop entry is named by
desktop="$dir/share/applications/$app_id.desktop" metainfo="$dir/share/metainfo/$app_id.metainfo.xml"
[ -f "$desktop" ] || fail "the desktop entry is not installed as $app_id.desktop"
[ -f "$metainfo" ] || fail "the AppStream metainfo is not installed"
[ -f "$dir/share/icons/hicolor/scalable/apps/morv.svg" ] || fail "the icon is not installed"
[ -f "$dir/share/bash-completion/completions/morvctl" ] || fail "the bash completion is not installed"

if [ -n "$library" ]; then
  soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ "$soname" =~ ^libmorv-snmp\.so\.[0-9]+$ ]] || fail "the library's SONAME is '$soname'"
  # The programs that carry the interface need the library, and find it from the installed tree.
  # (Whole outputs are read before grep: grep -q stopping early would fail the pipe under pipefail.)
  for program in morv morv-snmp; do
    needed=$(readelf -d "$dir/bin/$program")
    grep -q "(NEEDED).*\[$soname\]" <<<"$needed" || fail "bin/$program does not need $soname"
    found=$(ldd "$dir/bin/$program")
    grep -q "$soname => $dir/" <<<"$found" || fail "bin/$program does not find $soname in the installed tree"
  done
fi

if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
else
  fail "desktop-file-validate is not installed (scripts/bootstrap installs it)"
fi
# The metainfo validates (no error, no warning), names its desktop entry, and its latest release
# is the project's version.
if command -v appstreamcli >/dev/null 2>&1; then
  appstreamcli validate --no-net "$metainfo" >&2 || fail "the AppStream metainfo does not validate"
else
  fail "appstreamcli is not installed (scripts/bootstrap installs it)"
fi
grep -qF "<id>$app_id</id>" "$metainfo" || fail "the metainfo's id is not $app_id"
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" \
  || fail "the metainfo does not name $app_id.desktop as what it launches"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
released=$(grep -oE '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)
[ "$released" = "$version" ] || fail "the metainfo's latest release is '$released', the project's version '$version'"
bash -n "$dir/share/bash-completion/completions/morvctl" || fail "the bash completion is not valid bash"

# The man pages format without warnings and name every option the programs' help texts name.
for page in "$dir"/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
# Each program's --help, and every command's that morvctl --help lists under "Commands:"; a --help
# that fails, or prints nothing, is a failure of its own.
help_text() {
  local text
  if ! text=$("$@" 2>&1); then
    fail "$(basename "$1") ${*:2} fails"
  elif [ -z "$text" ]; then
    fail "$(basename "$1") ${*:2} prints nothing"
  fi
  printf '%s\n' "$text"
}
morvctl_help=$(help_text "$dir/bin/morvctl" --help)
# The commands: the first word of each line of the block after "Commands:", up to its blank line.
commands=$(awk '/^Commands:/ { block = 1; next } block && /^$/ { exit } block { print $1 }' <<<"$morvctl_help")
[ -n "$commands" ] || fail "morvctl --help lists no commands under 'Commands:'"
help_of() {
  case "$1" in
    morvctl)
      printf '%s\n' "$morvctl_help"
      for command in $commands; do help_text "$dir/bin/morvctl" "$command" --help; done
      ;;
    *) help_text "$dir/bin/$1" --help ;;
  esac
}
# An option is described when a tagged paragraph (.TP) names it in its tag line.
described_in() {
  gzip -dc "$1" | awk '/^\.TP/ { if ((getline tag) > 0) print tag }' \
    | grep -oE '(\\-){2}[a-z]([a-z]|\\-)*' | sed 's/\\-/-/g' | sort -u
}
for program in morvctl morv-sim morv-snmp; do
  described=$(described_in "$dir/share/man/man1/$program.1.gz")
  options=$(help_of "$program" | grep -oE -- '--[a-z][a-z-]*' | sort -u)
  [ -n "$options" ] || fail "$program --help names no options"
  for option in $options; do
    grep -qxF -- "$option" <<<"$described" || fail "$program.1 has no entry for $option"
  done
done

# The completion offers, for each command, exactly the options that the command's --help names.
completion="$dir/share/bash-completion/completions/morvctl"
offered_lines=$(sed -n 's/^ *\([a-z*]*\)) options="\(.*\)" ;;$/\1 \2/p' "$completion")
[ -n "$offered_lines" ] || fail "the completion offers no options that this test can read"
# Every command has its line, and the completion has a line for no command that morvctl lacks.
for command in $commands; do
  grep -q "^$command " <<<"$offered_lines" || fail "the completion offers no options for the command $command"
done
while read -r command _; do
  [ "$command" = '*' ] || grep -qxF -- "$command" <<<"$commands" \
    || fail "the completion has options for '$command', which morvctl --help does not list as a command"
done <<<"$offered_lines"
# The commands it completes, and those it finds on the command line, are morvctl's.
commands_sorted=$(sort -u <<<"$commands")
completed=$(sed -n 's/.*compgen -W "\([a-z ]*\)" -- "$cur").*/\1/p' "$completion" | tr ' ' '\n' | sort -u)
[ "$completed" = "$commands_sorted" ] \
  || fail "the completion completes the commands '$(echo $completed)', morvctl --help lists '$(echo $commands)'"
recognised=$(sed -nE 's/^ *([a-z]+( \| [a-z]+)+)\)$/\1/p' "$completion" | tr -d ' ' | tr '|' '\n' | sort -u)
[ "$recognised" = "$commands_sorted" ] \
  || fail "the completion finds the commands '$(echo $recognised)' on a command line, morvctl --help lists '$(echo $commands)'"
while read -r command offered; do
  if [ "$command" = '*' ]; then
    helped=$(grep -oE -- '--[a-z][a-z-]*' <<<"$morvctl_help" | sort -u)
  else
    helped=$(help_text "$dir/bin/morvctl" "$command" --help)
    # The options of the command's own list (the lines that begin with an option), and --help.
    helped=$( (grep -oE -- '^  --[a-z][a-z-]*' <<<"$helped" | tr -d ' '; echo --help) | sort -u)
  fi
  offered=$(tr ' ' '\n' <<<"$offered" | sort -u)
  for option in $offered; do
    grep -qxF -- "$option" <<<"$helped" || fail "the completion offers $option for '$command', which its --help does not name"
  done
  if [ "$command" != '*' ]; then
    for option in $helped; do
      grep -qxF -- "$option" <<<"$offered" || fail "the completion does not offer $option for $command"
    done
  fi
done <<<"$offered_lines"

# A client module builds with pkg-config alone, and runs against the installed library.
if [ -n "$pcfile" ]; then
  export PKG_CONFIG_PATH="$(dirname "$pcfile")"
  flags=$("$pkgconfig" --cflags --libs morv-snmp) || fail "pkg-config --cflags --libs morv-snmp"
  libdir=$("$pkgconfig" --variable=libdir morv-snmp)
  # shellcheck disable=SC2086
  if "$cc" -std=c11 -Wall -Werror -o "$dir/client" "$client" $flags -Wl,-rpath,"$libdir"; then
    "$dir/client" || fail "the client module did not run"
  else
    fail "the client module does not compile and link with: $flags"
  fi
fi

# The example module builds with its own Makefile (pkg-config alone), and the installed morv finds
# it fit to load (--list-modules checks and opens it without starting it or needing a display).
examples="$dir/share/doc/libmorv-snmp-dev/examples"
if [ -f "$examples/Makefile" ] && [ -f "$examples/morv-module-example.c" ] && [ -n "$pcfile" ]; then
  cp -r "$examples" "$dir/example"
  if make -s -C "$dir/example" CC="$cc" PKG_CONFIG="$pkgconfig" CFLAGS="-O2 -Wall -Wextra -Werror" \
      LDFLAGS="-Wl,-rpath,$libdir"; then
    listed=$(env -u DISPLAY -u WAYLAND_DISPLAY "$dir/bin/morv" --no-modules --list-modules)
    [ "$listed" = "$(printf 'NAME  VERSION  PATH  STATE\n(no module found)')" ] \
      || fail "morv --no-modules --list-modules printed: $listed"
    listed=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$dir/nothing" \
      "$dir/bin/morv" --module "$dir/example/morv-module-example.so" --list-modules)
    grep -qE "^morv-module-example +1\.0 +$dir/example/morv-module-example\.so +ok \(not started\)$" <<<"$listed" \
      || fail "morv --list-modules does not find the example module fit to load: $listed"
  else
    fail "the example module does not build with its Makefile"
  fi
else
  fail "the example module and its Makefile are not installed in share/doc/libmorv-snmp-dev/examples"
fi

failures=$(wc -l <"$dir/failed")
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed tree: ok"
