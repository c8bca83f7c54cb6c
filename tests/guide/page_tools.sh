# What the pages' scripts share beyond lib.sh: a terminal's whole output with its wrapped lines
# joined (log lines are longer than 80 columns), waits on it and on files, terminals opened again
# under one name, the end of a terminal's command, and a page's block of one kind. Sourced after
# lib.sh.

# The whole of NAME's output so far, wrapped lines joined (a log line is longer than 80 columns).
joined() {
  "${guide_tmux[@]}" capture-pane -p -J -S - -t "guide:$1"
}

# wait_log NAME TEXT [SECONDS]: until TEXT stands in NAME's output.
in_output() {
  joined "$1" | grep -qF -- "$2"
}
wait_log() {
  poll "${3:-15}" in_output "$1" "$2" && return 0
  joined "$1" >&2
  fail "waited ${3:-15} s for \"$2\" in $1's output"
}

# wait_file FILE TEXT [SECONDS]: until TEXT stands in FILE.
wait_file() {
  poll "${3:-15}" grep -qF -- "$2" "$1" 2>/dev/null && return 0
  cat "$1" >&2 || true
  fail "waited ${3:-15} s for \"$2\" in $1"
}

# open_terminal NAME COMMAND: a terminal as lib.sh's, in the place of an ended one of that name
# (two windows of one name are no target for tmux).
open_terminal() {
  "${guide_tmux[@]}" kill-window -t "guide:$1" 2>/dev/null || true
  terminal "$@"
}

# gone NAME: until NAME's command has ended. (tmux marks a pane dead before it knows the exit
# status, and now and then never knows it, so the script reads how a command ended from what it
# printed instead.)
gone() {
  local name=$1 tries
  for ((tries = 0; tries < 150; tries++)); do
    [ "$("${guide_tmux[@]}" display-message -p -t "guide:$name" '#{pane_dead}' 2>/dev/null || echo 1)" = 1 ] &&
      return 0
    sleep 0.1
  done
  screen "$name" >&2
  fail "$name's command did not end"
}

# block PAGE KIND N: the text of the Nth block (1 the first) of KIND (```KIND) in PAGE.
block() {
  awk -v want="$2" -v n="$3" '
    $0 == "```" want { inside = 1; count++; next }
    /^```/ { inside = 0; next }
    inside && count == n' "$1"
}
