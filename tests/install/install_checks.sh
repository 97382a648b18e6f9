#!/usr/bin/env bash
# Checks of zarn as installed: a DESTDIR install, its manual page, desktop entry and metadata, and
# the Debian package, unpacked with dpkg -x. Every check works in a temporary folder of its own
# and never writes to the machine's own system folders.
# Usage: install_checks.sh CHECK   (CTest passes the paths and names below in the environment)
#   ZARN_SOURCE_DIR, ZARN_BUILD_DIR, ZARN_VERSION, ZARN_RELEASE_DATE, ZARN_APPSTREAM_ID,
#   ZARN_PACKAGE_DIR (the package checks' folder), CMAKE_COMMAND, CPACK_COMMAND
set -euo pipefail

: "${ZARN_SOURCE_DIR:?}" "${ZARN_BUILD_DIR:?}" "${ZARN_VERSION:?}" "${ZARN_RELEASE_DATE:?}"
: "${ZARN_APPSTREAM_ID:?}" "${ZARN_PACKAGE_DIR:?}" "${CMAKE_COMMAND:?}" "${CPACK_COMMAND:?}"

# A size no screen is allowed, so that zarn ends before it opens a window.
UNSUPPORTED_SIZE=(9000 600)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Installs into $work/root under the given prefix (an absolute path, so DESTDIR is never empty)
# and prints the prefix's folder there.
install_tree() {
  local prefix=$1 root="$work/root"
  [[ $root == /*/root ]] || { echo "bad DESTDIR $root" >&2; exit 1; }
  DESTDIR="$root" "$CMAKE_COMMAND" --install "$ZARN_BUILD_DIR" --prefix "$prefix" >"$work/install.log"
  echo "$root$prefix"
}

# Every file under a folder, relative to it, sorted.
files_under() {
  (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
}

# The pictures the README shows, as paths under the source folder.
readme_pictures() {
  grep -oE '!\[[^]]*\]\(docs/[^)]+\.png\)' "$ZARN_SOURCE_DIR/README.md" |
    sed -E 's/^.*\((docs\/[^)]+)\)$/\1/' | LC_ALL=C sort -u
}

# The files a prefix gets, relative to it.
expected_files() {
  {
    echo games/zarn
    echo share/man/man6/zarn.6.gz
    printf 'share/doc/zarn/%s\n' README.md copyright changelog.gz
    readme_pictures | sed 's|^|share/doc/zarn/|'
    echo share/applications/zarn.desktop
    for icon in "$ZARN_SOURCE_DIR"/packaging/icons/zarn-*.png; do
      size=$(basename "$icon" .png)
      size=${size#zarn-}
      echo "share/icons/hicolor/${size}x${size}/apps/zarn.png"
    done
    echo "share/metainfo/$ZARN_APPSTREAM_ID.metainfo.xml"
  } | LC_ALL=C sort
}

# The twelve banner lines the tests expect, from the shared test header.
expected_banner() {
  sed -nE 's/^ *"([+|].*)",$/\1/p' "$ZARN_SOURCE_DIR/tests/expected_banner.h"
}

# Runs a zarn executable with no display, a closed-off standard input (the key wait reads its end)
# and a size no screen may have: it prints the banner, then a line of the graphics library's kind,
# and ends with status 1.
check_runs_without_display() {
  local zarn=$1 status=0
  HOME="$work" timeout 20 env -u DISPLAY "$zarn" "${UNSUPPORTED_SIZE[@]}" </dev/null \
    >"$work/stdout" 2>"$work/stderr" || status=$?
  [ "$status" -eq 1 ] || fail "$zarn ${UNSUPPORTED_SIZE[*]} ended with status $status, not 1"
  head -n 12 "$work/stdout" | cmp -s - <(expected_banner) ||
    fail "$zarn did not print the banner first: $(head -c 300 "$work/stdout")"
  sed -n 13p "$work/stdout" | grep -q '^ALLEGRO: ' ||
    fail "$zarn printed no line starting 'ALLEGRO: ' after the banner: $(tail -n 2 "$work/stdout")"
}

# The files land where they should, with the modes a package needs, and nothing else lands.
check_files() {
  local prefix
  prefix=$(install_tree /usr/local)
  diff <(expected_files) <(files_under "$prefix") >"$work/diff" ||
    fail "installed files differ from the expected ones (< expected, > installed):
$(cat "$work/diff")"
  [ -x "$prefix/games/zarn" ] || fail "games/zarn is not executable"
  local bad
  bad=$(cd "$prefix" && find . -type f ! -path ./games/zarn ! -perm 0644)
  [ -z "$bad" ] || fail "files not rw-r--r--: $bad"
  bad=$(cd "$prefix" && find . -type d ! -perm 0755)
  [ -z "$bad" ] || fail "folders not rwxr-xr-x: $bad"
  # Reproducible compression: no file name (flag bit 3) and no time stamp (bytes 4 to 7).
  for gz in share/man/man6/zarn.6.gz share/doc/zarn/changelog.gz; do
    gzip -t "$prefix/$gz" || fail "$gz is not a gzip file"
    [ "$(od -An -tx1 -j3 -N5 "$prefix/$gz" | tr -d ' \n')" = 0000000000 ] ||
      fail "$gz carries a file name or a time stamp"
  done
  # The copyright file carries LICENSE's permission text, line by line.
  grep -q '^License: Expat$' "$prefix/share/doc/zarn/copyright" || fail "copyright names no licence"
  sed -n '/^Permission/,$p' "$ZARN_SOURCE_DIR/LICENSE" | grep . | sed 's/^/ /' >"$work/licence"
  grep -Fxvf <(cat "$prefix/share/doc/zarn/copyright") "$work/licence" >"$work/missing" || true
  [ ! -s "$work/missing" ] || fail "copyright lacks licence lines: $(cat "$work/missing")"
}

# The installed executable is the real zarn and runs from where it was installed.
check_runs() {
  local prefix
  prefix=$(install_tree /usr/local)
  check_runs_without_display "$prefix/games/zarn"
  local status=0
  timeout 20 env -u DISPLAY "$prefix/games/zarn" 0 600 </dev/null >"$work/stdout" \
    2>"$work/stderr" || status=$?
  [ "$status" -eq 2 ] || fail "zarn 0 600 ended with status $status, not 2"
  [ ! -s "$work/stdout" ] || fail "zarn 0 600 printed the banner"
  grep -qF 'usage: zarn [<ResX> <ResY>]' "$work/stderr" ||
    fail "zarn 0 600 gave no usage line: $(cat "$work/stderr")"
}

installed_manpage() {
  local prefix
  prefix=$(install_tree /usr)
  gzip -dc "$prefix/share/man/man6/zarn.6.gz" >"$work/zarn.6"
  echo "$work/zarn.6"
}

# The manual page passes both linters and renders without a warning.
check_manpage_lint() {
  local page
  page=$(installed_manpage)
  groff -man -Tutf8 -ww -z "$page" 2>"$work/groff" || fail "groff failed"
  [ ! -s "$work/groff" ] || fail "groff warns: $(cat "$work/groff")"
  mandoc -Tlint -W style "$page" >"$work/mandoc" 2>&1 || fail "mandoc -Tlint: $(cat "$work/mandoc")"
  [ ! -s "$work/mandoc" ] || fail "mandoc warns: $(cat "$work/mandoc")"
  MANWIDTH=80 man --warnings -l "$page" >"$work/rendered" 2>"$work/man" || fail "man -l failed"
  [ ! -s "$work/man" ] || fail "man -l warns: $(cat "$work/man")"
  grep -q "zarn $ZARN_VERSION *$ZARN_RELEASE_DATE" "$work/rendered" ||
    fail "the page's footer does not name version $ZARN_VERSION of $ZARN_RELEASE_DATE"
}

# The inputs of the README's keys table, one a line, lower case: "Escape, or the window's close
# button" gives "escape" and "close button", "left button release" gives "left button".
readme_inputs() {
  awk '/^## Keys and mouse/ { in_section = 1; next }
       in_section && /^## / { exit }
       in_section && /^\|/ { print }' "$ZARN_SOURCE_DIR/README.md" |
    tail -n +3 | cut -d'|' -f2 | sed -E 's/^ +//; s/ +$//; s/, or /\n/g' |
    sed -E 's/^the window.s //; s/ release$//' | tr '[:upper:]' '[:lower:]'
}

# The single-letter keys the program's banner names ("O: Return to origin"), lower case.
banner_keys() {
  sed -nE 's/^ *"\| +([A-Z]): .*/\1/p' "$ZARN_SOURCE_DIR/src/app.cpp" | tr '[:upper:]' '[:lower:]'
}

# The tags of the manual page's key list, lower case.
manpage_keys() {
  awk '/^\.SH/ { in_section = ($0 ~ /KEYS/); next }
       in_section && tag { print; tag = 0 }
       in_section && /^\.TP/ { tag = 1 }' "$1" |
    sed -E 's/^\.B[IR]? //; s/"//g' | tr '[:upper:]' '[:lower:]'
}

# Every input of the frame loop, as the README's table and the banner name them, has its entry in
# the manual page.
check_manpage_keys() {
  local page inputs
  page=$(installed_manpage)
  manpage_keys "$page" >"$work/tags"
  inputs=$( (readme_inputs; banner_keys) | sort -u)
  [ "$(echo "$inputs" | wc -l)" -ge 10 ] || fail "read too few inputs from README and banner: $inputs"
  while read -r input; do
    grep -qxF "$input" "$work/tags" || fail "the manual page has no entry for \"$input\""
  done <<<"$inputs"
}

# The desktop entry and the AppStream metadata validate clean, apart and together with the icons.
check_desktop() {
  local prefix
  prefix=$(install_tree /usr)
  desktop-file-validate "$prefix/share/applications/zarn.desktop" >"$work/dfv" 2>&1 ||
    fail "desktop-file-validate failed"
  [ ! -s "$work/dfv" ] || fail "desktop-file-validate: $(cat "$work/dfv")"
  local metainfo="$prefix/share/metainfo/$ZARN_APPSTREAM_ID.metainfo.xml"
  appstreamcli validate --no-net --pedantic --no-color "$metainfo" >"$work/as" 2>&1 ||
    fail "appstreamcli validate: $(cat "$work/as")"
  if grep -qv '^✔' "$work/as"; then fail "appstreamcli validate remarks: $(cat "$work/as")"; fi
  appstreamcli validate-tree --no-net --pedantic --no-color "$work/root" >"$work/tree" 2>&1 ||
    fail "appstreamcli validate-tree: $(cat "$work/tree")"
  if grep -qv '^✔' "$work/tree"; then fail "appstreamcli validate-tree remarks: $(cat "$work/tree")"; fi
  grep -q "<release version=\"$ZARN_VERSION\" date=\"$ZARN_RELEASE_DATE\"" "$metainfo" ||
    fail "the metadata's release is not $ZARN_VERSION of $ZARN_RELEASE_DATE"
}

# The changelog's newest entry is this version's, dated on its release day.
check_changelog() {
  local changelog="$ZARN_SOURCE_DIR/packaging/changelog" day
  head -n1 "$changelog" | grep -q "^zarn ($ZARN_VERSION) " ||
    fail "the changelog's newest entry is not version $ZARN_VERSION: $(head -n1 "$changelog")"
  day=$(date -u -d "$ZARN_RELEASE_DATE" '+%a, %d %b %Y')
  grep -m1 '^ -- ' "$changelog" | grep -qF "  $day " ||
    fail "the changelog's newest entry is not dated $day"
}

deb_file() {
  echo "$ZARN_PACKAGE_DIR/zarn_${ZARN_VERSION}_$(dpkg --print-architecture).deb"
}

# Builds the package into the package checks' folder, afresh.
check_package_build() {
  rm -rf "$ZARN_PACKAGE_DIR"
  mkdir -p "$ZARN_PACKAGE_DIR"
  (cd "$ZARN_BUILD_DIR" && "$CPACK_COMMAND" -G DEB -B "$ZARN_PACKAGE_DIR") >"$work/cpack" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack")"
  [ -f "$(deb_file)" ] || fail "no $(deb_file); cpack made: $(ls "$ZARN_PACKAGE_DIR")"
}

# The control fields: the runtime libraries, found by dpkg-shlibdeps, and no development package.
check_package_info() {
  dpkg-deb --field "$(deb_file)" Depends >"$work/depends"
  grep -qE '(^|, )liballegro4\.4( |,|$)' "$work/depends" ||
    fail "Depends names no liballegro4.4: $(cat "$work/depends")"
  if grep -q -- '-dev' "$work/depends"; then fail "Depends names a -dev package: $(cat "$work/depends")"; fi
  [ "$(dpkg-deb --field "$(deb_file)" Section)" = games ] || fail "the section is not games"
  [ "$(dpkg-deb --field "$(deb_file)" Version)" = "$ZARN_VERSION" ] || fail "wrong version"
}

# The package holds exactly what an install under /usr puts there.
check_package_contents() {
  local prefix
  prefix=$(install_tree /usr)
  dpkg-deb --contents "$(deb_file)" | awk '$1 !~ /^d/ { print $NF }' |
    sed 's|^\./usr/||' | LC_ALL=C sort >"$work/packaged"
  diff <(files_under "$prefix") "$work/packaged" >"$work/diff" ||
    fail "the package's files differ from the installed ones (< installed, > packaged):
$(cat "$work/diff")"
}

# Unpacked into a folder of its own, the packaged zarn is stripped and runs.
check_package_unpacked() {
  dpkg -x "$(deb_file)" "$work/unpacked"
  local zarn="$work/unpacked/usr/games/zarn"
  file -b "$zarn" | grep -q ', stripped' || fail "the packaged zarn is not stripped: $(file -b "$zarn")"
  check_runs_without_display "$zarn"
}

# Debian's package checker finds no error (its other remarks are shown).
check_package_lintian() {
  local status=0
  lintian --fail-on error --tag-display-limit 0 "$(deb_file)" >"$work/lintian" 2>&1 || status=$?
  cat "$work/lintian"
  [ "$status" -eq 0 ] || fail "lintian found errors (status $status)"
}

check=${1:?usage: $0 CHECK}
declare -F "check_$check" >/dev/null || { echo "no check named $check" >&2; exit 2; }
"check_$check"
[ "$failures" -eq 0 ] || exit 1
echo "ok: $check"
