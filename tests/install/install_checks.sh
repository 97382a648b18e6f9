#!/usr/bin/env bash
# Checks of zarn as installed: a DESTDIR install, its manual page, desktop entry and metadata, make
# install and make uninstall under races, signals, a full disk, strict umasks and hostile records,
# and the Debian package, unpacked with dpkg -x. Every check works in a temporary folder of its own
# and never writes to the machine's own system folders.
# Usage: install_checks.sh CHECK   (CTest passes the paths and names below in the environment)
#   ZARN_SOURCE_DIR, ZARN_BUILD_DIR, ZARN_VERSION, ZARN_RELEASE_DATE, ZARN_APPSTREAM_ID,
#   ZARN_PACKAGE_DIR (the package checks' folder), CMAKE_COMMAND, CPACK_COMMAND, and the race
#   checks' helpers ZARN_EXCHANGE (exchange.cpp) and ZARN_HOLD_CALL_LIBRARY (hold_call.cpp)
# A check that cannot run here (one that mounts a file system, where that is not allowed) ends
# with SKIP_STATUS.
set -euo pipefail

: "${ZARN_SOURCE_DIR:?}" "${ZARN_BUILD_DIR:?}" "${ZARN_VERSION:?}" "${ZARN_RELEASE_DATE:?}"
: "${ZARN_APPSTREAM_ID:?}" "${ZARN_PACKAGE_DIR:?}" "${CMAKE_COMMAND:?}" "${CPACK_COMMAND:?}"
: "${ZARN_EXCHANGE:?}" "${ZARN_HOLD_CALL_LIBRARY:?}"
SKIP_STATUS=77

# A size no screen is allowed, so that zarn ends before it opens a window.
UNSUPPORTED_SIZE=(9000 600)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
# File systems a check mounted in its folder, unmounted before the folder goes.
mounted=()
cleanup() {
  local mount
  for mount in "${mounted[@]}"; do umount "$mount" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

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

# The files under a prefix are exactly the expected ones, with the modes a package needs (a file
# named by the second argument, relative to the prefix, is a bystander's and left out).
check_tree() {
  local prefix=$1 bystander=${2:-}
  files_under "$prefix" | grep -vxF "${bystander:-/}" | diff <(expected_files) - >"$work/diff" ||
    fail "installed files differ from the expected ones (< expected, > installed):
$(cat "$work/diff")"
  [ -n "$(find "$prefix/games/zarn" -perm 0755)" ] || fail "games/zarn is not rwxr-xr-x"
  local bad
  bad=$(cd "$prefix" && find . -type f ! -path ./games/zarn ! -path "./${bystander:-games/zarn}" ! -perm 0644)
  [ -z "$bad" ] || fail "files not rw-r--r--: $bad"
  bad=$(cd "$prefix" && find . -type d ! -perm 0755)
  [ -z "$bad" ] || fail "folders not rwxr-xr-x: $bad"
}

# The files land where they should, with the modes a package needs, and nothing else lands.
check_files() {
  local prefix
  prefix=$(install_tree /usr/local)
  check_tree "$prefix"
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

# The single-letter keys the program's banner names ("O: Return to origin"), lower case, from the
# banner the built program prints (it ends before a window, with no display and a size no screen
# may have).
banner_keys() {
  HOME="$work" timeout 20 env -u DISPLAY "$ZARN_BUILD_DIR/zarn" "${UNSUPPORTED_SIZE[@]}" \
    </dev/null 2>/dev/null | head -n 12 |
    sed -nE 's/^\| +([A-Z]): .*/\1/p' | tr '[:upper:]' '[:lower:]' || true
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

# make in the checkout, on the build under test (-o build: it is built already) with the records
# of this check's own ($records_dir, $work/records unless a check names another), and without a
# DESTDIR, PREFIX or make's own settings from outside; run by the command in make_prefix, if any.
make_prefix=()
make_in_checkout() {
  "${make_prefix[@]}" env -u DESTDIR -u PREFIX -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
    ZARN_BUILD_DIR="$ZARN_BUILD_DIR" ZARN_INSTALL_RECORDS="${records_dir:-$work/records}" \
    make -s --no-print-directory -C "$ZARN_SOURCE_DIR" -o build "$@"
}

# The number of files and links under a folder.
count_files() {
  find "$1" \( -type f -o -type l \) -printf x 2>/dev/null | wc -c
}

# The recorded installs.
count_records() {
  find "$work/records" -name '*.record' -printf x 2>/dev/null | wc -c
}

# Places to install into that a shell, sed or CMake would read as their own: a DESTDIR folder
# name (under the check's folder) and a prefix, each pair on the same index, and whether a
# bystander's file is put beside the install, in a folder the install uses too.
PLACE_DESTDIRS=('a&b' "o'brien" 'say "cheese"' 'two  words' 'back\slash' 'star*' $'new\nline'
                'plain' $'&\'"\\ *\n')
PLACE_PREFIXES=(/usr/local /usr/local /usr /usr/local /usr/local /opt/zarn /usr/local
                $'/opt/a&b \'c\' "d" \\e *f\ng' /usr/local)
PLACE_BESIDE=(yes no yes no yes no yes yes no)
BYSTANDER_BESIDE=share/applications/bystander.desktop

# make install into one place, then make uninstall: every file lands under DESTDIR and PREFIX as
# given, uninstall names and removes each of them and every folder the install made, and leaves
# the bystanders: one beside the install, and one in each folder that a DESTDIR mangled by a
# tool would name (its special bytes dropped, or its backslash read as a separator).
install_and_uninstall() {
  local destdir=$1 prefix=$2 beside=$3 root=$1$2 twin twins=() rel quoted
  local parent=${destdir%/*} name=${destdir##*/}
  for twin in "$parent/${name//[^[:alnum:]]/}" "$parent/${name//\\//}"; do
    [ "$twin" = "$destdir" ] && continue
    mkdir -p "$twin$prefix/games"
    echo "a bystander's zarn" >"$twin$prefix/games/zarn"
    twins+=("$twin$prefix/games/zarn")
  done
  if [ "$beside" = yes ]; then
    mkdir -p "$root/${BYSTANDER_BESIDE%/*}"
    echo "a bystander's entry" >"$root/$BYSTANDER_BESIDE"
  fi
  local what
  what="DESTDIR=$(printf %q "$destdir") PREFIX=$(printf %q "$prefix")"

  make_in_checkout install "DESTDIR=$destdir" "PREFIX=$prefix" >"$work/out" 2>&1 ||
    fail "make install $what failed: $(cat "$work/out")"
  check_tree "$root" "$([ "$beside" = yes ] && echo "$BYSTANDER_BESIDE")"
  [ "$(count_records)" -eq 1 ] || fail "make install $what left $(count_records) records, not 1"

  make_in_checkout uninstall >"$work/out" 2>&1 || fail "make uninstall after $what failed: $(cat "$work/out")"
  while read -r rel; do
    quoted=$(printf %q "$root/$rel")
    grep -qxF "removed $quoted" "$work/out" || fail "make uninstall did not say it removed $quoted"
  done < <(expected_files)
  if [ "$beside" = yes ]; then
    { [ "$(count_files "$destdir")" -eq 1 ] && grep -q bystander "$root/$BYSTANDER_BESIDE"; } ||
      fail "after make uninstall $what, other files than the bystander's remain, or not it:
$(find "$destdir" -type f)"
    [ -z "$(find "$destdir" -type d -empty)" ] ||
      fail "make uninstall $what left empty folders: $(find "$destdir" -type d -empty)"
  else
    [ ! -e "$destdir" ] || fail "make uninstall $what left the folder it made: $(find "$destdir")"
  fi
  for twin in "${twins[@]}"; do
    grep -qx "a bystander's zarn" "$twin" || fail "after $what the bystander $(printf %q "$twin") is gone"
  done
  [ "$(count_records)" -eq 0 ] || fail "make uninstall $what kept its record"
}

# make install and make uninstall with each of the places above.
check_install_places() {
  local i
  for i in "${!PLACE_DESTDIRS[@]}"; do
    mkdir "$work/place$i"
    install_and_uninstall "$work/place$i/${PLACE_DESTDIRS[i]}" "${PLACE_PREFIXES[i]}" \
      "${PLACE_BESIDE[i]}"
  done
}

# Whether every expected file is installed under root.
installed_complete() {
  local rel
  while read -r rel; do [ -f "$1/$rel" ] || return 1; done < <(expected_files)
}

# Two installs into different places, the second over the first's record: each has its own, a
# plain make uninstall removes neither while both are recorded, and each goes on its own when
# named. An install again into one place keeps in its record the folders the earlier one made.
check_uninstall_choice() {
  local first="$work/first" second="$work/o'brien & co" status
  make_in_checkout install "DESTDIR=$first" >/dev/null 2>&1 || fail "make install into first failed"
  make_in_checkout install "DESTDIR=$second" >/dev/null 2>&1 || fail "make install into second failed"
  [ "$(count_records)" -eq 2 ] || fail "two installs left $(count_records) records"

  status=0
  make_in_checkout uninstall >"$work/out" 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "make uninstall with two installs recorded ended with status 0"
  { grep -qF "DESTDIR=$(printf %q "$first") " "$work/out" &&
    grep -qF "DESTDIR=$(printf %q "$second") " "$work/out"; } ||
    fail "make uninstall with two installs recorded did not list both: $(cat "$work/out")"
  { installed_complete "$first/usr/local" && installed_complete "$second/usr/local"; } ||
    fail "make uninstall with two installs recorded removed files"

  # Every folder is there now, so this install makes none: the record keeps the first one's.
  make_in_checkout install "DESTDIR=$second" >/dev/null 2>&1 || fail "make install again failed"

  make_in_checkout uninstall "DESTDIR=$second" >"$work/out" 2>&1 ||
    fail "make uninstall DESTDIR=second failed: $(cat "$work/out")"
  [ ! -e "$second" ] || fail "make uninstall DESTDIR=second left: $(find "$second")"
  installed_complete "$first/usr/local" || fail "make uninstall DESTDIR=second removed files of first"

  make_in_checkout uninstall >"$work/out" 2>&1 || fail "make uninstall of the last install failed: $(cat "$work/out")"
  [ ! -e "$first" ] || fail "make uninstall left: $(find "$first")"

  status=0
  make_in_checkout uninstall >"$work/out" 2>&1 || status=$?
  { [ "$status" -ne 0 ] && grep -qF "no install is recorded in $work/records" "$work/out"; } ||
    fail "make uninstall with nothing recorded ended with $status: $(cat "$work/out")"
  status=0
  make_in_checkout uninstall "DESTDIR=$work/never" >"$work/out" 2>&1 || status=$?
  { [ "$status" -ne 0 ] && grep -qF "no install into $work/never/usr/local is recorded" "$work/out"; } ||
    fail "make uninstall of a place never installed into ended with $status: $(cat "$work/out")"
}

# Every path under the given files and folders with its kind, mode and link target, then every
# file's checksum: the same before and after when nothing there was removed or changed (a path
# that is gone is only left out).
tree_state() {
  find "$@" -printf '%y %m %p %l\0' 2>/dev/null | LC_ALL=C sort -z || true
  find "$@" -type f -exec md5sum -z {} + 2>/dev/null | LC_ALL=C sort -z || true
}

# make uninstall with the arguments before "--", which must refuse the record (or the records
# folder) named second: a status other than 0, the line that refuses it, and nothing removed or
# changed under the paths after "--". The first argument says what is refused, for the messages.
uninstall_refused() {
  local what=$1 record=$2 args=() status=0
  shift 2
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  tree_state "$@" >"$work/before"
  make_in_checkout uninstall "${args[@]}" >"$work/out" 2>&1 || status=$?
  tree_state "$@" >"$work/after"
  [ "$status" -ne 0 ] || fail "$what: make uninstall ended with status 0: $(cat "$work/out")"
  grep -qF "zarn uninstall: refusing $(printf %q "$record"): " "$work/out" ||
    fail "$what: make uninstall printed no line refusing $(printf %q "$record"): $(cat "$work/out")"
  cmp -s "$work/before" "$work/after" ||
    fail "$what: make uninstall removed or changed files: $(cat "$work/out")"
}

# Entries that no install can have made, each added in turn to a real install's record, which
# must then be refused as a whole with nothing removed: a kind and a path, where @ stands for the
# install's folder (DESTDIR followed by PREFIX) and % for the check's own folder. A path that is
# not there is made first, a bystander's: a file for a file entry, a folder for the others.
BAD_KINDS=(file file file file file folder folder folder other)
BAD_PATHS=(
  %/bystander                                # a file elsewhere
  @/../../../bystander                       # one reached through ..
  @                                          # the install's folder itself, as a file
  @/share/icons/hicolor/32x32/apps/zarn.png  # a file in the place that the build does not install
  @/share/applications/bystander.desktop     # one beside a file it does install
  %/elsewhere                                # an empty folder elsewhere
  /                                          # the root folder
  @/share/empty                              # an empty folder in the place that no install makes
  @/games/zarn                               # an entry of no known kind
)

check_uninstall_refuses() {
  local destdir="$work/stage" root="$work/stage/usr/local" entry record i
  for i in "${!BAD_KINDS[@]}"; do
    make_in_checkout install "DESTDIR=$destdir" >/dev/null 2>&1 || fail "make install failed"
    echo "a bystander's file" >"$work/bystander"
    mkdir "$work/elsewhere"
    record=$(find "$work/records" -name '*.record')
    entry=${BAD_PATHS[i]//@/$root}
    entry=${entry//%/$work}
    if [[ ! -e $entry ]]; then
      mkdir -p "${entry%/*}"
      if [ "${BAD_KINDS[i]}" = file ]; then echo "a bystander's file" >"$entry"; else mkdir "$entry"; fi
    fi
    printf '%s\0%s\0' "${BAD_KINDS[i]}" "$entry" >>"$record"
    uninstall_refused "a record with ${BAD_KINDS[i]} ${BAD_PATHS[i]}" "$record" -- \
      "$destdir" "$work/bystander" "$work/elsewhere"
    rm -rf "$destdir" "$work/records" "$work/elsewhere"
  done
  # Not a record at all.
  make_in_checkout install "DESTDIR=$destdir" >/dev/null 2>&1 || fail "make install failed"
  record=$(find "$work/records" -name '*.record')
  echo "$work/bystander" >"$record"
  uninstall_refused "a file that is no record" "$record" -- "$destdir" "$work/bystander"
}

# A record of an install into / that names the bystander, written to the path given first, with
# the first field (the format's name) of the real record given second.
write_root_record() {
  local magic
  magic=$(head -z -n 1 "$2" | tr -d '\0')
  (umask 077 && printf '%s\0' "$magic" destdir '' prefix / file "$work/bystander" >"$1")
}

# Ways to forge the records after real installs into the stage and into other (whose record is
# dropped, so that the stage's is the only one): each takes the stage's record, forges, and prints
# the record that make uninstall must then refuse.
# The stage's record made the other place's: every field that names the stage names other.
forge_other_place() {
  local fields=() i
  mapfile -d '' -t fields <"$1"
  for i in "${!fields[@]}"; do fields[i]=${fields[i]//"$work/stage"/"$work/other"}; done
  printf '%s\0' "${fields[@]}" >"$1"
  echo "$1"
}
# In its place, forged.record, of an install into /.
forge_root_place() {
  write_root_record "$work/records/forged.record" "$1"
  rm "$1"
  echo "$work/records/forged.record"
}
# Beside it, one of an install into / under the name such a record has (the SHA-256 of its place).
forge_root_place_named() {
  local forged
  forged="$work/records/$(printf / | sha256sum | cut -d' ' -f1).record"
  write_root_record "$forged" "$1"
  echo "$forged"
}
forge_group_writable() {
  chmod g+w "$1"
  echo "$1"
}
# The records folder, which is then refused as a whole.
forge_records_writable() {
  chmod o+w "$work/records"
  echo "$work/records"
}
forge_record_link() {
  mv "$1" "$work/moved.record"
  ln -s "$work/moved.record" "$1"
  echo "$1"
}
# The forgeries, and make uninstall's argument with each (@ stands for the stage's folder).
FORGERIES=(other_place other_place root_place root_place_named group_writable records_writable
           record_link)
FORGERY_ARGS=('' DESTDIR=@ '' PREFIX=/ '' '' '')

# Each forged record is refused with one line naming it, and nothing is removed anywhere: not in
# the stage, not in the other place, not the bystander.
check_uninstall_forged() {
  local stage="$work/stage" record forged i args
  for i in "${!FORGERIES[@]}"; do
    echo "a bystander's file" >"$work/bystander"
    make_in_checkout install "DESTDIR=$work/other" >/dev/null 2>&1 || fail "make install into other failed"
    rm -rf "$work/records"
    make_in_checkout install "DESTDIR=$stage" >/dev/null 2>&1 || fail "make install into the stage failed"
    record=$(find "$work/records" -name '*.record')
    forged=$("forge_${FORGERIES[i]}" "$record")
    args=()
    [ -z "${FORGERY_ARGS[i]}" ] || args=("${FORGERY_ARGS[i]//@/$stage}")
    uninstall_refused "forgery ${FORGERIES[i]} ${FORGERY_ARGS[i]}" "$forged" "${args[@]}" -- \
      "$stage" "$work/other" "$work/bystander"
    rm -rf "$stage" "$work/other" "$work/records" "$work/moved.record"
  done
}

# Folders of an install that have become links since, each a path under the DESTDIR: its files
# are copied to another folder, as a bystander's, and it is replaced by a link to that one.
SWAPPED_FOLDERS=(usr/local/share usr/local/share/doc/zarn usr)

# make uninstall refuses a record whose folders are now links, following none and removing
# nothing; an install made through a link, stage/usr to a folder elsewhere that holds a
# bystander's file, is removed through the same link, leaving the link and the bystander.
check_uninstall_symlinks() {
  local stage="$work/stage" linked="$work/linked" record folder
  for folder in "${SWAPPED_FOLDERS[@]}"; do
    make_in_checkout install "DESTDIR=$stage" >/dev/null 2>&1 || fail "make install failed"
    record=$(find "$work/records" -name '*.record')
    cp -a "$stage/$folder" "$linked"
    find "$linked" -type f -exec sh -c 'for f; do echo "a bystander file" >"$f"; done' _ {} +
    rm -rf "${stage:?}/$folder"
    ln -s "$linked" "$stage/$folder"
    uninstall_refused "a record whose folder $folder is now a link" "$record" -- "$stage" "$linked"
    rm -rf "$stage" "$linked" "$work/records"
  done

  local real="$work/real" rel
  local bystander="$real/local/share/applications/bystander.desktop"
  mkdir -p "$stage" "${bystander%/*}"
  echo "a bystander's entry" >"$bystander"
  ln -s "$real" "$stage/usr"
  make_in_checkout install "DESTDIR=$stage" >"$work/out" 2>&1 ||
    fail "make install through a link failed: $(cat "$work/out")"
  installed_complete "$real/local" || fail "make install through a link did not install every file"
  make_in_checkout uninstall >"$work/out" 2>&1 ||
    fail "make uninstall of an install through a link failed: $(cat "$work/out")"
  while read -r rel; do
    grep -qxF "removed $(printf %q "$stage/usr/local/$rel")" "$work/out" ||
      fail "make uninstall through a link did not say it removed $rel: $(cat "$work/out")"
  done < <(expected_files)
  [ -L "$stage/usr" ] || fail "make uninstall through a link removed the link"
  { [ "$(find "$real" -type f)" = "$bystander" ] && [ -z "$(find "$real" -type d -empty)" ]; } ||
    fail "make uninstall through a link left other files than the bystander's: $(find "$real")"
  [ "$(count_records)" -eq 0 ] || fail "make uninstall through a link kept its record"
}

# PREFIXes that are not absolute paths of plain names, one climbing out of the DESTDIR among them.
REFUSED_PREFIXES=(usr/local /usr/../../p3esc /opt/./zarn /usr/local/..)

# Installs that cannot start, over a file where the install needs a folder and with each PREFIX
# above: a status other than 0, a line of make install naming what is wrong, and nothing
# installed or recorded (the file in the way as it was).
check_install_refused() {
  local status=0 prefix
  mkdir -p "$work/blocked"
  echo "a file where the install needs a folder" >"$work/blocked/usr"
  make_in_checkout install "DESTDIR=$work/blocked" >"$work/out" 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "make install over a file in its way succeeded"
  grep -F "$work/blocked/usr" "$work/out" | grep -q '^zarn install: ' ||
    fail "make install over a file in its way printed no line naming it: $(cat "$work/out")"
  [ "$(find "$work/blocked")" = "$(printf '%s\n' "$work/blocked" "$work/blocked/usr")" ] ||
    fail "make install over a file in its way left: $(find "$work/blocked")"
  [ "$(count_records)" -eq 0 ] || fail "make install over a file in its way left a record"

  mkdir "$work/refused"
  for prefix in "${REFUSED_PREFIXES[@]}"; do
    status=0
    make_in_checkout install "DESTDIR=$work/refused/stage" "PREFIX=$prefix" >"$work/out" 2>&1 ||
      status=$?
    { [ "$status" -ne 0 ] && grep -F "$prefix" "$work/out" | grep -q '^zarn install: PREFIX '; } ||
      fail "make install PREFIX=$prefix ended with $status: $(cat "$work/out")"
    [ -z "$(ls -A "$work/refused")" ] || fail "make install PREFIX=$prefix made: $(find "$work/refused")"
    [ "$(count_records)" -eq 0 ] || fail "make install PREFIX=$prefix left a record"
  done
}

# An install that stops halfway, at a folder (holding a bystander's file) in the manual page's
# place: it names that file in its last line, leaves no temporary file, and records what it put
# in place, twice over the same place; make uninstall then removes all of it, leaving only the
# bystander, its folder and the folders above them.
check_install_halfway() {
  local stage="$work/stage" page="$work/stage/usr/local/share/man/man6/zarn.6.gz" status attempt
  mkdir -p "$page"
  echo "a bystander's file" >"$page/bystander"
  for attempt in first second; do
    status=0
    make_in_checkout install "DESTDIR=$stage" >"$work/out" 2>&1 || status=$?
    [ "$status" -ne 0 ] || fail "the $attempt make install over a folder in the page's place succeeded"
    grep -F "$(printf %q "$page")" "$work/out" | grep -q '^zarn install: ' ||
      fail "the $attempt make install stopped halfway with no line naming the page: $(cat "$work/out")"
    [ -z "$(find "$stage" -name '.zarn-install.*')" ] ||
      fail "the $attempt make install left temporary files: $(find "$stage" -name '.zarn-install.*')"
    [ "$(count_records)" -eq 1 ] ||
      fail "the $attempt make install that stopped halfway left $(count_records) records, not 1"
  done
  make_in_checkout uninstall >"$work/out" 2>&1 ||
    fail "make uninstall after an install that stopped halfway failed: $(cat "$work/out")"
  [ "$(find "$stage" -type f)" = "$page/bystander" ] ||
    fail "make uninstall after an install that stopped halfway left: $(find "$stage" -type f)"
  [ -z "$(find "$stage" -type d -empty)" ] ||
    fail "make uninstall after an install that stopped halfway left empty folders: $(find "$stage" -type d -empty)"
  [ "$(count_records)" -eq 0 ] || fail "make uninstall after an install that stopped halfway kept its record"
}

# How many installs into one new DESTDIR start at once.
INSTALLS_AT_ONCE=4

# Installs at once into one new DESTDIR, started while the check holds the lock on the records
# folder: each is seen waiting for it (so all of them run at the same time) before the check lets
# go. Then every one succeeds, one record names each file once, and make uninstall removes all.
check_install_concurrent() {
  local stage="$work/stage" i lock rel
  mkdir -m 755 "$work/records"
  exec {lock}<"$work/records"
  flock -x "$lock"
  for ((i = 0; i < INSTALLS_AT_ONCE; i++)); do
    (
      exec {lock}<&-
      status=0
      make_in_checkout install "DESTDIR=$stage" >"$work/out$i" 2>&1 || status=$?
      echo "$status" >"$work/status$i"
    ) &
  done
  # Each either waits for the lock or has ended (an install that takes none).
  for ((i = 0; i < INSTALLS_AT_ONCE; i++)); do
    until grep -q '^zarn install: waiting for ' "$work/out$i" 2>/dev/null || [ -s "$work/status$i" ]; do
      sleep 0.05
    done
  done
  exec {lock}<&-
  wait
  for ((i = 0; i < INSTALLS_AT_ONCE; i++)); do
    grep -q '^zarn install: waiting for ' "$work/out$i" ||
      fail "install $i of $INSTALLS_AT_ONCE at once did not wait for the others"
    [ "$(cat "$work/status$i")" = 0 ] ||
      fail "install $i of $INSTALLS_AT_ONCE at once failed: $(cat "$work/out$i")"
  done
  [ "$(count_records)" -eq 1 ] || fail "$INSTALLS_AT_ONCE installs at once left $(count_records) records"
  installed_complete "$stage/usr/local" || fail "$INSTALLS_AT_ONCE installs at once left files out"
  make_in_checkout uninstall >"$work/out" 2>&1 ||
    fail "make uninstall after $INSTALLS_AT_ONCE installs at once failed: $(cat "$work/out")"
  while read -r rel; do
    [ "$(grep -cxF "removed $(printf %q "$stage/usr/local/$rel")" "$work/out")" -eq 1 ] ||
      fail "make uninstall after installs at once did not remove $rel once: $(cat "$work/out")"
  done < <(expected_files)
  [ ! -e "$stage" ] || fail "make uninstall after installs at once left: $(find "$stage")"
}

# ---------------------------------------------------------------------------------------------
# Installs and uninstalls under races, signals, a full disk, a strict umask and hostile records.

# The install's documentation folder, under the stage, which the swap checks exchange for a link
# to a bystander's folder, and where that link is kept between swaps: outside the install, so that
# the link is no bystander's file in a folder of the install while the folder is in its place.
SWAPPED_DOC=usr/local/share/doc/zarn
SWAP_LINK="$work/doc-link"

# An install into the stage, kept aside with its record so that each run of a swap check starts
# from the same place.
prepare_swap() {
  make_in_checkout install "DESTDIR=$work/stage" >"$work/out" 2>&1 ||
    fail "make install failed: $(cat "$work/out")"
  cp -a "$work/stage" "$work/pristine"
  cp -a "$work/records" "$work/pristine-records"
}

# The stage and its record as make install left them, the bystander's folder holding only its
# copyright, and the link.
restore_swap() {
  rm -rf "$work/stage" "$work/records" "$SWAP_LINK" "$work/bystander-doc"
  cp -a "$work/pristine" "$work/stage"
  cp -a "$work/pristine-records" "$work/records"
  mkdir "$work/bystander-doc"
  echo "a bystander's copyright" >"$work/bystander-doc/copyright"
  ln -s "$work/bystander-doc" "$SWAP_LINK"
}

# The install's own documentation folder, wherever the swaps left it; nothing once it is gone.
real_doc() {
  local path
  for path in "$work/stage/$SWAPPED_DOC" "$SWAP_LINK"; do
    if [[ -d $path && ! -L $path ]]; then echo "$path"; fi
  done
}

# Whether the bystander's copyright is still there after a make uninstall with swaps.
bystander_copyright_kept() {
  grep -qx "a bystander's copyright" "$work/bystander-doc/copyright" 2>/dev/null
}

# Whether make uninstall (its output in $work/out) said it removed the install's copyright only
# where it is gone from the install's own folder.
said_only_what_it_removed() {
  local doc
  doc=$(real_doc)
  ! grep -qxF "removed $(printf %q "$work/stage/$SWAPPED_DOC/copyright")" "$work/out" ||
    [[ -z $doc || ! -e $doc/copyright ]]
}

# Undoes the swap (the folder back in its place, the link gone) and runs make uninstall again
# where a record is left: then nothing of the install may be left either.
undo_swap_and_uninstall() {
  local what=$1
  if [ -L "$work/stage/$SWAPPED_DOC" ]; then
    "$ZARN_EXCHANGE" "$work/stage/$SWAPPED_DOC" "$SWAP_LINK"
  fi
  rm -f "$SWAP_LINK"
  if [ "$(count_records)" -gt 0 ]; then
    make_in_checkout uninstall >"$work/again" 2>&1 ||
      fail "$what: make uninstall after the swap was undone failed: $(cat "$work/again")"
  fi
  [ ! -e "$work/stage" ] || fail "$what: once the swap was undone, make uninstall left ($(cat "$work/out"; cat "$work/again" 2>/dev/null)): \
$(find "$work/stage")"
}

# make uninstall with one call held still by the preloaded hold_call, before it and after it: the
# call's kind, the end of its path, its count among those calls (0 holds none), and the moments
# (before, after) at which the folder and the link are exchanged. Its output goes to
# $work/out; prints how many such calls it made.
uninstall_with_held_swap() {
  local hold="$work/hold" pid moment
  rm -rf "$hold"
  mkdir "$hold"
  LD_PRELOAD=$ZARN_HOLD_CALL_LIBRARY ZARN_HOLD_CALL=$1 ZARN_HOLD_SUFFIX=$2 ZARN_HOLD_AT=$3 \
    ZARN_HOLD_DIR=$hold make_in_checkout uninstall >"$work/out" 2>&1 &
  pid=$!
  for moment in before after; do
    while kill -0 "$pid" 2>/dev/null && [ ! -e "$hold/$moment" ]; do sleep 0.01; done
    [ -e "$hold/$moment" ] || break
    [[ " ${4:-} " != *" $moment "* ]] ||
      "$ZARN_EXCHANGE" "$work/stage/$SWAPPED_DOC" "$SWAP_LINK"
    touch "$hold/go-$moment"
  done
  wait "$pid" || true
  find "$hold" -name 'call.*' -printf x | wc -c
}

# The calls a swap is held at: make uninstall entering the documentation folder (each time it
# does), rm removing the copyright in it, and make uninstall entering the folder that holds it, to
# remove it once emptied (a link found there was taken for the folder gone, and the record went
# with the folder still to remove); and the moments of each swap: the link put in the folder's
# place just before the call, or that and the folder put back just after it (bash works out where
# cd took it only after its chdir).
HELD_CALLS=(chdir unlinkat chdir)
HELD_SUFFIXES=("/$SWAPPED_DOC" copyright "/${SWAPPED_DOC%/*}")
SWAP_MOMENTS=(before "before after")

# The folder swapped for a link to a bystander's folder at each moment a wrapper can hold still:
# make uninstall removes nothing of the bystander's, says it removed only what it did, and once
# the swap is undone, make uninstall again leaves nothing of the install. The folder entered was
# checked by the path cd was given, not by what the system entered: a swap between the two made
# uninstall remove the bystander's copyright and say it removed the install's.
check_uninstall_swap_held() {
  local i at count what moments
  prepare_swap
  for i in "${!HELD_CALLS[@]}"; do
    restore_swap
    count=$(uninstall_with_held_swap "${HELD_CALLS[i]}" "${HELD_SUFFIXES[i]}" 0)
    [ "$count" -gt 0 ] ||
      fail "make uninstall made no ${HELD_CALLS[i]} on *${HELD_SUFFIXES[i]}: the preload held nothing"
    for ((at = 1; at <= count; at++)); do
      for moments in "${SWAP_MOMENTS[@]}"; do
        what="the swap ${moments// / and } ${HELD_CALLS[i]} $at of $count on *${HELD_SUFFIXES[i]}"
        restore_swap
        uninstall_with_held_swap "${HELD_CALLS[i]}" "${HELD_SUFFIXES[i]}" "$at" "$moments" >/dev/null
        bystander_copyright_kept ||
          fail "$what: make uninstall removed the bystander's copyright: $(cat "$work/out")"
        said_only_what_it_removed ||
          fail "$what: make uninstall said it removed the install's copyright, which is there"
        undo_swap_and_uninstall "$what"
      done
    done
  done
}

# How long the loops that swap the folder for the link without a pause run, and the fewest runs
# each makes however long they take: a loaded machine makes fewer runs in that time, but never
# so few that the loop shows nothing, nor so many that the check outruns its limit.
UNINSTALL_SWAP_SECONDS=120 UNINSTALL_SWAP_MIN_RUNS=30
INSTALL_SWAP_SECONDS=60 INSTALL_SWAP_MIN_RUNS=20

# Whether a loop that began at the second given (of date +%s) and has made the runs given goes on,
# with the time and the fewest runs given after them.
loop_goes_on() {
  (($2 < $4 || $(date +%s) - $1 < $3))
}

# Starts the swap loop once the make (its process given) has printed its first line starting as
# given, or has ended, and sets swap_loop to the loop's process.
start_swap_loop_at() {
  until grep -q "^$2" "$work/out" || ! kill -0 "$1" 2>/dev/null; do
    sleep 0.002
  done
  "$ZARN_EXCHANGE" --loop "$work/stage/$SWAPPED_DOC" "$SWAP_LINK" &
  swap_loop=$!
}

# Stops the swap loop, which leaves the folder and the link as they began.
stop_swap_loop() {
  kill -TERM "$swap_loop" 2>/dev/null || true
  wait "$swap_loop" || fail "run $1: the swap loop failed"
}

# The same swap as fast as the system can make it, from the moment make uninstall has checked the
# record and removes its first file to its end: in no run does it remove the bystander's copyright
# or say it removed the install's where it did not.
check_uninstall_swap_loop() {
  local run=0 uninstall removed=0 untrue=0 completed=0 start
  prepare_swap
  start=$(date +%s)
  while loop_goes_on "$start" "$run" "$UNINSTALL_SWAP_SECONDS" "$UNINSTALL_SWAP_MIN_RUNS"; do
    run=$((run + 1))
    restore_swap
    make_in_checkout uninstall >"$work/out" 2>&1 &
    uninstall=$!
    start_swap_loop_at "$uninstall" 'removed '
    if wait "$uninstall"; then completed=$((completed + 1)); fi
    stop_swap_loop "$run"
    bystander_copyright_kept || removed=$((removed + 1))
    said_only_what_it_removed || untrue=$((untrue + 1))
    undo_swap_and_uninstall "run $run"
  done
  echo "$run runs of make uninstall under the swap loop in $(($(date +%s) - start)) s, $completed of them whole"
  [ "$removed" -eq 0 ] ||
    fail "$removed of $run runs removed the copyright of the folder the link leads to"
  [ "$untrue" -eq 0 ] ||
    fail "$untrue of $run runs said they removed the install's copyright, still there"
}

# Whether the bystander's folder the link leads to holds its copyright alone, as it was.
bystander_doc_untouched() {
  bystander_copyright_kept && [ -z "$(find "$work/bystander-doc" -mindepth 1 ! -name copyright)" ]
}

# make install again over the install, with the swap as fast as the system can make it from the
# moment it has put its first file in place to its end. In each run it writes nothing into the
# folder the link leads to and leaves no temporary file anywhere; it either installs every file
# into its own folder, or stops with a last line that names the swapped folder; and make uninstall
# afterwards (the loop ends with the folder in its place) removes all of the install. The folder
# was written through (12 of 20 runs), the record named the link's target, so that make uninstall
# refused it (15 of 20), and temporary files were left in the bystander's folder.
check_install_swap_loop() {
  local run=0 install start status whole=0 through=0 unnamed=0 temporaries=0 left=0 doc
  local words=0 last
  prepare_swap
  doc=$(printf %q "$work/stage/$SWAPPED_DOC")
  start=$(date +%s)
  while loop_goes_on "$start" "$run" "$INSTALL_SWAP_SECONDS" "$INSTALL_SWAP_MIN_RUNS"; do
    run=$((run + 1))
    restore_swap
    make_in_checkout install "DESTDIR=$work/stage" >"$work/out" 2>&1 &
    install=$!
    start_swap_loop_at "$install" 'installed '
    status=0
    wait "$install" || status=$?
    stop_swap_loop "$run"
    bystander_doc_untouched || through=$((through + 1))
    [ -z "$(find "$work" -name '.zarn-install.*')" ] || temporaries=$((temporaries + 1))
    if grep -q 'while uninstalling' "$work/out"; then words=$((words + 1)); fi
    if [ "$status" -eq 0 ]; then
      if installed_complete "$work/stage/usr/local"; then whole=$((whole + 1)); fi
    else
      last=$(grep '^zarn install: ' "$work/out" | tail -n 1 || true)
      [[ $last == *"$doc"* ]] || { unnamed=$((unnamed + 1)); echo "run $run: $last"; }
    fi
    status=0
    make_in_checkout uninstall >"$work/again" 2>&1 || status=$?
    if [ "$status" -ne 0 ] || [ -e "$work/stage" ] || ! bystander_doc_untouched; then
      left=$((left + 1))
      echo "run $run: make uninstall after it ended with $status: $(tail -n 3 "$work/again")"
    fi
    rm -rf "$work/stage" "$SWAP_LINK"
  done
  echo "$run runs of make install under the swap loop in $(($(date +%s) - start)) s: $whole \
installed whole, $((run - whole)) stopped"
  [ "$through" -eq 0 ] || fail "$through of $run runs wrote into the folder the link leads to"
  [ "$temporaries" -eq 0 ] || fail "$temporaries of $run runs left temporary files"
  [ "$unnamed" -eq 0 ] || fail "$unnamed of $run runs stopped without a last line naming $doc"
  [ "$words" -eq 0 ] || fail "$words of $run runs of make install spoke of uninstalling"
  [ "$left" -eq 0 ] || fail "after $left of $run runs make uninstall could not remove all of the install"
}

# Writes a stand-in for the tool named, put first on PATH by the signal checks: it signals the
# script that runs it just before or just after the real tool runs, when it is the tool
# ZARN_KILL_TOOL names and one of its arguments ends as ZARN_KILL_MATCH says (ZARN_KILL_WHEN before
# or after, ZARN_KILL_SIGNAL the signal).
write_signalling_tool() {
  mkdir -p "$work/tools"
  cat >"$work/tools/$1" <<'EOF'
#!/usr/bin/env bash
PATH=${PATH#*:}
chosen=no
for arg; do [[ ${0##*/} != "$ZARN_KILL_TOOL" || $arg != *"$ZARN_KILL_MATCH" ]] || chosen=yes; done
[[ $chosen$ZARN_KILL_WHEN != yesbefore ]] || kill -s "$ZARN_KILL_SIGNAL" "$PPID"
status=0
"${0##*/}" "$@" || status=$?
[[ $chosen$ZARN_KILL_WHEN != yesafter ]] || kill -s "$ZARN_KILL_SIGNAL" "$PPID"
exit "$status"
EOF
  chmod +x "$work/tools/$1"
}

# Moments make install is stopped at, by a signal to its script: the tool, the end of the argument
# that chooses its run, before or after it, the signal, and what comes next (make uninstall, or
# make install again and then make uninstall). The program copied beside its place, renamed onto
# it (from within its folder, by its own name), the first record written.
KILL_TOOLS=(mv mv cp cp cp mv)
KILL_MATCHES=(./zarn ./zarn /prefix/games/zarn /prefix/games/zarn /prefix/games/zarn
              .record)
KILL_WHEN=(after after before after after after)
KILL_SIGNALS=(TERM INT TERM KILL KILL TERM)
KILL_THEN=(uninstall uninstall uninstall uninstall install uninstall)

# make install stopped by a signal at each moment above: what comes next leaves nothing of the
# install, no temporary file and no record. The record was written after the file was placed, so
# a signal between the two left the program unrecorded (uninstall kept it and its folders), and a
# SIGKILL left the temporary copy in the destination.
check_install_signalled() {
  local stage="$work/stage" i status what
  write_signalling_tool mv
  write_signalling_tool cp
  for i in "${!KILL_TOOLS[@]}"; do
    what="SIG${KILL_SIGNALS[i]} ${KILL_WHEN[i]} ${KILL_TOOLS[i]} *${KILL_MATCHES[i]}, then ${KILL_THEN[i]}"
    status=0
    PATH="$work/tools:$PATH" ZARN_KILL_TOOL=${KILL_TOOLS[i]} ZARN_KILL_MATCH=${KILL_MATCHES[i]} \
      ZARN_KILL_WHEN=${KILL_WHEN[i]} ZARN_KILL_SIGNAL=${KILL_SIGNALS[i]} \
      make_in_checkout install "DESTDIR=$stage" \
      >"$work/out" 2>&1 || status=$?
    [ "$status" -ne 0 ] || fail "$what: make install was not stopped: $(cat "$work/out")"
    if [ "${KILL_THEN[i]}" = install ]; then
      make_in_checkout install "DESTDIR=$stage" >"$work/out" 2>&1 ||
        fail "$what: make install again failed: $(cat "$work/out")"
      [ -z "$(find "$stage" -name '.zarn-install.*')" ] || fail "$what: make install again left \
temporary files: $(find "$stage" -name '.zarn-install.*')"
    fi
    make_in_checkout uninstall >"$work/out" 2>&1 || fail "$what: make uninstall failed: $(cat "$work/out")"
    [ ! -e "$stage" ] || fail "$what: make uninstall left: $(find "$stage")"
    [ "$(count_records)" -eq 0 ] || fail "$what: make uninstall left the record"
    rm -rf "$stage" "$work/records"
  done
}

# make install again over an install that SIGKILL stopped while it copied the copyright (its
# temporary copy left in the documentation folder, and recorded), after that folder was swapped
# for a link to a bystander's folder: it keeps the temporary copy, saying that its folder was
# replaced while make install ran, stops with a last line naming the folder, and writes nothing
# into the bystander's; with the folder back, make uninstall removes all of the install. It said
# the folder was replaced "while uninstalling", and wrote through the link.
check_install_over_swapped() {
  local stage="$work/stage" status temporary last doc
  doc=$(printf %q "$stage/$SWAPPED_DOC")
  write_signalling_tool cp
  status=0
  PATH="$work/tools:$PATH" ZARN_KILL_TOOL=cp ZARN_KILL_MATCH=/prefix/share/doc/zarn/copyright \
    ZARN_KILL_WHEN=after ZARN_KILL_SIGNAL=KILL make_in_checkout install "DESTDIR=$stage" \
    >"$work/out" 2>&1 || status=$?
  temporary=$(find "$stage/$SWAPPED_DOC" -name '.zarn-install.*')
  { [ "$status" -ne 0 ] && [ -n "$temporary" ]; } ||
    fail "make install killed after copying the copyright left no temporary copy: $(cat "$work/out")"
  mkdir "$work/bystander-doc"
  echo "a bystander's copyright" >"$work/bystander-doc/copyright"
  ln -s "$work/bystander-doc" "$SWAP_LINK"
  "$ZARN_EXCHANGE" "$stage/$SWAPPED_DOC" "$SWAP_LINK"

  status=0
  make_in_checkout install "DESTDIR=$stage" >"$work/out" 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "make install over the swapped folder ended with status 0"
  grep -qxF "kept $(printf %q "$stage/$SWAPPED_DOC/${temporary##*/}"): its folder was replaced while make install ran" \
    "$work/out" || fail "make install did not say in its own words why it kept the temporary copy: $(cat "$work/out")"
  if grep -q 'uninstalling' "$work/out"; then fail "make install spoke of uninstalling: $(cat "$work/out")"; fi
  last=$(grep '^zarn install: ' "$work/out" | tail -n 1 || true)
  [[ $last == *"$doc"* ]] || fail "make install over the swapped folder did not end naming it: $last"
  bystander_doc_untouched || fail "make install wrote into the bystander's folder: $(find "$work/bystander-doc")"

  "$ZARN_EXCHANGE" "$stage/$SWAPPED_DOC" "$SWAP_LINK"
  make_in_checkout uninstall >"$work/out" 2>&1 || fail "make uninstall with the folder back failed: $(cat "$work/out")"
  [ ! -e "$stage" ] || fail "make uninstall with the folder back left: $(find "$stage")"
  bystander_doc_untouched || fail "make uninstall touched the bystander's folder"
}

# How many installs are stopped at a moment of chance.
SIGNALLED_RUNS=40

# make install stopped at moments of chance, alternately by Ctrl+C to its process group and by
# SIGTERM to its script: each time make uninstall then leaves nothing of the install, no temporary
# file and no record. The moments run from the start to about the time a whole install takes.
check_install_signalled_anytime() {
  local stage="$work/stage" run start span delay pid left=0 status
  start=$(date +%s%N)
  make_in_checkout install "DESTDIR=$stage" >/dev/null 2>&1 || fail "make install failed"
  span=$((($(date +%s%N) - start) / 1000000))
  make_in_checkout uninstall >/dev/null 2>&1 || fail "make uninstall failed"
  for ((run = 1; run <= SIGNALLED_RUNS; run++)); do
    delay=$((RANDOM % span))
    # As a job, the script leads a process group of its own, as a command run from a terminal
    # does, and does not ignore SIGINT, as a background command without job control would.
    set -m
    env -u PREFIX DESTDIR="$stage" ZARN_BUILD_DIR="$ZARN_BUILD_DIR" \
      ZARN_INSTALL_RECORDS="$work/records" "$ZARN_SOURCE_DIR/tools/install.sh" install \
      >"$work/out" 2>&1 &
    pid=$!
    set +m
    sleep "$((delay / 1000)).$(printf %03d $((delay % 1000)))"
    if ((run % 2)); then kill -INT -- "-$pid" 2>/dev/null || true; else kill -TERM "$pid" 2>/dev/null || true; fi
    wait "$pid" || true
    status=0
    if [ "$(count_records)" -gt 0 ]; then
      make_in_checkout uninstall >"$work/out" 2>&1 || status=$?
    fi
    if [ "$status" -ne 0 ] || [ -e "$stage" ] || [ "$(count_records)" -gt 0 ]; then
      left=$((left + 1))
      echo "run $run, stopped after $delay ms: $(cat "$work/out")"
    fi
    rm -rf "$stage" "$work/records"
  done
  [ "$left" -eq 0 ] || fail "after $left of $SIGNALLED_RUNS installs stopped at a moment of chance, \
make uninstall failed or left files, folders or the record"
}

# Ends the check as skipped, saying why, unless it runs as root: it mounts a file system or gives
# files to another user.
needs_root() {
  [ "$EUID" -eq 0 ] && return
  echo "SKIP: $1 needs root"
  exit "$SKIP_STATUS"
}

# Fills the file system of the folder given until no byte more fits.
fill_up() {
  dd if=/dev/zero of="$1/filler" bs=4096 status=none 2>/dev/null || true
}

# The lines make install wrote, without make's own.
install_lines() {
  grep -v '^make: ' "$work/out" || true
}

# The records on a file system of their own that is full: make install into the same place again
# ends with one line naming the record and why, and leaves the record as it was, whole; a first
# install into another place installs nothing. With room again, make uninstall removes all. A
# failed write replaced the record with an empty one and printed a line for each field.
check_records_full() {
  local records_dir="$work/records" stage="$work/stage" record status last
  needs_root "mounting a small file system for the records"
  mkdir -m 755 "$records_dir"
  if ! mount -t tmpfs -o size=64k,mode=755 zarn-records "$records_dir" 2>"$work/mount"; then
    echo "SKIP: no small file system for the records can be mounted here: $(cat "$work/mount")"
    exit "$SKIP_STATUS"
  fi
  mounted+=("$records_dir")
  make_in_checkout install "DESTDIR=$stage" >"$work/out" 2>&1 ||
    fail "make install failed: $(cat "$work/out")"
  record=$(find "$records_dir" -name '*.record')
  cp "$record" "$work/saved.record"
  fill_up "$records_dir"

  status=0
  make_in_checkout install "DESTDIR=$stage" >"$work/out" 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "make install with the records full ended with status 0"
  last=$(install_lines | tail -n 1)
  [[ $last == "zarn install: could not write the record $(printf %q "$record"): No space left on device;"* ]] ||
    fail "make install with the records full did not end with the line naming the record: $last"
  [ "$(install_lines | grep -c '^zarn install: ')" -eq 1 ] && ! grep -q 'write error' "$work/out" ||
    fail "make install with the records full said more than one line of failure: $(cat "$work/out")"
  cmp -s "$record" "$work/saved.record" || fail "make install with the records full changed the record"
  [ -z "$(find "$records_dir" -name '.record.*')" ] || fail "a temporary record was left"

  status=0
  make_in_checkout install "DESTDIR=$work/other" >"$work/out" 2>&1 || status=$?
  { [ "$status" -ne 0 ] && install_lines | tail -n 1 | grep -q 'nothing was installed$'; } ||
    fail "a first make install with the records full ended with $status: $(cat "$work/out")"
  [ ! -e "$work/other" ] || fail "a first make install with the records full left: $(find "$work/other")"

  rm "$records_dir/filler"
  make_in_checkout uninstall >"$work/out" 2>&1 || fail "make uninstall failed: $(cat "$work/out")"
  [ ! -e "$stage" ] || fail "make uninstall left: $(find "$stage")"
}

# What TMPDIR may be that the scripts cannot write to, as a small file system of the check's own:
# full, or mounted read-only; and the reason the system gives for each.
TMPDIR_STATES=(full read-only)
TMPDIR_REASONS=("No space left on device" "Read-only file system")

# Makes the small file system at the folder given in the state named.
make_tmpdir_state() {
  case $2 in
    full) fill_up "$1" ;;
    read-only) mount -o remount,ro "$1" ;;
  esac
}

# make uninstall and make install with TMPDIR in each state above, over an install: each ends with
# a line of its own that names TMPDIR and the reason, and removes, installs or changes nothing; no
# run says that no install is recorded. With TMPDIR full, make uninstall said the record "cannot
# be read: " with no reason, then that no install was recorded.
check_tmpdir_unwritable() {
  local tmp="$work/tmp" stage="$work/stage" i action status what
  needs_root "mounting a small file system for TMPDIR"
  make_in_checkout install "DESTDIR=$stage" >"$work/out" 2>&1 || fail "make install failed: $(cat "$work/out")"
  for i in "${!TMPDIR_STATES[@]}"; do
    mkdir -p "$tmp"
    if ! mount -t tmpfs -o size=1m,mode=1777 zarn-tmp "$tmp" 2>"$work/mount"; then
      echo "SKIP: no small file system for TMPDIR can be mounted here: $(cat "$work/mount")"
      exit "$SKIP_STATUS"
    fi
    mounted+=("$tmp")
    make_tmpdir_state "$tmp" "${TMPDIR_STATES[i]}"
    for action in uninstall install; do
      what="make $action with TMPDIR ${TMPDIR_STATES[i]}"
      tree_state "$stage" "$work/records" "$work/new" >"$work/before"
      status=0
      if [ "$action" = install ]; then
        TMPDIR=$tmp make_in_checkout install "DESTDIR=$work/new" >"$work/out" 2>&1 || status=$?
      else
        TMPDIR=$tmp make_in_checkout uninstall >"$work/out" 2>&1 || status=$?
      fi
      tree_state "$stage" "$work/records" "$work/new" >"$work/after"
      [ "$status" -ne 0 ] || fail "$what ended with status 0: $(cat "$work/out")"
      grep "^zarn $action: " "$work/out" | grep -F "TMPDIR" | grep -qF "${TMPDIR_REASONS[i]}" ||
        fail "$what said no line of its own naming TMPDIR and \"${TMPDIR_REASONS[i]}\": $(cat "$work/out")"
      if grep -q 'no install is recorded' "$work/out"; then fail "$what said no install is recorded: $(cat "$work/out")"; fi
      cmp -s "$work/before" "$work/after" || fail "$what changed files: $(cat "$work/out")"
    done
    umount "$tmp"
    unset 'mounted[-1]'
  done
  make_in_checkout uninstall >"$work/out" 2>&1 || fail "make uninstall failed: $(cat "$work/out")"
  [ ! -e "$stage" ] || fail "make uninstall left: $(find "$stage")"
}

# An install on a small file system of its own, which is then mounted read-only: make uninstall
# fails, naming each file it could not remove by its whole path and the system's reason, and
# every folder of the install as kept because what the install put in it could not all be
# removed (never as holding others' files), and keeps the record; mounted writable again, make
# uninstall removes all. The errors named bare file names, and every folder was said to hold
# files the install did not put there.
check_uninstall_read_only() {
  local disk="$work/disk" stage="$work/disk/stage" root="$work/disk/stage/usr/local" rel status
  local dir folders=()
  needs_root "mounting a small file system for the install"
  mkdir -p "$disk"
  if ! mount -t tmpfs -o size=64m,mode=755 zarn-disk "$disk" 2>"$work/mount"; then
    echo "SKIP: no small file system can be mounted here: $(cat "$work/mount")"
    exit "$SKIP_STATUS"
  fi
  mounted+=("$disk")
  make_in_checkout install "DESTDIR=$stage" >"$work/out" 2>&1 || fail "make install failed: $(cat "$work/out")"
  mapfile -t folders < <(find "$stage" -type d | LC_ALL=C sort)
  mount -o remount,ro "$disk"
  tree_state "$disk" "$work/records" >"$work/before"
  status=0
  make_in_checkout uninstall >"$work/out" 2>&1 || status=$?
  tree_state "$disk" "$work/records" >"$work/after"
  [ "$status" -ne 0 ] || fail "make uninstall on a read-only file system ended with status 0"
  cmp -s "$work/before" "$work/after" || fail "make uninstall on a read-only file system changed files"
  while read -r rel; do
    grep -qxF "zarn uninstall: could not remove $(printf %q "$root/$rel"): Read-only file system" \
      "$work/out" || fail "make uninstall did not name $rel whole with its reason"
  done < <(expected_files)
  for dir in "${folders[@]}"; do
    grep -qxF "kept folder $(printf %q "$dir"): what this install put in it could not all be removed" \
      "$work/out" || fail "make uninstall did not say why it kept the folder $dir"
  done
  if grep -q 'did not put there\|^rm: \|^rmdir: ' "$work/out"; then
    fail "make uninstall on a read-only file system said what is not so: $(cat "$work/out")"
  fi
  [ "$(count_records)" -eq 1 ] || fail "make uninstall that removed nothing did not keep the record"
  mount -o remount,rw "$disk"
  make_in_checkout uninstall >"$work/out" 2>&1 || fail "make uninstall on the writable file system failed: $(cat "$work/out")"
  [ ! -e "$stage" ] || fail "make uninstall on the writable file system left: $(find "$stage")"
}

# Strict umasks a user may have.
STRICT_UMASKS=(077 027)

# make install under each: every folder it makes is rwxr-xr-x, every file rw-r--r--, the program
# rwxr-xr-x, as the package has them; make uninstall then removes all. The folders were made
# rwx------ or rwxr-x---, closed to the users meant to run zarn.
check_install_umask() {
  local mask destdir bad
  for mask in "${STRICT_UMASKS[@]}"; do
    destdir="$work/umask$mask"
    (umask "$mask" && make_in_checkout install "DESTDIR=$destdir") >"$work/out" 2>&1 ||
      fail "make install under umask $mask failed: $(cat "$work/out")"
    check_tree "$destdir/usr/local"
    bad=$(find "$destdir" -type d ! -perm 0755)
    [ -z "$bad" ] || fail "under umask $mask, make install made folders not rwxr-xr-x: $bad"
    (umask "$mask" && make_in_checkout uninstall) >"$work/out" 2>&1 ||
      fail "make uninstall under umask $mask failed: $(cat "$work/out")"
    [ ! -e "$destdir" ] || fail "make uninstall under umask $mask left: $(find "$destdir")"
  done
}

# The package built by cpack under umask 077: every folder in it rwxr-xr-x, every file rw-r--r--
# and the program rwxr-xr-x. Its folders were rwx------.
check_package_umask() {
  local bad
  (umask 077 && cd "$ZARN_BUILD_DIR" && "$CPACK_COMMAND" -G DEB -B "$work/package") \
    >"$work/cpack" 2>&1 || fail "cpack under umask 077 failed: $(cat "$work/cpack")"
  dpkg-deb --contents "$work"/package/*.deb | awk '{ print $1, $NF }' >"$work/members"
  bad=$(awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" ||
             $1 ~ /^-/ && $2 != "./usr/games/zarn" && $1 != "-rw-r--r--" ||
             $2 == "./usr/games/zarn" && $1 != "-rwxr-xr-x"' "$work/members")
  [ -z "$bad" ] || fail "the package built under umask 077 holds wrong modes: $bad"
  [ -s "$work/members" ] || fail "the package built under umask 077 holds nothing"
}

# make run with a limit on its time (and, through timeout, on all it runs) and on its memory, so
# that a make uninstall that hangs or reads without end fails the check rather than the machine.
HOSTILE_SECONDS=60
HOSTILE_MEMORY_KB=$((2 * 1024 * 1024))
bounded_make() {
  (
    ulimit -v "$HOSTILE_MEMORY_KB"
    make_prefix=(timeout -k 5 "$HOSTILE_SECONDS")
    make_in_checkout "$@"
  )
}

# A user that is neither the one running the checks nor root, as whom entries are owned.
OTHER_UID=65534

# Entries made beside the real records, each named as a record: a FIFO, a link to /dev/zero, a
# folder, a file far longer than any record, a file that is no record, and another user's real
# record (of an install into "theirs"); and the reason make uninstall refuses each with.
HOSTILE_NAMES=(fifo link folder long junk theirs)
HOSTILE_REASONS=("it is a fifo, not a plain file" "it is a symbolic link, not a plain file"
                 "it is a directory, not a plain file"
                 "it is 2147483648 bytes long, more than any record"
                 "it is not an install record of zarn"
                 "it belongs to user $OTHER_UID, neither to you nor to root")

# Makes the hostile entry named in the records folder, and prints its path.
make_hostile_entry() {
  local entry="$work/records/$1.record"
  case $1 in
    fifo) mkfifo "$entry" ;;
    link) ln -s /dev/zero "$entry" ;;
    folder) mkdir "$entry" ;;
    long) truncate -s 2G "$entry" ;;
    junk) head -c 3000 /dev/urandom >"$entry" ;;
    theirs)
      records_dir="$work/their-records" make_in_checkout install "DESTDIR=$work/theirs" \
        >/dev/null 2>&1 || fail "make install into theirs failed"
      entry=$(find "$work/their-records" -name '*.record')
      chown "$OTHER_UID" "$entry"
      mv "$entry" "$work/records/"
      entry="$work/records/${entry##*/}"
      ;;
  esac
  echo "$entry"
}

# Whether make uninstall's output ($work/out) refused the entry named in a line, with the reason.
refused_in_out() {
  grep -qxF "zarn uninstall: refusing $(printf %q "$1"): $2" "$work/out"
}

# make uninstall beside each hostile entry in turn: it ends at once and refuses the entry in a
# line naming it and why; it lists the two installs recorded in the other records and, with one
# of them set aside, removes the other; with the entry alone, it says that no record can be read,
# not that no install is recorded. An install whose own record is a FIFO is refused at once
# too. A FIFO hung make uninstall, holding the lock that every later install waited for; the link
# to /dev/zero read until memory ran out; a file that is no record stopped the listing; another
# user's record was read as one's own; an entry alone was said to be no install recorded.
check_records_hostile() {
  local stage="$work/stage" second="$work/second" i entry what status aside
  make_in_checkout install "DESTDIR=$second" >/dev/null 2>&1 || fail "make install into second failed"
  aside=$(find "$work/records" -name '*.record')
  for i in "${!HOSTILE_NAMES[@]}"; do
    what="beside ${HOSTILE_NAMES[i]}.record"
    if [ "${HOSTILE_NAMES[i]}" = theirs ] && [ "$EUID" -ne 0 ]; then
      echo "skipped $what: giving a record to another user needs root"
      continue
    fi
    make_in_checkout install "DESTDIR=$stage" >/dev/null 2>&1 || fail "$what: make install failed"
    entry=$(make_hostile_entry "${HOSTILE_NAMES[i]}")

    status=0
    bounded_make uninstall >"$work/out" 2>&1 || status=$?
    { [ "$status" -ne 0 ] && [ "$status" -lt 124 ] &&
      grep -qF "DESTDIR=$(printf %q "$stage") " "$work/out" &&
      grep -qF "DESTDIR=$(printf %q "$second") " "$work/out"; } ||
      fail "$what, make uninstall with two installs recorded ended with $status, listing: $(cat "$work/out")"
    refused_in_out "$entry" "${HOSTILE_REASONS[i]}" ||
      fail "$what, make uninstall did not refuse it with \"${HOSTILE_REASONS[i]}\": $(cat "$work/out")"

    mv "$aside" "$work/aside.record"
    status=0
    bounded_make uninstall >"$work/out" 2>&1 || status=$?
    [ "$status" -eq 0 ] && [ ! -e "$stage" ] && refused_in_out "$entry" "${HOSTILE_REASONS[i]}" ||
      fail "$what, make uninstall of the one install ended with $status: $(cat "$work/out")"
    # With the entry alone left, it is no install recorded, but one refused.
    status=0
    bounded_make uninstall >"$work/out" 2>&1 || status=$?
    { [ "$status" -ne 0 ] && refused_in_out "$entry" "${HOSTILE_REASONS[i]}" &&
      grep -qxF "zarn uninstall: no record in $(printf %q "$work/records") can be read: 1 entry named as one is refused above" "$work/out"; } ||
      fail "$what alone, make uninstall ended with $status: $(cat "$work/out")"
    mv "$work/aside.record" "$aside"
    rm -rf "$entry"
  done
  installed_complete "$second/usr/local" || fail "make uninstall removed files of the install set aside"
  installed_complete "$work/theirs/usr/local" || fail "make uninstall removed files of another user's record"

  # The place's own record a FIFO.
  local fifo_place="$work/fifo place" fifo_record
  fifo_record="$work/records/$(printf '%s' "$fifo_place/usr/local" | sha256sum | cut -d' ' -f1).record"
  mkfifo "$fifo_record"
  status=0
  bounded_make install "DESTDIR=$fifo_place" >"$work/out" 2>&1 || status=$?
  { [ "$status" -ne 0 ] && [ "$status" -lt 124 ] &&
    grep -qxF "zarn install: refusing $(printf %q "$fifo_record"): it is a fifo, not a plain file" \
      "$work/out"; } ||
    fail "make install over a FIFO in its record's place ended with $status: $(cat "$work/out")"
}

# make install and make uninstall with a records folder that may not be used, each of which must
# refuse it in one line with the reason given (the folder named), install nothing and remove
# nothing. The link was refused as if others could write to it (the link's own mode); another
# user's folder was used.
records_folder_refused() {
  local what=$1 reason=$2 action status
  for action in uninstall install; do
    status=0
    tree_state "$work/stage" "$work/new" >"$work/before"
    make_in_checkout "$action" "DESTDIR=$work/$([ "$action" = install ] && echo new || echo stage)" \
      >"$work/out" 2>&1 || status=$?
    tree_state "$work/stage" "$work/new" >"$work/after"
    { [ "$status" -ne 0 ] &&
      grep -qxF "zarn $action: refusing $(printf %q "$work/records"): $reason" "$work/out"; } ||
      fail "make $action with $what ended with $status: $(cat "$work/out")"
    cmp -s "$work/before" "$work/after" || fail "make $action with $what changed files"
  done
}

check_records_folder_refused() {
  needs_root "giving the records folder to another user"
  mkdir -m 755 "$work/real-records"
  records_dir="$work/real-records" make_in_checkout install "DESTDIR=$work/stage" >/dev/null 2>&1 ||
    fail "make install failed"
  ln -s real-records "$work/records"
  records_folder_refused "a records folder that is a link" \
    "the records folder is a link, not a real folder"
  rm "$work/records"
  mv "$work/real-records" "$work/records"
  chown "$OTHER_UID" "$work/records"
  records_folder_refused "another user's records folder" \
    "the records folder belongs to user $OTHER_UID, neither to you nor to root"
}

# The orders in which the two checkouts' installs are uninstalled.
UNINSTALL_ORDERS=("a b" "b a")

# Two checkouts (each with records of its own) installing into one new place at once, started
# together: both succeed, and after both uninstalls, in either order, nothing is left. Each
# record held only the folders its install made, so the last uninstall left those of the other,
# emptied, behind.
check_install_two_checkouts() {
  local stage="$work/stage" order side locks=() lock
  for order in "${UNINSTALL_ORDERS[@]}"; do
    for side in a b; do
      mkdir -m 755 "$work/records-$side"
      exec {lock}<"$work/records-$side"
      flock -x "$lock"
      locks+=("$lock")
      (
        for lock in "${locks[@]}"; do exec {lock}<&-; done
        status=0
        records_dir="$work/records-$side" make_in_checkout install "DESTDIR=$stage" \
          >"$work/out-$side" 2>&1 || status=$?
        echo "$status" >"$work/status-$side"
      ) &
    done
    for side in a b; do
      until grep -q '^zarn install: waiting for ' "$work/out-$side" 2>/dev/null ||
        [ -s "$work/status-$side" ]; do sleep 0.01; done
    done
    for lock in "${locks[@]}"; do exec {lock}<&-; done
    locks=()
    wait
    for side in a b; do
      [ "$(cat "$work/status-$side")" = 0 ] || fail "the install of checkout $side failed: $(cat "$work/out-$side")"
    done
    installed_complete "$stage/usr/local" || fail "two checkouts' installs at once left files out"
    for side in $order; do
      records_dir="$work/records-$side" make_in_checkout uninstall >"$work/out" 2>&1 ||
        fail "make uninstall of checkout $side failed: $(cat "$work/out")"
    done
    [ ! -e "$stage" ] || fail "after the uninstalls of two checkouts, $order, these are left: \
$(find "$stage" | sed "s|^$work/||")"
    rm -rf "$stage" "$work"/records-? "$work"/out-? "$work"/status-?
  done
}

# ---------------------------------------------------------------------------------------------
# An upgrade: a newer checkout whose build installs one file fewer (the README shows one picture
# fewer), over an install of this one, and either checkout's make uninstall afterwards.

# The newer checkout: a copy of this one without the README's first picture, configured in a
# build folder of its own that holds this build's program (configuring builds nothing, and make
# install builds nothing once told the build is made); and the file its build no longer installs,
# relative to the prefix.
NEWER="$work/newer"
dropped_file() {
  readme_pictures | head -n 1 | sed 's|^|share/doc/zarn/|'
}
make_newer_checkout() {
  local picture
  picture=$(readme_pictures | head -n 1)
  mkdir -p "$NEWER"
  checkout_files | tar -C "$ZARN_SOURCE_DIR" --null -T - -cf - | tar -C "$NEWER" -xf -
  grep -vF "]($picture)" "$ZARN_SOURCE_DIR/README.md" >"$NEWER/README.md"
  "$CMAKE_COMMAND" -S "$NEWER" -B "$NEWER/build" -DZARN_TESTS=OFF -DZARN_DOCS=OFF -DZARN_BENCH=OFF \
    >"$work/configure" 2>&1 || fail "configuring the newer checkout failed: $(cat "$work/configure")"
  cp -p "$ZARN_BUILD_DIR/zarn" "$NEWER/build/zarn"
  grep -qxF "$(dropped_file)" "$NEWER/build/packaging/install_manifest_paths.txt" &&
    fail "the newer checkout's build still installs $(dropped_file)"
  grep -qxF "$(dropped_file)" "$ZARN_BUILD_DIR/packaging/install_manifest_paths.txt" ||
    fail "this build does not install $(dropped_file)"
}

# make in the checkout named (old: this one, new: the newer), with the check's records.
make_in() {
  if [ "$1" = old ]; then
    shift
    make_in_checkout "$@"
    return
  fi
  shift
  env -u DESTDIR -u PREFIX -u MAKEFLAGS -u MFLAGS -u MAKELEVEL ZARN_BUILD_DIR="$NEWER/build" \
    ZARN_INSTALL_RECORDS="$work/records" make -s --no-print-directory -C "$NEWER" -o build "$@"
}

# The files the checkout named installs under a prefix, relative to it.
expected_of() {
  if [ "$1" = old ]; then expected_files; else expected_files | grep -vxF "$(dropped_file)"; fi
}

# The record made one of the format before checksums: its sum entries left out.
record_without_sums() {
  local fields=() out=() i=1
  mapfile -d '' -t fields <"$1"
  out=(zarn-install-record-2)
  while ((i < ${#fields[@]})); do
    case ${fields[i]} in
      sum) i=$((i + 3)) ;;
      seen) out+=("${fields[@]:i:3}"); i=$((i + 3)) ;;
      *) out+=("${fields[@]:i:2}"); i=$((i + 2)) ;;
    esac
  done
  printf '%s\0' "${out[@]}" >"$1"
}

# The steps of each upgrade: install or uninstall from the older (old) or newer (new) checkout;
# v2, the record made one of the format before checksums; changed, the file the newer build drops
# changed by hand (it is then no longer the install's, and stays). Each install ends with exactly
# that checkout's files and one record, each uninstall with nothing but a changed file.
UPGRADES=("install:old install:new uninstall:old"
          "install:old install:new uninstall:new"
          "install:old uninstall:new"
          "install:old v2 install:new uninstall:new"
          "install:old v2 uninstall:new"
          "install:old changed install:new uninstall:old"
          "install:old changed uninstall:new"
          "install:new install:old uninstall:new")

# One upgrade's steps, into the stage.
run_upgrade() {
  local steps=$1 stage="$work/stage" root="$work/stage/usr/local" step side changed=no status
  local dropped last=none
  dropped="$root/$(dropped_file)"
  for step in $steps; do
    status=0
    case $step in
      v2) record_without_sums "$(find "$work/records" -name '*.record')"; continue ;;
      changed) echo "a picture of the user's own" >"$dropped"; changed=yes; continue ;;
      install:*)
        side=${step#*:}
        make_in "$side" install "DESTDIR=$stage" >"$work/out" 2>&1 || status=$?
        [ "$status" -eq 0 ] || { fail "$steps: make install from the $side checkout ended with \
$status: $(cat "$work/out")"; continue; }
        { expected_of "$side"
          [ "$changed" = no ] || [ "$side" = old ] || dropped_file; } | LC_ALL=C sort -u >"$work/expected"
        files_under "$root" | diff "$work/expected" - >"$work/diff" ||
          fail "$steps: after make install from the $side checkout, the files differ (< expected):
$(cat "$work/diff")"
        [ "$(count_records)" -eq 1 ] || fail "$steps: make install from $side left $(count_records) records"
        if [ "$side" = new ] && [ "$last" = old ]; then
          if [ "$changed" = yes ]; then
            grep -qxF "kept $(printf %q "$dropped"): it was changed since make install put it there" \
              "$work/out" || fail "$steps: the upgrade did not say it kept the changed $dropped: $(cat "$work/out")"
          else
            grep -qxF "removed $(printf %q "$dropped")" "$work/out" ||
              fail "$steps: the upgrade did not say it removed $dropped: $(cat "$work/out")"
          fi
        fi
        [ "$changed" = no ] || [ "$side" = new ] || changed=no
        last=$side
        ;;
      uninstall:*)
        side=${step#*:}
        make_in "$side" uninstall >"$work/out" 2>&1 || status=$?
        [ "$status" -eq 0 ] || fail "$steps: make uninstall from the $side checkout ended with \
$status: $(cat "$work/out")"
        if [ "$changed" = yes ]; then
          { [ "$(find "$work/stage" -type f)" = "$dropped" ] &&
            grep -qx "a picture of the user's own" "$dropped"; } ||
            fail "$steps: make uninstall did not leave the changed picture alone: $(find "$work/stage")"
        else
          [ ! -e "$work/stage" ] || fail "$steps: make uninstall from $side left: $(find "$work/stage")"
        fi
        [ "$(count_records)" -eq 0 ] || fail "$steps: make uninstall from $side kept the record"
        ;;
    esac
  done
}

# Each upgrade above from its own start. The newer checkout's install and uninstall both refused
# the older install's record, as naming a file its build does not install.
check_install_upgrade() {
  local steps
  make_newer_checkout
  for steps in "${UPGRADES[@]}"; do
    run_upgrade "$steps"
    rm -rf "$work/stage" "$work/records"
  done
}

deb_file() {
  echo "$ZARN_PACKAGE_DIR/zarn_${ZARN_VERSION}_$(dpkg --print-architecture).deb"
}

# Builds the package into the package checks' folder, afresh, with the umask make package sets.
check_package_build() {
  rm -rf "$ZARN_PACKAGE_DIR"
  mkdir -p "$ZARN_PACKAGE_DIR"
  (umask 022 && cd "$ZARN_BUILD_DIR" && "$CPACK_COMMAND" -G DEB -B "$ZARN_PACKAGE_DIR") >"$work/cpack" 2>&1 ||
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

# The packaged zarn has every protection Debian's own packages have. (Control-flow protection is
# not asked for: the linker keeps it only when every object carries its mark, and Debian 12's C
# start-up objects do not.)
check_package_hardening() {
  dpkg -x "$(deb_file)" "$work/unpacked"
  local status=0 feature
  hardening-check --nocfprotection "$work/unpacked/usr/games/zarn" >"$work/check" 2>&1 || status=$?
  cat "$work/check"
  [ "$status" -eq 0 ] || fail "hardening-check finds a protection missing (status $status)"
  for feature in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
    "Read-only relocations" "Immediate binding"; do
    grep -q "^ $feature: yes" "$work/check" || fail "hardening-check: \"$feature\" is not yes"
  done
}

# The hardening flags Debian's dpkg-buildflags gives (without its optimisation, debugging and path
# flags, which the build sets itself) are all on zarn's compile and link lines, and the built
# program names no path of the checkout.
check_hardening_flags() {
  local compile link flag
  compile=$(grep -F -- '/src/run/app.cpp.o -c' "$ZARN_BUILD_DIR/compile_commands.json")
  link=$(cat "$ZARN_BUILD_DIR/CMakeFiles/zarn.dir/link.txt")
  { [ -n "$compile" ] && [ -n "$link" ]; } || fail "found no compile line of app.cpp, or no link line"
  debian_flags() {
    DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1" | tr ' ' '\n' |
      grep -vE '^(-g|-O[0-9s]?|-ffile-prefix-map=.*|)$'
  }
  for flag in $(debian_flags CPPFLAGS) $(debian_flags CXXFLAGS); do
    grep -qF -- " $flag " <<<" $compile " || fail "app.cpp is compiled without $flag"
  done
  for flag in $(debian_flags LDFLAGS); do
    grep -qF -- " $flag " <<<" $link " || fail "zarn is linked without $flag"
  done
  if grep -qF -- "$ZARN_SOURCE_DIR" "$ZARN_BUILD_DIR/zarn"; then
    fail "the built zarn names the checkout's path $ZARN_SOURCE_DIR"
  fi
}

# Where the package is built a second time: a copy of the checkout at another path.
copy_dir() {
  echo "$ZARN_PACKAGE_DIR/another place/zarn"
}

# make in the copy, without make's own settings or a records folder from outside.
make_in_copy() {
  (cd "$(copy_dir)" && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u ZARN_INSTALL_RECORDS \
    -u ZARN_BUILD_DIR -u DESTDIR -u PREFIX make -s --no-print-directory JOBS=2 "$@")
}

# The checkout's files as a clean clone has them (no build folder, no records), NUL-separated.
checkout_files() {
  if git -C "$ZARN_SOURCE_DIR" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$ZARN_SOURCE_DIR" ls-files -z --cached --others --exclude-standard
  else
    (cd "$ZARN_SOURCE_DIR" && find . -mindepth 1 -maxdepth 1 ! -name 'build*' \
      ! -name install-records -print0)
  fi
}

# make package in a copy of the checkout at another path, later, with every file's time changed
# and another time zone and umask: the same .deb, byte for byte.
check_package_rebuild() {
  local copy first second
  copy=$(copy_dir)
  rm -rf "$copy"
  mkdir -p "$copy"
  checkout_files | tar -C "$ZARN_SOURCE_DIR" --null -T - -cf - | tar -C "$copy" -xf -
  find "$copy" -exec touch -h -d '2001-02-03 04:05:06' {} +
  (umask 0002 && export TZ=XYZ-5:45 &&
    cd "$copy" && cmake -S . -B build -DZARN_TESTS=OFF -DZARN_DOCS=OFF >/dev/null &&
    make_in_copy package) >"$work/make" 2>&1 || fail "make package in the copy failed: $(cat "$work/make")"
  first=$(deb_file)
  second="$copy/build/${first##*/}"
  sha256sum "$first" "$second"
  if ! cmp -s "$first" "$second"; then
    mkdir "$work/first" "$work/second"
    dpkg -x "$first" "$work/first"
    dpkg -x "$second" "$work/second"
    fail "the two packages differ: $(cmp "$first" "$second")
members: $(diff <(dpkg-deb -c "$first") <(dpkg-deb -c "$second"))
files: $(diff -rq "$work/first" "$work/second")"
  fi
}

# The copy's own make install, make clean and make uninstall, with the records where make keeps
# them: the record outlives the build folder, and uninstall removes everything.
check_uninstall_after_clean() {
  local stage="$work/stage" copy
  copy=$(copy_dir)
  make_in_copy install "DESTDIR=$stage" >"$work/out" 2>&1 || fail "make install failed: $(cat "$work/out")"
  installed_complete "$stage/usr/local" || fail "make install in the copy installed not every file"
  make_in_copy clean >"$work/out" 2>&1 || fail "make clean failed: $(cat "$work/out")"
  [ ! -e "$copy/build" ] || fail "make clean left the build folder"
  make_in_copy uninstall >"$work/out" 2>&1 || fail "make uninstall after make clean failed: $(cat "$work/out")"
  [ ! -e "$stage" ] || fail "make uninstall after make clean left: $(find "$stage")"
  grep -q "^removed .*/games/zarn$" "$work/out" || fail "make uninstall did not say what it removed"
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
