# What the guide's scripts share: terminals as a user has them (tmux windows of 80x25, one per
# "terminal" the guide speaks of), their screens, keys typed into them, and waits with a limit
# that show the screen when what was waited for does not come. Sourced by each page's script,
# which runs in the sandbox's checkout with `bash -eu`.

guide_tmux=(tmux -L "guide-$$" -f /dev/null)

guide_end() {
  "${guide_tmux[@]}" kill-server 2>/dev/null || true
  local job
  for job in $(jobs -p); do kill "$job" 2>/dev/null || true; done
}
trap guide_end EXIT

fail() {
  echo "guide: $*" >&2
  exit 1
}

# terminal NAME COMMAND...: a new 80x25 terminal running COMMAND (a shell line), kept on the
# screen when COMMAND ends so that its last words can be read.
terminal() {
  local name=$1
  shift
  local size=${GUIDE_SIZE:-80x25}
  if ! "${guide_tmux[@]}" has-session 2>/dev/null; then
    "${guide_tmux[@]}" new-session -d -s guide -n "$name" -x "${size%x*}" -y "${size#*x}" "$*"
  else
    "${guide_tmux[@]}" new-window -d -t guide -n "$name" "$*"
  fi
  "${guide_tmux[@]}" set-option -t "guide:$name" remain-on-exit on >/dev/null
}

screen() {
  "${guide_tmux[@]}" capture-pane -p -t "guide:$1"
}

# poll SECONDS COMMAND...: until COMMAND succeeds, ten tries a second; false when the time is up.
poll() {
  local limit=$1 tries
  shift
  for ((tries = 0; tries < limit * 10; tries++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# on_screen NAME TEXT: TEXT stands on NAME's screen now.
on_screen() {
  screen "$1" | grep -qF -- "$2"
}

# wait_for NAME TEXT [SECONDS]: until TEXT stands on NAME's screen.
wait_for() {
  poll "${3:-15}" on_screen "$1" "$2" && return 0
  screen "$1" >&2
  fail "waited ${3:-15} s for \"$2\" on $1's screen"
}

# keys NAME KEY...: tmux key names (Up, Down, Enter, BSpace, C-c) or text, as typed.
keys() {
  local name=$1
  shift
  "${guide_tmux[@]}" send-keys -t "guide:$name" "$@"
}

# ended NAME [SECONDS]: until NAME's command has ended; gives its exit status.
ended() {
  local name=$1 limit=${2:-15} tries
  for ((tries = 0; tries < limit * 10; tries++)); do
    if [ "$("${guide_tmux[@]}" display-message -p -t "guide:$name" '#{pane_dead}')" = 1 ]; then
      return "$("${guide_tmux[@]}" display-message -p -t "guide:$name" '#{pane_dead_status}')"
    fi
    sleep 0.1
  done
  screen "$name" >&2
  fail "waited ${limit} s for $name's command to end"
}

# answers PORT [SECONDS]: until something listens on 127.0.0.1:PORT.
listens() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
answers() {
  poll "${2:-15}" listens "$1" && return 0
  fail "nothing answers on port $1 after ${2:-15} s"
}

# has OUTPUT TEXT: TEXT stands in OUTPUT (a command's words, captured by the script).
has() {
  printf '%s\n' "$1" | grep -qF -- "$2" || { printf '%s\n' "$1" >&2; fail "no \"$2\" in that"; }
}
