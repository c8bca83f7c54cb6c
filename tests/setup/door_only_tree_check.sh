#!/bin/bash
# `make run` installs only the package lists build, door and web (scripts/packages/), and needs
# no Node.js. This check takes every file from outside the tree that the
# door and doorhost are built from (the CMake cache's programs, libraries and package
# configurations, the compilers' headers, the linked libraries, the programs and inputs of build
# steps), finds the Debian package of each, and fails for each package that those lists and
# their dependencies do not bring:
#  1. a tree set up as `make run WEB=off` sets it up (door only, no web pages), configured here
#     and preprocessed, against build + door; that tree is then built, and its doorhost says it
#     has no web pages and refuses --web;
#  2. the web pages of the test's own tree against build + door + web; no step of theirs runs
#     node or npm.
# Usage: door_only_tree_check.sh SOURCE_DIR BUILD_DIR CMAKE
set -u
source_dir=$1 main_build=$2 cmake=$3
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT; [ -n "${KEEP:-}" ] && echo "work in $work"
failures=0

# The packages a set of lists names, with every dependency of theirs that is installed.
closure() {  # closure LIST... -> one package a line
  local queue seen next
  queue=$(sed 's/#.*//' "${@/#/$source_dir/scripts/packages/}" | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
  seen=
  while [ -n "$queue" ]; do
    seen=$(printf '%s\n%s\n' "$seen" "$queue" | sed '/^$/d' | sort -u)
    next=$(dpkg-query -W -f='${Depends},${Pre-Depends}\n' $queue 2>/dev/null |
      tr ',|' '\n\n' | sed 's/([^)]*)//g; s/:any//g; s/[[:space:]]//g; /^$/d' | sort -u)
    queue=$(comm -13 <(printf '%s\n' "$seen") <(printf '%s\n' "$next") | sed '/^$/d')
  done
  printf '%s\n' "$seen"
}

# The package of each file (by the files dpkg lists), as "package path" lines; files that no
# package holds are left out. Paths are taken as given and with links resolved.
owners() {  # owners FILE_OF_PATHS
  local list=$1
  while read -r path; do
    [ -f "$path" ] || continue  # directories are shared by many packages
    printf '%s\n' "$path"
    readlink -f "$path"
  done <"$list" | sort -u >"$work/lookup"
  grep -H -F -x -f "$work/lookup" /var/lib/dpkg/info/*.list 2>/dev/null |
    sed 's|^/var/lib/dpkg/info/\([^:]*\)\(:[a-z0-9]*\)\{0,1\}\.list:| \1 |; s/^ //' |
    sed 's/^\([^ ]*\) \(.*\)$/\1 \2/'
}

# check NAME PATHS_FILE ALLOWED_PACKAGES_FILE FEWEST: FEWEST files at least must be found
check() {
  local name=$1 paths=$2 allowed=$3 fewest=$4 before=$failures
  owners "$paths" | sort -u >"$work/owned.$name"
  local count
  count=$(wc -l <"$work/owned.$name")
  if [ "$count" -lt "$fewest" ]; then
    echo "$name: only $count files from packages found; the check itself is broken"
    failures=$((failures + 1))
    return
  fi
  while read -r package path; do
    if ! grep -q -x -F "$package" "$allowed"; then
      echo "$name: $path comes from $package, which the lists do not bring"
      failures=$((failures + 1))
    fi
  done <"$work/owned.$name"
  [ "$failures" -eq "$before" ] &&
    echo "$name: $count files, from $(cut -d' ' -f1 "$work/owned.$name" | sort -u | wc -l) packages, all brought by the lists"
}

outside() {  # keeps absolute paths outside the source and the build trees
  grep '^/' | grep -v -e "^$source_dir/" -e "^$work/" -e "^$main_build/" | sort -u
}

# 1. The door-only tree without the web pages.
door=$work/door
if ! "$cmake" -S "$source_dir" -B "$door" -G Ninja -DZVK_RELINFO=OFF -DZVK_TESTS=OFF \
     -DZVK_WEB=OFF >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  echo "door-only: the configure failed"
  exit 1
fi
for entry in NODE NPM PYFTSUBSET GTest_DIR SDL2_FOUND; do
  if grep -q "^$entry:" "$door/CMakeCache.txt"; then
    echo "door-only: the configure looked for $entry, which the door does not need"
    failures=$((failures + 1))
  fi
done
{
  # Programs and files the configure found, and the package configurations it read.
  sed -n 's/^[A-Za-z0-9_]*:\(FILEPATH\|PATH\)=//p' "$door/CMakeCache.txt"
  for dir in $(sed -n 's/^[A-Za-z0-9_]*_DIR:PATH=//p' "$door/CMakeCache.txt"); do
    ls -d "$dir"/*.cmake 2>/dev/null
  done
  for module in $(sed -n 's/^__pkg_config_arguments_\([A-Z0-9_]*\):INTERNAL=.*/\1/p' "$door/CMakeCache.txt"); do
    sed -n "s/^__pkg_config_arguments_$module:INTERNAL=//p" "$door/CMakeCache.txt" |
      tr ';' '\n' | grep -v -e '^REQUIRED$' -e '^IMPORTED_TARGET$' -e '^QUIET$' |
      while read -r pc; do
        printf '%s/%s.pc\n' "$(pkg-config --variable=pcfiledir "$pc")" "$pc"
      done
  done
  ninja -C "$door" -t inputs doorhost zvkline_pex
  # Every program a build step runs, and every header a compile reads.
  ninja -C "$door" -t commands doorhost zvkline_pex >"$work/commands"
  sed 's/^cd [^ ]* && //; s/^: && //' "$work/commands" | cut -d' ' -f1
  n=0
  while read -r command; do
    case "$command" in *" -c "*) ;; *) continue ;; esac
    src=${command##* -c }
    [ -f "$src" ] || continue  # a generated source, which includes only the tree's headers
    n=$((n + 1))
    depfile=$work/deps.$n
    compile=$(printf '%s' "$command" | sed "s| -MD -MT [^ ]* -MF [^ ]* -o [^ ]* -c | -M -MF $depfile -c |")
    (cd "$door" && eval "$compile") || echo "door-only: cannot preprocess $src" >&2
    tr ' \\' '\n\n' <"$depfile" | grep '^/' | grep -v ':$'
  done <"$work/commands"
  # The libraries the links name.
  grep -o ' /[^ ]*\.so[^ ]*\| -l[^ ]*' "$work/commands" | sed 's/^ //' | while read -r lib; do
    case "$lib" in
      -l*) c++ -print-file-name="lib${lib#-l}.so" ;;
      *) printf '%s\n' "$lib" ;;
    esac
  done
} 2>>"$work/errors" | outside >"$work/door.paths"
if [ -s "$work/errors" ]; then
  cat "$work/errors"
  failures=$((failures + 1))
fi
closure build.txt door.txt >"$work/door.allowed"
check door-only "$work/door.paths" "$work/door.allowed" 100

# The door-only tree builds without Node.js, and its doorhost refuses --web.
if grep -q -e npm -e pyftsubset "$door/build.ninja"; then
  echo "door-only: the build runs npm or pyftsubset"
  failures=$((failures + 1))
fi
if ! ninja -C "$door" -j 2 doorhost zvkline_pex >"$work/build.log" 2>&1; then
  tail -30 "$work/build.log"
  echo "door-only: the build failed"
  exit 1
fi
version=$("$door/doorhost" --version)
case "$version" in
  "doorhost "[0-9]*", built without the web pages") ;;
  *) echo "door-only: --version says \"$version\""; failures=$((failures + 1)) ;;
esac
for web in "--web 8080" "--web=127.0.0.1:8080 --web-origin https://bbs.example.org"; do
  said=$(cd "$work" && "$door/doorhost" telnet --listen 127.0.0.1:0 $web 2>&1 </dev/null)
  status=$?
  case "$said" in
    "doorhost: --web: this doorhost was built without its web pages (make WEB=off)"*"make run WEB=on"*) ;;
    *) status="$status, saying \"$said\"" ;;
  esac
  if [ "$status" != 2 ]; then
    echo "door-only: doorhost telnet $web: exit $status (wanted 2 and the reason)"
    failures=$((failures + 1))
  fi
done

# 2. The web pages in the test's own tree: the programs and inputs of the steps that make them.
if grep -q '^ZVK_WEB:BOOL=ON' "$main_build/CMakeCache.txt"; then
  {
    ninja -C "$main_build" -t inputs web_assets_data
    # every path a step names: its program, and those it passes on to the tools it runs
    ninja -C "$main_build" -t commands web_assets_data | tr ' |="' '\n\n\n\n'
  } | outside >"$work/web.paths"
  # A tree that builds relinfo's page puts it among the pages at /relinfo: it is relinfo built
  # for WebAssembly, from the viewer's packages and Debian's emscripten.
  page_lists=
  if ninja -C "$main_build" -t query relinfo_wasm >/dev/null 2>&1; then
    page_lists="viewer.txt wasm.txt"
  fi
  closure build.txt door.txt web.txt $page_lists >"$work/web.allowed"
  check web "$work/web.paths" "$work/web.allowed" 2
  if ninja -C "$main_build" -t commands web_assets_data | grep -q -w -e npm -e node; then
    echo "web: a build step of the web pages runs node or npm"
    failures=$((failures + 1))
  fi
else
  echo "web: this tree builds no web pages; not checked"
fi
exit "$failures"
