#!/usr/bin/env bash
# `make install` and `make uninstall`: installs zarn from a build folder and records exactly what it
# put where, before it puts it there, and removes exactly that again.
# Usage: tools/install.sh install|uninstall
# Environment (the Makefile passes the first three; paths are taken byte for byte):
#   DESTDIR, PREFIX      where: the files go under DESTDIR followed by PREFIX (an absolute path
#                        with no . or .. part)
#   ZARN_TARGET_GIVEN    "yes" when the caller named DESTDIR or PREFIX: uninstall removes the
#                        install into that place, not just the only one recorded
#   ZARN_BUILD_DIR       the build folder (default: build in the checkout)
#   ZARN_INSTALL_RECORDS where the records are kept (default: install-records in the checkout)
#   TMPDIR               where the script's temporary folder goes (the build staged there)
#
# Paths are passed in variables, never through $(...), which would drop a path's trailing newlines.
#
# A record holds the DESTDIR and PREFIX of one install, every file it put there with the checksum of
# what it put there, every folder it made or found missing as it began, where it found each folder
# it put something in (the folder's physical path, its links resolved) and the temporary file it was
# copying, as NUL-separated fields, so any byte a path may hold (quotes, &, newlines) is kept as it
# is. There is one record per place installed into; installing there again adds to it. The records
# live outside the build folder, so that `make clean` leaves them. An install writes its record
# before each folder it makes and each file it copies, so that no signal can leave anything it put
# in place unrecorded: a path recorded but never made is only "already gone" to uninstall. A record
# is replaced only by a complete one, written beside it and renamed onto it. Installs and uninstalls
# that keep their records in one folder take turns, holding a lock on it.
#
# make uninstall reads only records that are plain files of a sane size, owned by the user running
# it or root, in a real folder owned the same way, which nobody but their owners may write to; it
# acts on one only when its name is that of the place it records, and it names only files in that
# place (one the build does not install with its checksum), folders on their way there and
# temporary files beside them, and each folder it would remove something from is still where make
# install found it (no link has taken a folder's place since: an install made through a link is
# removed through the same link); otherwise it refuses the record and removes nothing. It removes
# each path by its name from within its folder, once the system says the folder entered is the one
# make install found, so that no link put in a folder's place while it runs is followed either, and
# a file only while it is what make install put there (by its checksum, where the record holds
# one). make install holds the earlier record it adds to to the same rules, removes in the same way
# what the earlier install put there that the build no longer installs, and writes each file from
# within its folder once the system says the folder entered is the one it found.
set -euo pipefail
# Every folder this script makes is rwxr-xr-x as it is made, whatever the caller's umask; files get
# their modes explicitly in the stage (see stage_build).
umask 022

checkout=$(cd "$(dirname "$0")/.." && pwd)
build=${ZARN_BUILD_DIR:-$checkout/build}
records=${ZARN_INSTALL_RECORDS:-$checkout/install-records}
# make install writes each file from within its folder, so paths given relative to where the
# script started are made absolute first.
[[ $build == /* ]] || build=$PWD/$build
[[ $records == /* ]] || records=$PWD/$records
RECORD_MAGIC=zarn-install-record-3
# The earlier versions: the second held no checksums, the first noted no folders either. make
# install still adds to such a record.
RECORD_MAGIC_2=zarn-install-record-2
RECORD_MAGIC_1=zarn-install-record-1
# How many fields follow an entry's kind, where it is not one.
declare -A ENTRY_FIELDS=([seen]=2 [sum]=2)
# The largest record read: one naming every file, folder and temporary file with paths as long as
# the system allows stays far below it, while a file that never ends is not read into memory.
RECORD_MAX_BYTES=$((1024 * 1024))
# How a removal within a folder ends, besides with rm's or rmdir's own status: gone already, its
# folder replaced, kept as not this install's (not a file, or a folder holding others' files),
# kept as changed since it was installed, kept as what this install put in it is left there, kept
# as a folder replaced by something else while the run went on.
GONE=3 MOVED=4 KEPT=5 CHANGED=6 HELD=7 REPLACED=8
# The status of a run stopped because its temporary folder cannot be written to, which ends the
# whole run even where a subshell meets it.
SCRATCH_STATUS=75
# How much is written to see whether the temporary folder can be written to: more than the small
# files the script keeps there (an error message, a record's first part).
SCRATCH_PROBE_BYTES=$((64 * 1024))
# The mode bits that let a file's group or others write to it.
SHARED_WRITE=022
# The modes of what is installed, as a package has them: every folder, the program, and every
# other file.
FOLDER_MODE=755 PROGRAM_MODE=755 FILE_MODE=644
# How the name of a file being copied into its place begins.
TEMPORARY_PREFIX=.zarn-install.
# The script's own temporary folder (the staged install, the manifest where there is no build),
# the file being copied into its place, and the record being written, all removed at the end.
scratch='' placing='' record_tmp=''
# The record an install writes as it goes, and the place it records.
install_record='' install_destdir='' install_prefix=''
new_files=() new_folders=()
declare -A new_seen=() new_temporaries=() folder_recorded=() new_sums=()
# The folders this install has found (in new_seen) itself, as it went.
declare -A noted=()
# The folders on the way to the install that were not there as it began.
declare -A missing_at_start=()
# The recorded paths that a removal left where they were (it failed, or their folder was
# replaced), for what is said of the folders holding them.
declare -A left_in_place=()

# On every way out the temporary files go. The record needs nothing: it was written before each
# step, so a step a signal cut short is in it already.
on_exit() {
  [ -z "$placing" ] || rm -f -- "$placing"
  [ -z "$record_tmp" ] || rm -f -- "$record_tmp"
  [ -z "$scratch" ] || rm -rf -- "$scratch"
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

# Stops, removing nothing, with the line that says why what is named first is not acted on.
refuse() { die "refusing $(shown "$1"): $2"; }

# Sets why to the reason the tool that failed last gave, from the last part of the first line of
# error it left in the scratch folder ("mv: cannot move ...: No space left on device"). Where it
# left none, the temporary folder may have had no room for it: then the run stops with the line
# that says so.
read_reason() {
  local line=''
  IFS= read -r line <"$scratch/error" || true
  [[ -n $line ]] || scratch_writable
  why=${line##*: }
  [[ -n $why ]] || why="no reason was given"
}

# Makes the script's temporary folder in TMPDIR, or stops with the line that names TMPDIR and why.
make_scratch() {
  local made
  made=$(mktemp -d 2>&1) ||
    die "cannot make a temporary folder in TMPDIR $(shown "${TMPDIR:-/tmp}"): ${made##*: }" \
      "$SCRATCH_STATUS"
  scratch=$made
  scratch_writable
}

# Stops with the line that names the temporary folder, in TMPDIR, unless something can be written
# to it: a full or read-only TMPDIR is said to be the cause, not the step it made fail.
scratch_writable() {
  local out
  if out=$(dd if=/dev/zero of="$scratch/probe" bs="$SCRATCH_PROBE_BYTES" count=1 status=none \
    2>&1); then
    rm -f -- "$scratch/probe"
    return 0
  fi
  rm -f -- "$scratch/probe"
  die "the temporary folder $(shown "$scratch") in TMPDIR cannot be written to: ${out##*: } (name \
another one with TMPDIR=)" "$SCRATCH_STATUS"
}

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

# Whether the user with the number given is the one running this, or root: only their records
# are read, as only they could have written them.
owned_by_us() { (($1 == EUID || $1 == 0)); }

# Whether only its owner may write to path.
owner_only_writable() {
  local mode
  mode=$(stat -c %a -- "$1")
  (((8#$mode & SHARED_WRITE) == 0))
}

# Refuses the records folder unless it is a real folder (not a link, which could lead anywhere)
# owned by the user running this or root, that nobody else may write to: whoever may write to it
# can forge what make uninstall removes.
check_records_folder() {
  local owner
  [[ ! -L $records ]] || refuse "$records" "the records folder is a link, not a real folder"
  [[ -d $records ]] || refuse "$records" "the records folder is not a folder"
  owner=$(stat -c %u -- "$records")
  owned_by_us "$owner" ||
    refuse "$records" "the records folder belongs to user $owner, neither to you nor to root"
  owner_only_writable "$records" ||
    refuse "$records" "others than its owner may write to the records folder"
}

# Prints why the file named is not a record that may be read, or nothing. It is looked at, not
# opened: a FIFO would block the read (and, in uninstall, every install waiting for the lock), a
# device or a link to one might never end it.
record_file_fault() {
  local size owner mode kind
  if ! IFS=' ' read -r size owner mode kind < <(stat -c '%s %u %a %F' -- "$1" 2>/dev/null); then
    echo "it cannot be looked at"
  elif [[ $kind != 'regular file' && $kind != 'regular empty file' ]]; then
    echo "it is a $kind, not a plain file"
  elif ((size > RECORD_MAX_BYTES)); then
    echo "it is $size bytes long, more than any record"
  elif ! owned_by_us "$owner"; then
    echo "it belongs to user $owner, neither to you nor to root"
  elif (((8#$mode & SHARED_WRITE) != 0)); then
    echo "others than its owner may write to it"
  fi
}

# Reads a record into the globals rec_version, rec_destdir, rec_prefix, rec_files, rec_folders,
# rec_temporaries, rec_seen (where install found each folder) and rec_sums (each file's checksum
# as installed), or refuses it; trusted_record
# sets rec_root from them. The record is copied first, following no link and without waiting on
# what cannot be read at once, and no further than a record's largest size, so that a file swapped
# in since it was looked at cannot block or flood the read either.
rec_version='' rec_root=''
declare -A rec_seen=() rec_sums=()
read_record() {
  local record=$1 fault fields=() i=1 kind count value copy=$scratch/record
  rec_destdir='' rec_prefix='' rec_files=() rec_folders=() rec_temporaries=() rec_seen=()
  rec_sums=()
  fault=$(record_file_fault "$record")
  [[ -z $fault ]] || refuse "$record" "$fault"
  if ! dd if="$record" of="$copy" iflag=nofollow,nonblock,count_bytes bs=64K \
    count=$((RECORD_MAX_BYTES + 1)) status=none 2>"$scratch/error"; then
    # The copy may be what failed: a full TMPDIR is no fault of the record.
    scratch_writable
    read_reason
    refuse "$record" "it cannot be read: $why"
  fi
  (($(stat -c %s -- "$copy") <= RECORD_MAX_BYTES)) ||
    refuse "$record" "it is longer than any record"
  mapfile -d '' -t fields <"$copy"
  case ${fields[0]:-} in
    "$RECORD_MAGIC") rec_version=3 ;;
    "$RECORD_MAGIC_2") rec_version=2 ;;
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
      temporary) rec_temporaries+=("$value") ;;
      seen) rec_seen[$value]=${fields[i + 2]} ;;
      sum) rec_sums[$value]=${fields[i + 2]} ;;
      *) refuse "$record" "it holds an entry of unknown kind $(shown "$kind")" ;;
    esac
    ((i += 1 + count))
  done
}

# Sets the variable named first to the folder this process is in, as the system names it (getcwd),
# or fails when it cannot (the folder was removed). Neither bash's $PWD nor its own pwd -P will do:
# both are worked out from the path cd was given, so a folder swapped for a link while cd ran would
# be named as the one asked for, not as the one entered.
working_folder() {
  local cwd_now
  IFS= read -r -d '' cwd_now < <(env pwd -P && printf '\0') || return 1
  printf -v "$1" '%s' "${cwd_now%$'\n'}"
}

# Sets the variable named first to the physical path of the folder dir, its links resolved, or
# fails when the folder cannot be entered.
physical_path() {
  local entered
  IFS= read -r -d '' entered < <(cd -P -- "$2" 2>/dev/null && working_folder entered &&
    printf '%s\0' "$entered") || return 1
  printf -v "$1" '%s' "$entered"
}

# Reads the record into the rec_ globals, and rec_root, if it may be acted on (see the top of this
# file), else refuses it. The second argument is the place asked for, if one was.
trusted_record() {
  local record=$1 asked=${2:-} name path rel base dir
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

  # The files of the manifest in this place; the folders holding them or a file of the record, and
  # the folders on their way.
  local -A files=() holders=() folders=([$rec_root]=1)
  base=${rec_root%/}
  for rel in "${manifest[@]}"; do files[$base/$rel]=1; done
  # A file the build does not install is one an earlier build did: it must lie in the place, and
  # a record that holds checksums must hold its own, by which it is removed.
  for path in "${rec_files[@]}"; do
    [[ -n ${files[$path]+x} ]] && continue
    if [[ $path != "$base"/* ]] || ! plain_relative "${path#"$base"/}"; then
      refuse "$record" "it names the file $(shown "$path"), which is not in $(shown "$rec_root")"
    fi
    ((rec_version < 3)) || [[ -n ${rec_sums[$path]+x} ]] ||
      refuse "$record" "it names the file $(shown "$path"), which the build does not install \
into $(shown "$rec_root"), without its checksum as installed"
  done
  for path in "${!files[@]}" "${rec_files[@]}"; do
    parent_of dir "$path"
    holders[$dir]=1
    while [[ $dir != "$rec_root" && -z ${folders[$dir]+x} ]]; do
      folders[$dir]=1
      parent_of dir "$dir"
    done
  done
  # A folder above the place too: the install made it when DESTDIR was not there.
  for path in "${rec_folders[@]}"; do
    [[ -n ${folders[$path]+x} || ($path != / && $rec_root == "$path"/*) ]] ||
      refuse "$record" "it names the folder $(shown "$path"), which no install into \
$(shown "$rec_root") makes"
  done
  for path in "${rec_temporaries[@]}"; do
    parent_of dir "$path"
    name=${path##*/}
    [[ -n ${holders[$dir]+x} && $name == "$TEMPORARY_PREFIX"?* ]] ||
      refuse "$record" "it names the file $(shown "$path"), which is no temporary file of an \
install into $(shown "$rec_root")"
  done
}

# Writes install_record from the arrays new_files and new_folders and the sets new_seen and
# new_temporaries, whole, beside it, then renames it onto it: the record is only ever replaced by a
# complete one. A failed write stops the install with one line, the record as it was.
write_record() {
  local fields=() path
  fields=("$RECORD_MAGIC" destdir "$install_destdir" prefix "$install_prefix")
  while IFS= read -r -d '' path; do
    fields+=(file "$path")
    [[ -z ${new_sums[$path]+x} ]] || fields+=(sum "$path" "${new_sums[$path]}")
  done < <(unique "${new_files[@]}")
  while IFS= read -r -d '' path; do fields+=(folder "$path"); done < <(unique "${new_folders[@]}")
  for path in "${!new_seen[@]}"; do fields+=(seen "$path" "${new_seen[$path]}"); done
  for path in "${!new_temporaries[@]}"; do fields+=(temporary "$path"); done
  record_tmp=$(mktemp "$records/.record.XXXXXX" 2>"$scratch/error") || record_unwritten
  printf '%s\0' "${fields[@]}" >"$record_tmp" 2>"$scratch/error" || record_unwritten
  mv -f -- "$record_tmp" "$install_record" 2>"$scratch/error" || record_unwritten
  record_tmp=
}

# Stops an install whose record could not be written, with the line that says why and what the
# record still holds.
record_unwritten() {
  local why
  read_reason
  why="could not write the record $(shown "$install_record"): $why"
  [[ -e $install_record ]] || die "$why; nothing was installed"
  die "$why; the record is kept as it was, and names all that was put in place"
}

# Holds a lock on the records folder until the script ends, so that installs and uninstalls that
# keep their records there take turns; one that has to wait says so. The lock's holder then removes
# what a run killed while writing a record left there.
lock_records() {
  exec {records_lock}<"$records"
  if ! flock -n "$records_lock"; then
    echo "zarn $action: waiting for another make install or make uninstall with its records in" \
      "$(shown "$records")"
    flock "$records_lock"
  fi
  find "$records" -maxdepth 1 -name '.record.*' -type f -user "$EUID" -delete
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
      >"$scratch/configure.log" 2>&1 || {
      scratch_writable
      die "cannot tell which files the build installs: configuring the checkout failed:
$(cat "$scratch/configure.log")"
    }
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
# separator, so it is never given DESTDIR or PREFIX: only this folder of the script's own. Each
# staged file gets the mode it is installed with (copying keeps it): the program's where CMake
# made it executable, the plain file's otherwise.
stage_build() {
  local stage=$1 rel outside
  if ! DESTDIR="$stage" cmake --install "$build" --prefix /prefix >/dev/null \
    2>"$scratch/error"; then
    scratch_writable
    die "could not stage the build's files in the temporary folder $(shown "$stage") in TMPDIR:
$(cat "$scratch/error")"
  fi
  outside=$(cd "$stage" && find . ! -path ./prefix ! -path './prefix/*' \( -type f -o -type l \))
  [ -z "$outside" ] || die "the build installs files outside the prefix: $outside"
  find "$stage/prefix" -type f -perm /111 -exec chmod "$PROGRAM_MODE" {} +
  find "$stage/prefix" -type f ! -perm /111 -exec chmod "$FILE_MODE" {} +
  staged=()
  while IFS= read -r -d '' rel; do staged+=("${rel#./}"); done < <(
    cd "$stage/prefix" && find . \( -type f -o -type l \) -print0 | LC_ALL=C sort -z)
  [ ${#staged[@]} -gt 0 ] || die "the build installs no files"
  # What uninstall holds a record to must be what the install puts in place.
  diff <(printf '%s\n' "${staged[@]}") <(printf '%s\n' "${manifest[@]}" | LC_ALL=C sort) \
    >"$scratch/manifest.diff" || {
    scratch_writable
    die "the build installs other files than its manifest lists (< installed, > listed):
$(cat "$scratch/manifest.diff")"
  }
}

# Notes in missing_at_start every folder on the way to a file of the manifest under root that is
# not there as this install begins. Each is one that this install makes, or another one into the
# same place running at the same time (from another checkout, with records of its own): the record
# holds it either way, so that whichever uninstall comes last and leaves it empty removes it.
note_missing_folders() {
  local root=$1 rel dir
  for rel in "${manifest[@]}"; do
    parent_of dir "$root/$rel"
    while [[ -z ${missing_at_start[$dir]+x} && ! -e $dir && ! -L $dir ]]; do
      missing_at_start[$dir]=1
      parent_of dir "$dir"
    done
  done
}

# Stops an install halfway with the line that says what failed, and where what it put in place
# so far is recorded.
install_failed() {
  [ $((${#new_files[@]} + ${#new_folders[@]})) -gt 0 ] || die "$1; nothing was installed"
  die "$1; what was put in place is recorded in $(shown "$install_record"), and make uninstall \
removes it"
}

# Notes in new_seen where the folder dir is found (its physical path), once in a run, and sets
# found to that. A folder the earlier record saw must be found where it saw it: the files that
# install put there are reached through it, and the record is kept true.
note_folder() {
  local dir=$1
  if [[ -z ${noted[$dir]+x} ]]; then
    [[ -d $dir ]] || install_failed "$(shown "$dir") is in the way: it is not a folder"
    physical_path found "$dir" || install_failed "cannot enter the folder $(shown "$dir")"
    [[ -z ${new_seen[$dir]+x} || ${new_seen[$dir]} == "$found" ]] ||
      install_failed "the folder $(shown "$dir") is now $(shown "$found"), not \
$(shown "${new_seen[$dir]}") where the earlier make install found it"
    new_seen[$dir]=$found
    noted[$dir]=1
  fi
  found=${new_seen[$dir]}
}

# Enters the folder dir, in this shell, and checks that it is the one noted: from then on its
# files are named from within it, so that no later swap of the folder for a link can lead them
# elsewhere. Stops the install where it is not.
enter_noted() {
  local dir=$1 here=''
  if ! cd -P -- "$dir" 2>/dev/null || ! working_folder here ||
    [[ $here != "${new_seen[$dir]}" ]]; then
    cd /
    install_failed "the folder $(shown "$dir") was replaced while make install ran: it is no \
longer $(shown "${new_seen[$dir]}"), where the install found it${here:+, but $(shown "$here")}"
  fi
}

# Adds the folder to the record, unless it holds it already.
record_folder() {
  [[ -z ${folder_recorded[$1]+x} ]] || return 0
  folder_recorded[$1]=1
  new_folders+=("$1")
  write_record
}

# Records the folder dir, then makes it from within the folder holding it, noted already, unless it
# is there already: another install into the same place may have made it since this one began.
make_folder() {
  local dir=$1 parent name=./${1##*/}
  record_folder "$dir"
  parent_of parent "$dir"
  enter_noted "$parent"
  if ! mkdir -m "$FOLDER_MODE" -- "$name" 2>"$scratch/error" && [[ ! -d $name ]]; then
    cd /
    read_reason
    install_failed "could not make the folder $(shown "$dir"): $why"
  fi
  cd /
  note_folder "$dir"
}

# Puts the staged file rel at root/rel, making the folders missing on the way. Each folder, the
# file with its checksum and the temporary file it is first copied to are recorded before they are
# made, with where the folders were found. The file is copied beside its place and renamed onto
# it, so that a running zarn is replaced, not changed, both from within the folder noted.
place_file() {
  local stage=$1 root=$2 rel=$3 dest=$2/$3 dir missing=() i found name base=${3##*/} sum
  parent_of dir "$dest"
  while [[ -z ${noted[$dir]+x} && (-n ${missing_at_start[$dir]+x} || (! -e $dir && ! -L $dir)) ]]; do
    missing+=("$dir")
    parent_of dir "$dir"
  done
  [ ${#missing[@]} -eq 0 ] || note_folder "$dir"
  for ((i = ${#missing[@]} - 1; i >= 0; i--)); do make_folder "${missing[i]}"; done
  parent_of dir "$dest"
  note_folder "$dir"
  # A link is installed as a link, and has no checksum of its own.
  sum=''
  [[ -L $stage/prefix/$rel ]] || sum=$(sha256sum <"$stage/prefix/$rel")
  enter_noted "$dir"
  [[ ! -d ./$base || -L ./$base ]] ||
    install_failed "could not install $(shown "$dest"): a folder is in its place"
  name=$(mktemp -u -- "$TEMPORARY_PREFIX"XXXXXX)
  new_files+=("$dest")
  if [[ -n $sum ]]; then new_sums[$dest]=${sum%% *}; else unset 'new_sums[$dest]'; fi
  new_temporaries[$dir/$name]=1
  write_record
  # Relative to the folder entered, where on_exit removes it too.
  placing=./$name
  if ! cp -P --preserve=mode,timestamps --remove-destination -- "$stage/prefix/$rel" "$placing" \
    2>"$scratch/error"; then
    read_reason
    install_failed "could not copy $(shown "$rel") into $(shown "$dir"): $why"
  fi
  if ! mv -f -T -- "$placing" "./$base" 2>"$scratch/error"; then
    read_reason
    install_failed "could not put $(shown "$dest") in place: $why"
  fi
  placing=
  cd /
  unset 'new_temporaries[$dir/$name]'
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

# Takes over the earlier record of this place: what it put there is still this place's to remove,
# and where it found the folders this one will not use (where it did not say, where they are now:
# what it put there is removed from there). The temporary files of an install that was killed go
# now; one whose folder was replaced since stays in the record.
adopt_record() {
  local path
  trusted_record "$1" "$2"
  new_files=("${rec_files[@]}") new_folders=("${rec_folders[@]}")
  for path in "${rec_folders[@]}"; do folder_recorded[$path]=1; done
  for path in "${!rec_seen[@]}"; do new_seen[$path]=${rec_seen[$path]}; done
  for path in "${!rec_sums[@]}"; do new_sums[$path]=${rec_sums[$path]}; done
  for path in "${rec_temporaries[@]}"; do
    remove_recorded temporary "$path" || new_temporaries[$path]=1
  done
  note_unnoted_folders
  for path in "${!new_seen[@]}"; do rec_seen[$path]=${new_seen[$path]}; done
}

# Whether the path whose removal ended last is still this install's to remove: its removal failed,
# its folder was replaced, or a folder holds what could not be removed. A path gone, or kept as no
# longer this install's (changed, or not a file), is not.
still_recorded() {
  ((removal_status != 0 && removal_status != GONE && removal_status != KEPT &&
    removal_status != CHANGED))
}

# Removes what the earlier record names in the place root that the build no longer installs, as
# make uninstall removes it (a file only while it is what was put there, from within the folder
# the earlier install found), then the folders that were on the way to nothing else, once empty.
# What is gone, or no longer this install's, leaves the record; what could not be removed stays in
# it, and the install then ends with a line that says so.
remove_dropped() {
  local root=$1 path rel dir kept_files=() kept_folders=() left=0
  local -A installed=() ways=()
  for rel in "${manifest[@]}"; do installed[${root%/}/$rel]=1; done
  for path in "${new_files[@]}"; do
    if [[ -z ${installed[$path]+x} ]]; then
      remove_recorded file "$path" || true
      if ! still_recorded; then
        unset 'new_sums[$path]'
        continue
      fi
      left=1
    fi
    kept_files+=("$path")
  done
  new_files=("${kept_files[@]}")
  for path in "${new_files[@]}"; do
    parent_of dir "$path"
    while [[ -z ${ways[$dir]+x} && $dir != "$root" && $dir == "${root%/}"/* ]]; do
      ways[$dir]=1
      parent_of dir "$dir"
    done
  done
  while IFS= read -r -d '' path; do
    if [[ -z ${ways[$path]+x} && $path != "$root" && $path == "${root%/}"/* ]]; then
      remove_recorded folder "$path" || true
      if ! still_recorded; then
        unset 'folder_recorded[$path]'
        continue
      fi
      left=1
    fi
    kept_folders+=("$path")
  done < <(deepest_first "${new_folders[@]}")
  new_folders=("${kept_folders[@]}")
  write_record
  ((left == 0)) || die "what the earlier install put in $(shown "$root") that the build no longer \
installs could not all be removed (see above); the record $(shown "$install_record") keeps it, and \
make uninstall removes it"
}

do_install() {
  local prefix=${PREFIX:-/usr/local} root record rel count
  install_root root "${DESTDIR:-}" "$prefix"
  [ -f "$build/cmake_install.cmake" ] || die "no build in $(shown "$build") (make install makes it)"
  record_of record "$root"
  [[ -e $records || -L $records ]] || mkdir -p -- "$records"
  check_records_folder
  make_scratch
  read_manifest
  # Before anything that takes time, so that an install running at the same time is seen making
  # the folders this one needs.
  note_missing_folders "$root"
  lock_records

  stage_build "$scratch/stage"
  install_prefix=$prefix
  absolute_destdir install_destdir "${DESTDIR:-}"
  install_record=$record
  if [[ -e $record || -L $record ]]; then adopt_record "$record" "$root"; fi
  for rel in "${staged[@]}"; do place_file "$scratch/stage" "$root" "$rel"; done
  remove_dropped "$root"
  count=$(unique "${new_files[@]}" | tr -cd '\0' | wc -c)
  printf 'recorded in %s: make uninstall removes these %d files\n' "$(shown "$record")" "$count"
}

# Sets the array named first to the records in the records folder that may be read, in the order
# of their names, and the variable named second to how many others it refused. Every other entry
# named as a record (a FIFO, a link, a file too long, another user's, one that is no record) is
# refused in a line that names it, and the rest still listed.
readable_records() {
  local -n readable=$1 refused_count=$2
  local entry status
  readable=() refused_count=0
  [[ -d $records ]] || return 0
  while IFS= read -r -d '' entry; do
    if (read_record "$entry"); then
      readable+=("$entry")
    else
      status=$?
      # A temporary folder that cannot be written to ends the run, not just this record's reading.
      ((status != SCRATCH_STATUS)) || exit "$status"
      refused_count=$((refused_count + 1))
    fi
  done < <(find "$records" -mindepth 1 -maxdepth 1 -name '*.record' -print0 | LC_ALL=C sort -z)
}

# Lists the recorded installs, one a line, for messages.
list_records() {
  local record
  for record in "$@"; do
    (
      read_record "$record"
      printf '  DESTDIR=%s PREFIX=%s\n' "$(shown "$rec_destdir")" "$(shown "$rec_prefix")"
    )
  done
}

# Sets the variable named first to the record make uninstall works on, the one of the place named
# or the only one there is, and the second to the place named (empty when none was).
chosen_record() {
  local -n chosen=$1 root=$2
  local all=() refused
  root=
  if [[ ${ZARN_TARGET_GIVEN:-} == yes ]]; then
    install_root root "${DESTDIR:-}" "${PREFIX:-/usr/local}"
    record_of chosen "$root"
    if [[ ! -e $chosen && ! -L $chosen ]]; then
      printf 'zarn uninstall: no install into %s is recorded in %s\n' "$(shown "$root")" \
        "$(shown "$records")" >&2
      readable_records all refused
      [ ${#all[@]} -eq 0 ] || { echo "recorded installs:" >&2; list_records "${all[@]}" >&2; }
      exit 1
    fi
    return
  fi
  readable_records all refused
  ((${#all[@]} > 0 || refused == 0)) || die "no record in $(shown "$records") can be read: \
$refused $( ((refused == 1)) && echo "entry named as one is" || echo "entries named as one are") \
refused above"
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
  for path in "${rec_files[@]}" "${rec_folders[@]}" "${rec_temporaries[@]}"; do
    parent_of dir "$path"
    [[ -n ${rec_seen[$dir]+x} ]] || ! physical_path now "$dir" ||
      refuse "$record" "it does not say where make install found the folder $(shown "$dir")"
  done
}

# Runs the rest of the arguments in a subshell within the folder dir, if the folder entered is
# where make install found it; else ends with GONE (it is not there) or MOVED. The removal then
# names its path relative to the folder entered, which no swap of a folder for a link can change,
# however late it comes: the system's own name for the folder is checked after entering, not the
# path that was looked up to enter it.
in_found_folder() {
  local dir=$1
  shift
  (
    enter_found "$dir"
    "$@"
  )
}

# Enters the folder dir and checks that it is where make install found it, else ends the subshell
# with MOVED. Where dir cannot be entered, a link swapped in above it may be what hides it: it is
# looked for again from the folder holding it, entered the same way, and is GONE only when that
# folder is the install's and holds no folder of its name (or when make install noted no folder
# holding it, so that nothing more can be known).
enter_found() {
  local dir=$1 parent here
  if ! cd -P -- "$dir" 2>/dev/null; then
    parent_of parent "$dir"
    [[ $parent != "$dir" && -n ${rec_seen[$parent]+x} ]] || exit "$GONE"
    enter_found "$parent"
    cd -P -- "./${dir##*/}" 2>/dev/null || exit "$GONE"
  fi
  working_folder here || exit "$MOVED"
  [[ $here == "${rec_seen[$dir]}" ]] || exit "$MOVED"
}

# Removes the file or link name from the current folder, or ends with GONE, KEPT (not a file) or,
# given the checksum the file was installed with, CHANGED where it is no longer that file.
remove_file_here() {
  local name=$1 sum=${2:-} now
  [[ -e $name || -L $name ]] || return "$GONE"
  [[ -L $name || -f $name ]] || return "$KEPT"
  if [[ -n $sum ]]; then
    [[ ! -L $name ]] || return "$CHANGED"
    # A file that cannot be read is no file changed: its removal fails, with the reason.
    now=$(sha256sum <"./$name") || return 1
    [[ ${now%% *} == "$sum" ]] || return "$CHANGED"
  fi
  rm -f -- "$name"
}

# A temporary file is removed as any file is.
remove_temporary_here() { remove_file_here "$1"; }

# Removes the folder name from the current folder if it is empty, or ends with GONE (it is not
# there), REPLACED (a link or file stands in its place, which stays: the folder, wherever it went,
# is still to remove), KEPT (it holds others' files) or HELD (it holds only what a removal left,
# named by the rest of the arguments).
remove_folder_here() {
  local name=$1 entry others=no ours=no
  shift
  local -A left=()
  for entry; do left[$entry]=1; done
  [[ -e $name || -L $name ]] || return "$GONE"
  [[ -d $name && ! -L $name ]] || return "$REPLACED"
  while IFS= read -r -d '' entry; do
    if [[ -n ${left[${entry##*/}]+x} ]]; then ours=yes; else others=yes; fi
  done < <(find "./$name" -mindepth 1 -maxdepth 1 -print0)
  [[ $others == no ]] || return "$KEPT"
  [[ $ours == no ]] || return "$HELD"
  rmdir -- "$name"
}

# What make install and make uninstall say of a recorded file, folder or temporary file, by how
# its removal ended (%s is its path, %r the run's own action; nothing, for a folder or a temporary
# file that is gone). A removal that failed is said with the reason its tool gave.
declare -A SAID=([file,0]='removed %s' [file,$GONE]='already gone: %s'
  [file,$KEPT]='kept %s: not a file'
  [file,$CHANGED]='kept %s: it was changed since make install put it there'
  [file,$MOVED]='kept %s: its folder was replaced while make %r ran'
  [folder,0]='removed folder %s' [folder,$GONE]=''
  [folder,$KEPT]='kept folder %s: it holds files this install did not put there'
  [folder,$HELD]='kept folder %s: what this install put in it could not all be removed'
  [folder,$MOVED]='kept folder %s: the folder holding it was replaced while make %r ran'
  [folder,$REPLACED]='kept folder %s: it was replaced while make %r ran'
  [temporary,0]='removed the temporary file %s, left by an install that was killed'
  [temporary,$GONE]='' [temporary,$KEPT]='kept %s: not a file'
  [temporary,$MOVED]='kept %s: its folder was replaced while make %r ran')

# Removes a recorded path of the kind given (file, folder or temporary) from within its folder and
# says so, or why it did not, setting removal_status to how it ended; fails when it could not, or
# its folder was replaced. A file goes only while it is what make install put there (by its
# checksum, where the record holds one); a folder only when empty.
removal_status=0
remove_recorded() {
  local kind=$1 path=$2 dir said args=("${2##*/}") entry holder
  parent_of dir "$path"
  case $kind in
    file) [[ -z ${rec_sums[$path]+x} ]] || args+=("${rec_sums[$path]}") ;;
    folder)
      for entry in "${!left_in_place[@]}"; do
        parent_of holder "$entry"
        [[ $holder != "$path" ]] || args+=("${entry##*/}")
      done
      ;;
  esac
  removal_status=0
  in_found_folder "$dir" "remove_${kind}_here" "${args[@]}" 2>"$scratch/error" ||
    removal_status=$?
  if [[ -z ${SAID[$kind,$removal_status]+x} ]]; then
    read_reason
    printf 'zarn %s: could not remove %s: %s\n' "$action" "$(shown "$path")" "$why" >&2
    left_in_place[$path]=1
    return 1
  fi
  said=${SAID[$kind,$removal_status]}
  said=${said//%r/$action}
  [ -z "$said" ] || echo "${said//%s/"$(shown "$path")"}"
  case $removal_status in
    "$MOVED" | "$REPLACED") left_in_place[$path]=1 && return 1 ;;
    "$HELD") left_in_place[$path]=1 ;;
  esac
}

# The paths given, the deepest first (so that a folder's emptied subfolders go before it), as
# NUL-separated output.
deepest_first() {
  local path
  for path; do
    printf '%d\t%s\0' "$(printf '%s' "$path" | tr -cd / | wc -c)" "$path"
  done | LC_ALL=C sort -z -t $'\t' -k1,1nr | while IFS= read -r -d '' path; do
    printf '%s\0' "${path#*$'\t'}"
  done
}

do_uninstall() {
  local record asked path status=0
  make_scratch
  if [[ -e $records || -L $records ]]; then
    check_records_folder
    lock_records
  fi
  chosen_record record asked
  read_manifest
  trusted_record "$record" "$asked"
  [ "$rec_version" -ge 2 ] || refuse "$record" "an earlier make install wrote it, which did not note \
where it found its folders: make install into the same place again, then make uninstall"
  folders_as_found "$record"

  for path in "${rec_temporaries[@]}"; do remove_recorded temporary "$path" || status=1; done
  for path in "${rec_files[@]}"; do remove_recorded file "$path" || status=1; done
  while IFS= read -r -d '' path; do
    remove_recorded folder "$path" || status=1
  done < <(deepest_first "${rec_folders[@]}")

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
