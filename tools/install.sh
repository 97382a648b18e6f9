#!/usr/bin/env bash
# `make install` and `make uninstall`: installs zarn from a build folder and records exactly what it
# put where, as it goes, and removes exactly that again.
# Usage: tools/install.sh install|uninstall
# Environment (the Makefile passes the first three; paths are taken byte for byte):
#   DESTDIR, PREFIX      where: the files go under DESTDIR followed by PREFIX (an absolute path
#                        with no . or .. part)
#   ZARN_TARGET_GIVEN    "yes" when the caller named DESTDIR or PREFIX: uninstall removes the
#                        install into that place, not just the only one recorded
#   ZARN_BUILD_DIR       the build folder (default: build in the checkout)
#   ZARN_INSTALL_RECORDS where the records are kept (default: install-records in the checkout)
#
# Paths are passed in variables, never through $(...), which would drop a path's trailing newlines.
#
# A record holds the DESTDIR and PREFIX of one install, every file it put there, every folder it
# had to make, and where it found each folder it put something in (the folder's physical path, its
# links resolved), as NUL-separated fields, so any byte a path may hold (quotes, &, newlines) is
# kept as it is. There is one record per place installed into; installing there again adds to it.
# The records live outside the build folder, so that `make clean` leaves them. An install writes
# its record after each folder it makes and each file it puts in place, so that what an install
# that fails halfway put there is recorded too; installs and uninstalls that keep their records in
# one folder take turns, holding a lock on it.
#
# make uninstall acts on a record only when nobody but their owners may write to it or to its
# folder, its name is that of the place it records, and it names only files that the build
# installs into that place and folders on their way there, and each folder it would remove
# something from is still where make install found it (no link has taken a folder's place since:
# an install made through a link is removed through the same link); otherwise it refuses the
# record and removes nothing. make install holds the earlier record it adds to to the same rules.
# It removes each path from within its folder, entered afresh and checked again, so that no link
# put in a folder's place while it runs is followed either.
set -euo pipefail

checkout=$(cd "$(dirname "$0")/.." && pwd)
build=${ZARN_BUILD_DIR:-$checkout/build}
records=${ZARN_INSTALL_RECORDS:-$checkout/install-records}
RECORD_MAGIC=zarn-install-record-2
# The first version, which noted no folders: make install still adds to such a record.
RECORD_MAGIC_1=zarn-install-record-1
# How many fields follow an entry's kind, where it is not one.
declare -A ENTRY_FIELDS=([seen]=2)
# How a removal within a folder ends, besides with rm's or rmdir's own status.
GONE=3 MOVED=4 KEPT=5
# The mode bits that let a file's group or others write to it.
SHARED_WRITE=022
# The script's own temporary folder (the staged install, the manifest where there is no build),
# the file being copied into its place, and the record being written, all removed at the end.
scratch='' placing='' record_tmp=''
# The record an install writes as it goes, and the place it records.
install_record='' install_destdir='' install_prefix=''
new_files=() new_folders=()
declare -A new_seen=()

# On every way out: the temporary files go, and an install that stopped before its end records
# what it put in place. It wrote its record after each step already: this is for a signal that
# came between a step and that.
on_exit() {
  [ -z "$placing" ] || rm -f -- "$placing"
  [ -z "$record_tmp" ] || rm -f -- "$record_tmp"
  [ -z "$scratch" ] || rm -rf -- "$scratch"
  [ -z "$install_record" ] || write_record || true
}
trap on_exit EXIT
# The signals that end a run from a terminal, so that on_exit runs for them too.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

die() {
  printf 'zarn %s: %s\n' "$action" "$1" >&2
  exit "${2:-1}"
}

# A path as the shell would quote it, so that every byte shows.
shown() { printf '%q' "$1"; }

# Stops, removing nothing, with the line that says why the record named first is not acted on.
refuse() { die "refusing $(shown "$1"): $2"; }

# DESTDIR made absolute: a relative one is taken from the checkout, where make runs.
absolute_destdir() {
  local -n out=$1
  out=$2
  [[ -z $out || $out == /* ]] || out=$checkout/$out
}

# Whether prefix is an absolute path of plain names (runs of slashes aside): one with a . or ..
# part would name a place other than the one it reads as, perhaps outside DESTDIR.
plain_prefix() {
  local rel=$1
  [[ $rel == /* ]] || return 1
  while [[ $rel == *//* ]]; do rel=${rel//\/\//\/}; done
  rel=${rel#/}
  rel=${rel%/}
  [[ -z $rel ]] || plain_relative "$rel"
}

# Sets the variable named first to the folder the files go under: DESTDIR followed by PREFIX,
# each run of slashes made one and without a trailing slash.
install_root() {
  local -n root_out=$1
  local destdir prefix=$3
  plain_prefix "$prefix" ||
    die "PREFIX must be an absolute path with no . or .. part, not $(shown "$prefix")" 2
  absolute_destdir destdir "$2"
  root_out=$destdir$prefix
  while [[ $root_out == *//* ]]; do root_out=${root_out//\/\//\/}; done
  [[ $root_out == / ]] || root_out=${root_out%/}
}

# Sets the variable named first to the record's file of an install root.
record_of() {
  printf -v "$1" '%s/%s.record' "$records" "$(printf '%s' "$2" | sha256sum | cut -d' ' -f1)"
}

# Sets the variable named first to the folder holding path ("/" for a path just under it).
parent_of() {
  local -n parent_out=$1
  parent_out=${2%/*}
  [[ -n $parent_out ]] || parent_out=/
}

# Whether rel is a relative path of plain names: no empty, "." or ".." part.
plain_relative() {
  local rel=$1 part
  [[ -n $rel && $rel != /* && $rel != */ ]] || return 1
  while [[ -n $rel ]]; do
    part=${rel%%/*}
    [[ -n $part && $part != . && $part != .. ]] || return 1
    [[ $rel == */* ]] && rel=${rel#*/} || rel=
  done
}

# Whether path lies strictly under root, by plain names.
under_root() {
  local root=$1 path=$2 base=$1/
  [[ $root == / ]] && base=/
  [[ $path == "$base"* ]] && plain_relative "${path#"$base"}"
}

# Reads a record into the globals rec_version, rec_destdir, rec_prefix, rec_files, rec_folders
# and rec_seen (where install found each folder); trusted_record sets rec_root from them.
rec_version='' rec_root=''
declare -A rec_seen=()
read_record() {
  local record=$1 fields=() i=1 kind count value
  rec_destdir='' rec_prefix='' rec_files=() rec_folders=() rec_seen=()
  mapfile -d '' -t fields <"$record"
  case ${fields[0]:-} in
    "$RECORD_MAGIC") rec_version=2 ;;
    "$RECORD_MAGIC_1") rec_version=1 ;;
    *) refuse "$record" "it is not an install record of zarn" ;;
  esac
  while ((i < ${#fields[@]})); do
    kind=${fields[i]}
    count=${ENTRY_FIELDS[$kind]:-1}
    ((i + count < ${#fields[@]})) || refuse "$record" "it ends inside an entry"
    value=${fields[i + 1]}
    [[ -n $value || $kind == destdir ]] || refuse "$record" "it holds an empty path"
    case $kind in
      destdir) rec_destdir=$value ;;
      prefix) rec_prefix=$value ;;
      file) rec_files+=("$value") ;;
      folder) rec_folders+=("$value") ;;
      seen) rec_seen[$value]=${fields[i + 2]} ;;
      *) refuse "$record" "it holds an entry of unknown kind $(shown "$kind")" ;;
    esac
    ((i += 1 + count))
  done
}

# Sets the variable named first to the physical path of the folder dir, its links resolved, or
# fails when the folder cannot be entered.
physical_path() {
  local entered
  IFS= read -r -d '' entered < <(cd -P -- "$2" 2>/dev/null && printf '%s\0' "$PWD") || return 1
  printf -v "$1" '%s' "$entered"
}

# Whether only its owner may write to path.
owner_only_writable() {
  local mode
  mode=$(stat -c %a -- "$1")
  (((8#$mode & SHARED_WRITE) == 0))
}

# Reads the record into the rec_ globals, and rec_root, if it may be acted on (see the top of this
# file), else refuses it. The second argument is the place asked for, if one was.
trusted_record() {
  local record=$1 asked=${2:-} name path rel base
  [[ -f $record && ! -L $record ]] || refuse "$record" "it is a link, or not a plain file"
  owner_only_writable "$records" ||
    refuse "$record" "others than its owner may write to its folder $(shown "$records")"
  owner_only_writable "$record" || refuse "$record" "others than its owner may write to it"
  read_record "$record"
  plain_prefix "$rec_prefix" ||
    refuse "$record" "its PREFIX $(shown "$rec_prefix") is not an absolute path of plain names"
  install_root rec_root "$rec_destdir" "$rec_prefix"
  [[ -z $asked || $rec_root == "$asked" ]] ||
    refuse "$record" "it records an install into $(shown "$rec_root"), not into $(shown "$asked")"
  record_of name "$rec_root"
  [[ ${record##*/} == "${name##*/}" ]] ||
    refuse "$record" "it records an install into $(shown "$rec_root"), whose record is \
$(shown "$name")"

  # The files of the manifest in this place, and the folders on their way.
  local -A files=() folders=([$rec_root]=1)
  base=${rec_root%/}
  for rel in "${manifest[@]}"; do
    files[$base/$rel]=1
    while [[ $rel == */* ]]; do
      rel=${rel%/*}
      folders[$base/$rel]=1
    done
  done
  for path in "${rec_files[@]}"; do
    [[ -n ${files[$path]+x} ]] || refuse "$record" "it names the file $(shown "$path"), which \
the build does not install into $(shown "$rec_root")"
  done
  # A folder above the place too: the install made it when DESTDIR was not there.
  for path in "${rec_folders[@]}"; do
    [[ -n ${folders[$path]+x} || ($path != / && $rec_root == "$path"/*) ]] ||
      refuse "$record" "it names the folder $(shown "$path"), which no install into \
$(shown "$rec_root") makes"
  done
}

# Writes install_record from the arrays new_files, new_folders and new_seen, atomically, once
# they hold something.
write_record() {
  local path
  [ $((${#new_files[@]} + ${#new_folders[@]})) -gt 0 ] || return 0
  record_tmp=$(mktemp "$records/.record.XXXXXX")
  {
    printf '%s\0' "$RECORD_MAGIC" destdir "$install_destdir" prefix "$install_prefix"
    unique "${new_files[@]}" | while IFS= read -r -d '' path; do printf 'file\0%s\0' "$path"; done
    unique "${new_folders[@]}" | while IFS= read -r -d '' path; do printf 'folder\0%s\0' "$path"; done
    for path in "${!new_seen[@]}"; do printf 'seen\0%s\0%s\0' "$path" "${new_seen[$path]}"; done
  } >"$record_tmp"
  mv -f -- "$record_tmp" "$install_record"
  record_tmp=
}

# Holds a lock on the records folder until the script ends, so that installs and uninstalls that
# keep their records there take turns; one that has to wait says so.
lock_records() {
  exec {records_lock}<"$records"
  flock -n "$records_lock" && return
  echo "zarn $action: waiting for another make install or make uninstall with its records in" \
    "$(shown "$records")"
  flock "$records_lock"
}

# The list of the files the build installs, by their paths under the prefix (CMake writes it when
# it configures the build).
manifest_of() { printf '%s/packaging/install_manifest_paths.txt' "$1"; }

# Sets the array manifest to the files the build installs, by their paths under the prefix. With
# no build (make clean removed it), a copy of the checkout configured in the scratch folder lists
# them: configuring builds nothing.
read_manifest() {
  local list
  list=$(manifest_of "$build")
  if [ ! -f "$list" ]; then
    cmake -S "$checkout" -B "$scratch/configured" -DZARN_TESTS=OFF -DZARN_DOCS=OFF \
      >"$scratch/configure.log" 2>&1 ||
      die "cannot tell which files the build installs: configuring the checkout failed:
$(cat "$scratch/configure.log")"
    list=$(manifest_of "$scratch/configured")
  fi
  mapfile -t manifest <"$list"
  [ ${#manifest[@]} -gt 0 ] || die "$(shown "$list") lists no files"
}

# The paths, each once, in their first order, as NUL-separated output.
unique() {
  local -A seen=()
  local path
  for path in "$@"; do
    [[ -n ${seen[$path]+x} ]] && continue
    seen[$path]=1
    printf '%s\0' "$path"
  done
}

# Installs the build into the folder stage with the prefix /prefix, and sets the array staged to
# the files there, relative to the prefix. CMake reads a backslash in an install path as a folder
# separator, so it is never given DESTDIR or PREFIX: only this folder of the script's own.
stage_build() {
  local stage=$1 rel outside
  DESTDIR="$stage" cmake --install "$build" --prefix /prefix >/dev/null
  outside=$(cd "$stage" && find . ! -path ./prefix ! -path './prefix/*' \( -type f -o -type l \))
  [ -z "$outside" ] || die "the build installs files outside the prefix: $outside"
  staged=()
  while IFS= read -r -d '' rel; do staged+=("${rel#./}"); done < <(
    cd "$stage/prefix" && find . \( -type f -o -type l \) -print0 | LC_ALL=C sort -z)
  [ ${#staged[@]} -gt 0 ] || die "the build installs no files"
  # What uninstall holds a record to must be what the install puts in place.
  read_manifest
  diff <(printf '%s\n' "${staged[@]}") <(printf '%s\n' "${manifest[@]}" | LC_ALL=C sort) \
    >"$scratch/manifest.diff" ||
    die "the build installs other files than its manifest lists (< installed, > listed):
$(cat "$scratch/manifest.diff")"
}

# Stops an install halfway with the line that says what failed, and where what it put in place
# so far is recorded.
install_failed() {
  [ $((${#new_files[@]} + ${#new_folders[@]})) -gt 0 ] || die "$1; nothing was installed"
  die "$1; what was put in place is recorded in $(shown "$install_record"), and make uninstall \
removes it"
}

# Notes in new_seen where the folder dir is found (its physical path), and sets found to that.
note_folder() {
  [[ -d $1 ]] || install_failed "$(shown "$1") is in the way: it is not a folder"
  physical_path found "$1" || install_failed "cannot enter the folder $(shown "$1")"
  new_seen[$1]=$found
}

# Makes the folder dir with the mode given and records it, unless it is there already: another
# install may have made it a moment ago, and then it is that one's.
make_folder() {
  local dir=$1
  if mkdir -m "$2" -- "$dir" 2>"$scratch/error"; then
    new_folders+=("$dir")
    write_record
  elif [[ ! -d $dir ]]; then
    install_failed "could not make the folder $(shown "$dir"): $(<"$scratch/error")"
  fi
  note_folder "$dir"
}

# Puts the staged file rel at root/rel, making the folders missing on the way (with the modes the
# staged ones have), and records each folder it made and the file as soon as each is in place,
# with where it found the folders it put them in. The file is copied beside its place and renamed
# onto it, so that a running zarn is replaced, not changed.
place_file() {
  local stage=$1 root=$2 rel=$3 dest=$2/$3 dir missing=() i mode found target
  parent_of dir "$dest"
  while [[ ! -e $dir && ! -L $dir ]]; do
    missing+=("$dir")
    parent_of dir "$dir"
  done
  [ ${#missing[@]} -eq 0 ] || note_folder "$dir"
  for ((i = ${#missing[@]} - 1; i >= 0; i--)); do
    dir=${missing[i]}
    if under_root "$root" "$dir"; then
      mode=$(stat -c %a -- "$stage/prefix/${dir#"$root/"}")
    else
      mode=$(stat -c %a -- "$stage/prefix")
    fi
    make_folder "$dir" "$mode"
  done
  parent_of dir "$dest"
  note_folder "$dir"
  # Written where the folder was found, so that it goes where the record says.
  target=$found/${rel##*/}
  [[ ! -d $target || -L $target ]] ||
    install_failed "could not install $(shown "$dest"): a folder is in its place"
  placing=$(mktemp -- "$found/.zarn-install.XXXXXX" 2>"$scratch/error") ||
    install_failed "could not write into the folder $(shown "$dir"): $(<"$scratch/error")"
  cp -P --preserve=mode,timestamps --remove-destination -- "$stage/prefix/$rel" "$placing" \
    2>"$scratch/error" || install_failed "could not copy $(shown "$rel") into $(shown "$dir"): \
$(<"$scratch/error")"
  mv -f -T -- "$placing" "$target" 2>"$scratch/error" ||
    install_failed "could not put $(shown "$dest") in place: $(<"$scratch/error")"
  placing=
  new_files+=("$dest")
  write_record
  echo "installed $(shown "$dest")"
}

# Notes where the folders holding recorded paths are found that an earlier record did not (one of
# the first version, or of folders this install did not use).
note_unnoted_folders() {
  local path dir found
  for path in "${new_files[@]}" "${new_folders[@]}"; do
    parent_of dir "$path"
    [[ -n ${new_seen[$dir]+x} ]] || ! physical_path found "$dir" || new_seen[$dir]=$found
  done
}

do_install() {
  local prefix=${PREFIX:-/usr/local} root record rel path count
  install_root root "${DESTDIR:-}" "$prefix"
  [ -f "$build/cmake_install.cmake" ] || die "no build in $(shown "$build") (make install makes it)"
  record_of record "$root"
  (umask 022 && mkdir -p -- "$records")
  owner_only_writable "$records" || die "others than its owner may write to the records folder \
$(shown "$records"), so make uninstall would refuse its records: chmod go-w it first"
  lock_records

  scratch=$(mktemp -d)
  stage_build "$scratch/stage"
  # An earlier install into the same place: what it put there is still this place's to remove,
  # and where it found the folders this one will not use.
  if [[ -e $record || -L $record ]]; then
    trusted_record "$record" "$root"
    new_files=("${rec_files[@]}") new_folders=("${rec_folders[@]}")
    for path in "${!rec_seen[@]}"; do new_seen[$path]=${rec_seen[$path]}; done
    note_unnoted_folders
  fi
  install_prefix=$prefix
  absolute_destdir install_destdir "${DESTDIR:-}"
  install_record=$record
  for rel in "${staged[@]}"; do place_file "$scratch/stage" "$root" "$rel"; done
  write_record
  install_record=
  count=$(unique "${new_files[@]}" | tr -cd '\0' | wc -c)
  printf 'recorded in %s: make uninstall removes these %d files\n' "$(shown "$record")" "$count"
}

# Lists the recorded installs, one a line, for messages.
list_records() {
  local record
  for record in "$@"; do
    read_record "$record"
    printf '  DESTDIR=%s PREFIX=%s\n' "$(shown "$rec_destdir")" "$(shown "$rec_prefix")"
  done
}

# Sets the variable named first to the record make uninstall works on, the one of the place named
# or the only one there is, and the second to the place named (empty when none was).
chosen_record() {
  local -n chosen=$1 root=$2
  local all=()
  root=
  [ -d "$records" ] && mapfile -d '' -t all < <(find "$records" -maxdepth 1 -name '*.record' -print0)
  if [[ ${ZARN_TARGET_GIVEN:-} == yes ]]; then
    install_root root "${DESTDIR:-}" "${PREFIX:-/usr/local}"
    record_of chosen "$root"
    if [[ ! -e $chosen && ! -L $chosen ]]; then
      printf 'zarn uninstall: no install into %s is recorded in %s\n' "$(shown "$root")" \
        "$(shown "$records")" >&2
      [ ${#all[@]} -eq 0 ] || { echo "recorded installs:" >&2; list_records "${all[@]}" >&2; }
      exit 1
    fi
    return
  fi
  case ${#all[@]} in
    0) die "no install is recorded in $(shown "$records"), where make install keeps a record of each (make clean leaves them there)" ;;
    1) chosen=${all[0]} ;;
    *)
      {
        echo "zarn uninstall: ${#all[@]} installs are recorded; name one with DESTDIR= and PREFIX=:"
        list_records "${all[@]}"
      } >&2
      exit 1
      ;;
  esac
}

# Refuses the record unless every folder make install found is, where it can still be entered,
# where it found it (no link has taken its place or a place above it since), and it found every
# folder that holds a path of the record and can be entered.
folders_as_found() {
  local record=$1 dir now path found=()
  # The shallowest first, so that a link is named rather than a folder beneath it.
  [ ${#rec_seen[@]} -eq 0 ] ||
    mapfile -d '' -t found < <(printf '%s\0' "${!rec_seen[@]}" | LC_ALL=C sort -z)
  for dir in "${found[@]}"; do
    physical_path now "$dir" || continue
    [[ $now == "${rec_seen[$dir]}" ]] || refuse "$record" "the folder $(shown "$dir") is now \
$(shown "$now"), not $(shown "${rec_seen[$dir]}") where make install found it"
  done
  for path in "${rec_files[@]}" "${rec_folders[@]}"; do
    parent_of dir "$path"
    [[ -n ${rec_seen[$dir]+x} ]] || ! physical_path now "$dir" ||
      refuse "$record" "it does not say where make install found the folder $(shown "$dir")"
  done
}

# Runs the rest of the arguments in a subshell within the folder dir, entered afresh, if it is
# still where make install found it; else ends with GONE (it cannot be entered) or MOVED.
in_found_folder() {
  local dir=$1
  shift
  (
    cd -P -- "$dir" 2>/dev/null || exit "$GONE"
    [[ $PWD == "${rec_seen[$dir]}" ]] || exit "$MOVED"
    "$@"
  )
}

# Removes the file or link name from the current folder, or ends with GONE or KEPT (not a file).
remove_file_here() {
  [[ -e $1 || -L $1 ]] || return "$GONE"
  [[ -L $1 || -f $1 ]] || return "$KEPT"
  rm -f -- "$1"
}

# Removes the folder name from the current folder if it is empty, or ends with KEPT (it is not),
# or GONE (it is not there, or not a folder but a link or file, which stays).
remove_folder_here() {
  [[ -d $1 && ! -L $1 ]] || return "$GONE"
  [ -z "$(ls -A -- "$1")" ] || return "$KEPT"
  rmdir -- "$1"
}

# What make uninstall says of a recorded file or folder, by how its removal ended (%s is its path;
# nothing, for a folder that is gone).
declare -A SAID=([file,0]='removed %s' [file,$GONE]='already gone: %s'
  [file,$KEPT]='kept %s: not a file' [file,$MOVED]='kept %s: its folder was replaced while uninstalling'
  [folder,0]='removed folder %s' [folder,$GONE]=''
  [folder,$KEPT]='kept folder %s: it holds files this install did not put there'
  [folder,$MOVED]='kept folder %s: the folder holding it was replaced while uninstalling')

# Removes a recorded path of the kind given (file or folder) from within its folder and says so,
# or why it did not; fails when it could not, or its folder was replaced.
remove_recorded() {
  local kind=$1 path=$2 dir status=0 said
  parent_of dir "$path"
  in_found_folder "$dir" "remove_${kind}_here" "${path##*/}" || status=$?
  [[ -n ${SAID[$kind,$status]+x} ]] || return 1
  said=${SAID[$kind,$status]}
  [ -z "$said" ] || echo "${said//%s/"$(shown "$path")"}"
  [ "$status" -ne "$MOVED" ]
}

do_uninstall() {
  local record asked path line status=0
  [ ! -d "$records" ] || lock_records
  chosen_record record asked
  scratch=$(mktemp -d)
  read_manifest
  trusted_record "$record" "$asked"
  [ "$rec_version" -ge 2 ] || refuse "$record" "an earlier make install wrote it, which did not note \
where it found its folders: make install into the same place again, then make uninstall"
  folders_as_found "$record"

  for path in "${rec_files[@]}"; do remove_recorded file "$path" || status=1; done
  # The folders deepest first, so that a folder's emptied subfolders go before it.
  while IFS= read -r -d '' line; do
    remove_recorded folder "${line#*$'\t'}" || status=1
  done < <(for path in "${rec_folders[@]}"; do
    printf '%d\t%s\0' "$(printf '%s' "$path" | tr -cd / | wc -c)" "$path"
  done | LC_ALL=C sort -z -t $'\t' -k1,1nr)

  if [ "$status" -ne 0 ]; then
    die "some files or folders could not be removed; the record $(shown "$record") is kept"
  fi
  rm -f -- "$record"
  echo "removed the record $(shown "$record")"
}

action=${1:-}
case $action in
  install) do_install ;;
  uninstall) do_uninstall ;;
  *) echo "usage: $0 install|uninstall" >&2; exit 2 ;;
esac
