#!/usr/bin/env bash
# Installs the build into a temporary folder and checks what a user and a client module find there.
# Usage: install_test.sh BUILD_DIR CLIENT_SOURCE C_COMPILER PKG_CONFIG
set -uo pipefail

build="$1" client="$2" cc="$3" pkgconfig="$4"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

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
[ -f "$dir/share/applications/morv.desktop" ] || fail "the desktop entry is not installed"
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
  desktop-file-validate "$dir/share/applications/morv.desktop" || fail "the desktop entry does not validate"
else
  fail "desktop-file-validate is not installed (scripts/bootstrap installs it)"
fi
bash -n "$dir/share/bash-completion/completions/morvctl" || fail "the bash completion is not valid bash"

# The man pages format without warnings and name every option the programs' help texts name.
for page in "$dir"/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
help_of() {
  case "$1" in
    morvctl)
      "$dir/bin/morvctl" --help
      for command in discover set get links apply; do "$dir/bin/morvctl" "$command" --help 2>/dev/null; done
      ;;
    *) "$dir/bin/$1" --help ;;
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
while read -r command offered; do
  if [ "$command" = '*' ]; then
    helped=$("$dir/bin/morvctl" --help)
    helped=$(grep -oE -- '--[a-z][a-z-]*' <<<"$helped" | sort -u)
  else
    helped=$("$dir/bin/morvctl" "$command" --help) || fail "morvctl $command --help"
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

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed tree: ok"
