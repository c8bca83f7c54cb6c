# Tries doc/bbs.md: first each command of its tries as the page shows them (the drop files
# written by printf, the door in a terminal, socat as the caller of a socket or a port), then
# each package's line as the page gives it, started as that package starts a door: the drop
# file it writes, the terminal or descriptors it gives, the folder it runs the door in. The
# packages themselves do not run here.
source "$GUIDE_LIB"
command -v socat > /dev/null || fail "socat is missing (scripts/bootstrap tests installs it)"

# A sysop's login shell (bash: the page's 5<>/dev/tcp/...) and his session's runtime folder.
export SHELL=/bin/bash
export XDG_RUNTIME_DIR=$GUIDE_SANDBOX/run
mkdir -p "$XDG_RUNTIME_DIR"

# run_in NAME COMMAND: COMMAND in a terminal of its own, which then shows its exit status as
# `echo $?` would, and stays open: where a terminal's process ends, tmux may lose the last
# bytes it wrote.
run_in() {
  terminal "$1" "$2; echo \"[exit \$?]\"; exec sleep 600"
}

# joined NAME: NAME's screen with its wrapped lines joined.
joined() {
  "${guide_tmux[@]}" capture-pane -p -J -t "guide:$1"
}

# expect_exit NAME STATUS [SECONDS]: until NAME's command has ended with STATUS.
expect_exit() {
  local got
  wait_for "$1" "[exit " "${3:-20}"
  got=$(joined "$1" | sed -n 's/^\[exit \([0-9]*\)\]$/\1/p' | tail -1)
  [ "$got" = "$2" ] || { joined "$1" >&2; fail "$1 ended with $got, not $2"; }
}

# listening PORT: until something listens on 127.0.0.1:PORT, without connecting to it (socat
# takes one connection only).
listening() {
  local hex tries
  hex=$(printf '0100007F:%04X' "$1")
  for ((tries = 0; tries < 150; tries++)); do
    awk -v at="$hex" '$2 == at && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp &&
      return 0
    sleep 0.1
  done
  fail "nothing listens on port $1"
}

# gone NAME TEXT [SECONDS]: until TEXT is no longer on NAME's screen.
off_screen() {
  ! on_screen "$1" "$2"
}
gone() {
  poll "${3:-15}" off_screen "$1" "$2" && return 0
  screen "$1" >&2
  fail "\"$2\" stays on $1's screen"
}

frame='■["'

# add_line NAME TEXT: the menu's first item, the line typed, then the third item.
add_line() {
  wait_for "$1" leave 30
  keys "$1" Enter
  wait_for "$1" "$frame"
  keys "$1" -l "$2"
  keys "$1" Enter
  gone "$1" "$frame"
  wait_for "$1" "$2"
  keys "$1" Down Down Enter
}

leave() {
  wait_for "$1" leave 30
  keys "$1" Down Down Enter
}

# ----------------------------------------------------------------------------------------------
# Before you start
# not run here: sudo mkdir -p /srv/zvkline (root's; the package lines below use a folder of
#   the sandbox for /srv/zvkline, made below with mkdir -p)
# not run here: sudo chown bbs: /srv/zvkline (there is no BBS user here)

# Try each command on this machine
mkdir -p ~/bbs/node1 ~/bbs/node2 ~/bbs/node3
log=~/bbs/door.log

# Standard I/O
run_in stdio "build/doorhost stdio -N 1 --user Tester --log ~/bbs/door.log"
leave stdio
expect_exit stdio 0
lines=$(cat ~/bbs/door.log)
has "$lines" "node 1 user Tester peer stdio came in (stdio)"
has "$lines" "node 1 user Tester peer stdio: terminal (no type) 80x25, UTF-8 by the terminal's answer to the test"
has "$lines" "node 1 user Tester peer stdio left after"
has "$lines" "s: left the door"

# A local caller in DOOR32.SYS; who lists it with the drop file's node and alias.
printf '0\r\n0\r\n0\r\nMy BBS\r\n1\r\nA Caller\r\ncaller\r\n10\r\n30\r\n1\r\n1\r\n' > ~/bbs/node1/DOOR32.SYS
run_in door32 "build/doorhost door32 ~/bbs/node1 --log ~/bbs/door.log"
wait_for door32 leave 30
online=$(build/doorhost who)
has "$online" "node  peer                     since               door       user             terminal"
printf '%s\n' "$online" | grep -qE '^1 +local +[0-9-]+ [0-9:]+ ZVK!LINE +caller +\? 80x25$' ||
  fail "who does not list node 1 with the caller: $online"
keys door32 Down Down Enter
expect_exit door32 0
# No minutes left on line 9: the notice and exit code 5 at once (the row is
# tests/doorhost's notice_row_test's).
mkdir -p ~/bbs/node-time-up
sed 's/^30\r$/0\r/' ~/bbs/node1/DOOR32.SYS > ~/bbs/node-time-up/DOOR32.SYS
run_in time-up "build/doorhost door32 ~/bbs/node-time-up --log ~/bbs/door.log"
expect_exit time-up 5
has "$(screen time-up)" " Your time is up: the door closes."
has "$(grep "node 1 user caller peer local left after" "$log" | tail -1)" "s: time up"

# DORINFO2.DEF: the node from the name, the caller's name on the wall.
printf 'My BBS\r\nThe\r\nSysop\r\nCOM0\r\n38400 BAUD,N,8,1\r\n0\r\nJANE\r\nCALLER\r\nTown\r\n1\r\n10\r\n30\r\n-1\r\n' > ~/bbs/node2/DORINFO2.DEF
run_in dorinfo "build/doorhost dropfile ~/bbs/node2 --log ~/bbs/door.log"
add_line dorinfo "Hello from node 2"
expect_exit dorinfo 0
listing=$(build/doorhost wall list)
has "$listing" "10  Hello from node 2    (JANE CALLER)"
has "$(cat "$log")" "node 2 user JANE CALLER peer local came in (stdio)"

# A DORINFOn.DEF whose line 10 says no graphics: noted in the log, and the door shows ANSI.
mkdir -p ~/bbs/node-ascii
sed '10s/^1\r$/0\r/' ~/bbs/node2/DORINFO2.DEF > ~/bbs/node-ascii/DORINFO5.DEF
run_in ascii "build/doorhost dropfile ~/bbs/node-ascii --log ~/bbs/door.log"
leave ascii
expect_exit ascii 0
has "$(cat "$log")" "node 5 user JANE CALLER peer local: the DORINFO1.DEF says the caller has no ANSI; the door shows ANSI all the same"

# The caller's socket: socat is the caller, bash hands the connection over as descriptor 5.
terminal socket-caller "socat -,raw,echo=0 TCP-LISTEN:2325,bind=127.0.0.1"
listening 2325
printf '2\r\n5\r\n38400\r\nMy BBS\r\n1\r\nA Caller\r\ncaller\r\n10\r\n30\r\n1\r\n3\r\n' > ~/bbs/node3/DOOR32.SYS
run_in socket-bbs "build/doorhost door32 ~/bbs/node3 --socket raw --log ~/bbs/door.log 5<>/dev/tcp/127.0.0.1/2325"
add_line socket-caller "Handed over on socket 5"
expect_exit socket-bbs 0
screen socket-bbs | grep -qF leave && fail "the door showed in the BBS's terminal, not the caller's"
lines=$(cat "$log")
has "$lines" "node 3 user caller peer 127.0.0.1:2325 came in (raw-handed)"
has "$lines" "node 3 user caller peer 127.0.0.1:2325: terminal (no type) of unknown size, UTF-8 by the terminal's answer to the test"
has "$(build/doorhost wall list)" "10  Handed over on socket 5    (caller)"

# The loopback port of connect, with socat behind it as the caller.
terminal port-caller "socat -,raw,echo=0 TCP-LISTEN:2326,bind=127.0.0.1"
listening 2326
run_in port-door "build/doorhost connect localhost:2326 -N 4 --user Tester --log ~/bbs/door.log"
leave port-caller
expect_exit port-door 0
has "$(cat "$log")" "node 4 user Tester peer localhost:2326 came in (raw)"

# How visits end, as the log tells it: idle, a caller gone during the visit, one gone before.
run_in idle "build/doorhost stdio -N 6 --idle-timeout 2 --log ~/bbs/door.log"
expect_exit idle 4 30
has "$(joined idle)" "No key for 2 seconds: the door closes."
has "$(grep 'node 6 peer stdio left after' "$log")" "s: idle time-out"
status=0
build/doorhost stdio -N 6 --log ~/bbs/door.log < /dev/null > /dev/null || status=$?
[ "$status" = 3 ] || fail "a caller gone before the door started gives $status, not 3"
has "$(cat "$log")" "node 6 peer stdio hung up before the door started (stdio)"
terminal gone-caller "socat -,raw,echo=0 TCP-LISTEN:2327,bind=127.0.0.1"
listening 2327
run_in gone-door "build/doorhost connect localhost:2327 -N 7 --log ~/bbs/door.log"
wait_for gone-caller leave 30
"${guide_tmux[@]}" kill-window -t guide:gone-caller
expect_exit gone-door 3
has "$(grep 'node 7 peer localhost:2327 left after' "$log")" "s: hung up"

# A socket the door did not inherit: the caller's line, 2 s, exit 1, the reason in the log only.
printf '2\r\n7\r\n38400\r\nMy BBS\r\n1\r\nA Caller\r\ncaller\r\n10\r\n30\r\n1\r\n3\r\n' > ~/bbs/node3/DOOR32.SYS
started=$(date +%s%N)
run_in refused "build/doorhost door32 ~/bbs/node3 --log ~/bbs/door.log"
expect_exit refused 1
has "$(joined refused)" "The door cannot start: the BBS handed over no connection the door can use. Tell the sysop."
took_ms=$((($(date +%s%N) - started) / 1000000))
[ "$took_ms" -ge 2000 ] || fail "the door ended $took_ms ms after its line, not 2 s"
screen refused | grep -qF "doorhost:" && fail "the sysop's reason reached the caller's screen"
has "$(cat "$log")" "node 3 user caller peer local: the door cannot start: DOOR32.SYS line 2 gives socket 7, which is not a socket this process inherited: the BBS keeps the caller's connection itself. Run \`doorhost stdio\` where the BBS puts the caller on standard I/O (ENiGMA io: stdio), or \`doorhost connect localhost:PORT\` with the port the BBS opens for the door (ENiGMA io: socket, {srvPort})"

# ----------------------------------------------------------------------------------------------
# The set-up of each package: each line of the page, as the page gives it, run as the package
# runs it, with build/doorhost for /usr/local/bin/doorhost and a folder of the sandbox for
# /srv/zvkline. The packages' own menus and configuration programs are not run here.
# not run here: the SCFG, Mystic menu editor, menu.hjson, //CHEDIT and Maximus TOML entries
#   (no BBS package is installed here; tests/doorhost/bbs_packages_test.cpp replays each, as
#   the page names at each package)
page=doc/bbs.md
srv=$GUIDE_SANDBOX/srv/zvkline
bbs=$GUIDE_SANDBOX/bbs
program=$PWD/build/doorhost
# lines_of PATTERN EDIT: the page's lines that match PATTERN, each edited by sed's EDIT.
lines_of() {
  grep -e "$1" "$page" | sed "$2"
}
installed() {
  sed -e "s|/usr/local/bin/doorhost|$program|g" -e "s|/srv/zvkline|$srv|g" <<< "$1"
}
# The door with the caller's socket as descriptor 5 (a connection to socat, the caller on PORT),
# standard I/O on /dev/null, in FOLDER, the command line run by /bin/sh as the package runs it.
with_socket() {
  local folder=$1 port=$2 line=$3
  mkdir -p "$folder"
  (cd "$folder" && exec sh -c "exec $line" < /dev/null > /dev/null 2>> "$bbs/stderr.log" \
    5<> "/dev/tcp/127.0.0.1/$port") &
}
# The door in a pseudo-terminal of 80x25 (a tmux terminal), in FOLDER, with the environment
# the package gives it.
in_terminal() {
  local name=$1 folder=$2 line=$3
  shift 3
  mkdir -p "$folder"
  run_in "$name" "cd '$folder' && env $* sh -c 'exec $line'"
}
caller_on() {
  terminal "$1" "socat -,raw,echo=0 TCP-LISTEN:$2,bind=127.0.0.1"
  listening "$2"
}
# The DOOR.SYS (52 lines) with line end END: COM port, node, name, minutes, graphics, alias.
door_sys() {
  local n line
  for ((n = 1; n <= 52; n++)); do
    case $n in
      1) line=$1 ;; 4) line=$2 ;; 10) line=$3 ;; 19) line=$4 ;; 20) line=GR ;; 36) line=$5 ;;
      *) line= ;;
    esac
    printf "%s$6" "$line"
  done
}
# The log's folder must be there before a visit opens the log: sudo mkdir -p /srv/zvkline.
status=0
said=$("$program" stdio --data-dir "$srv" --log "$srv/door.log" < /dev/null 2>&1) || status=$?
[ "$status" = 1 ] || fail "a log in a missing folder gives exit status $status, not 1"
has "$said" "The door cannot start: --log $srv/door.log: cannot open the log file for appending"
mkdir -p "$bbs" "$srv"
declare -A bbs_job

# Synchronet: the two Command Lines of the SCFG table; %n the node directory, %# the node.
synchronet=$(lines_of '^| Command Line' '')
sync_socket=$(cut -d'`' -f2 <<< "$synchronet")
sync_standard=$(cut -d'`' -f4 <<< "$synchronet")
[ "$sync_socket" = "/usr/local/bin/doorhost door32 %n -N %# --socket raw --data-dir /srv/zvkline --log /srv/zvkline/door.log" ] ||
  fail "the page's Synchronet socket line is not the one tried: $sync_socket"
node=$bbs/sbbs/node7/
mkdir -p "$node"
printf '2\n5\n57600\nSynchronet BBS for Linux Version 3.21a\n12\nDigital Man\ndigitalman\n90\n45\n1\n7\n' > "$node/DOOR32.SYS"
line=$(installed "$sync_socket")
line=${line//%n/$node}
caller_on sync-socket 2331
TERM=pc3 with_socket "$bbs/sbbs/xtrn/zvkline" 2331 "${line//%#/7}"
bbs_job[sync-socket]=$!
node=$bbs/sbbs/node8/
mkdir -p "$node"
door_sys COM0: 8 "Deuce Caller" 45 deuce '\n' > "$node/DOOR.SYS"
line=$(installed "$sync_standard")
line=${line//%n/$node}
in_terminal sync-standard "$bbs/sbbs/xtrn/zvkline" "${line//%#/8}" TERM=pc3

# Mystic: D3 with %P the node's temp folder and %N the node; then the stdio line in its place.
mapfile -t mystic < <(lines_of '^Data:' 's/^Data: *//')
mkdir -p "$bbs/mystic/temp9"
printf '2\r\n5\r\n38400\r\nMystic BBS 1.12 A48\r\n2\r\nA Caller\r\ng00r00\r\n100\r\n60\r\n1\r\n9\r\n' > "$bbs/mystic/temp9/door32.sys"
line=$(installed "${mystic[0]}")
line=${line//%P/$bbs/mystic/temp9/}
caller_on mystic-d3 2332
with_socket "$bbs/mystic" 2332 "${line//%N/9}"
bbs_job[mystic-d3]=$!
line=$(installed "${mystic[1]}")
in_terminal mystic-stdio "$bbs/mystic" "${line//%N/10}"

# ENiGMA½: cmd with the args of the first two blocks, {node} and {userName} filled.
enigma_args() {
  awk '/args: \[/ { inside = 1 } inside { printf "%s ", $0 } inside && /\]/ { print ""; inside = 0 }' "$page" |
    sed -n "${1}p" | grep -o '"[^"]*"' | tr -d '"' | tr '\n' ' '
}
enigma_stdio=$(enigma_args 1)
enigma_socket=$(enigma_args 2)
has "$enigma_stdio" "stdio -N {node} --user {userName} --data-dir /srv/zvkline --log /srv/zvkline/door.log"
line=$(installed "/usr/local/bin/doorhost $enigma_stdio")
line=${line//\{node\}/11}
in_terminal enigma-stdio "$bbs/enigma/doors" "${line//\{userName\}/nuskooler}" TERM=xterm LC_ALL=C.UTF-8
caller_on enigma-socket 2333
line=$(installed "/usr/local/bin/doorhost $enigma_socket")
line=${line//\{srvPort\}/2333}
line=${line//\{node\}/12}
in_terminal enigma-socket-door "$bbs/enigma/doors" "${line//\{userName\}/fenestra}" TERM=xterm LC_ALL=C.UTF-8
# bivrost!'s target with the DOOR32.SYS it writes: its own socket's number on line 2, which is
# closed in the door.
bivrost_target=$(enigma_args 3 | awk -F'  *' '{ sub(/^.*--out [^ ]+ /, ""); print }')
has "$bivrost_target" "/usr/local/bin/doorhost door32 {dropFileDir} --socket raw"
drop=$bbs/enigma/drop/node13/
mkdir -p "$drop"
printf '2\r\n9\r\n115200\r\nENiGMA BBS\r\n3\r\nNu Skooler\r\nnuskooler\r\n30\r\n546\r\n1\r\n13\r\n' > "$drop/DOOR32.SYS"
line=$(installed "$bivrost_target")
in_terminal bivrost "$bbs/enigma/utils" "${line//\{dropFileDir\}/$drop}"

# Talisman: the page's script, made executable, run with the node as its argument and the
# caller's socket open.
talisman=$bbs/talisman
mkdir -p "$talisman/temp/14" "$talisman/doors"
awk '/^```shell$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$page" |
  sed -e "s|/usr/local/bin/doorhost|$program|g" -e "s|/srv/zvkline|$srv|g" \
    -e "s|/path/to/talisman|$talisman|g" > "$talisman/doors/zvkline.sh"
grep -q '^exec .* door32 .*/temp/\$1/door32.sys -N \$1 ' "$talisman/doors/zvkline.sh" ||
  fail "the page's Talisman script is not the one tried: $(cat "$talisman/doors/zvkline.sh")"
chmod +x "$talisman/doors/zvkline.sh"
printf '2\r\n5\r\n38400\r\nTalisman v0.42\r\n2\r\nA Caller\r\napam\r\n100\r\n60\r\n1\r\n14\r\n' > "$talisman/temp/14/door32.sys"
caller_on talisman 2334
with_socket "$talisman" 2334 "$talisman/doors/zvkline.sh 14"
bbs_job[talisman]=$!

# WWIV: the three chains' filenames; %R temp/door.sys, %E temp/door32.sys, %N the instance,
# %Z the port.
mapfile -t wwiv < <(lines_of '"filename": ' 's/^.*"filename": "//; s/",.*$//')
mkdir -p "$bbs/wwiv/temp15" "$bbs/wwiv/temp17"
door_sys COM1 15 "Jane Wwiv" 254 jwwiv '\r\n' > "$bbs/wwiv/temp15/door.sys"
line=$(installed "${wwiv[0]}")
line=${line//%R/$bbs/wwiv/temp15/door.sys}
in_terminal wwiv-stdio "$bbs/wwiv" "${line//%N/15}" TERM=xterm LC_ALL=C.UTF-8
caller_on wwiv-sock-port 2335
line=$(installed "${wwiv[1]}")
line=${line//%Z/2335}
(cd "$bbs/wwiv" && exec bash -c "exec ${line//%N/16}" < /dev/null > /dev/null 2>> "$bbs/stderr.log") &
bbs_job[wwiv-sock-port]=$!
printf '0\n5\n38400\nWWIV 5.9.0\n1\nJoe Wwiv\nJOEW\n255\n15240\n1\n17\n' > "$bbs/wwiv/temp17/door32.sys"
line=$(installed "${wwiv[2]}")
line=${line//%E/$bbs/wwiv/temp17/door32.sys}
caller_on wwiv-none 2336
with_socket "$bbs/wwiv" 2336 "${line//%N/17}"
bbs_job[wwiv-none]=$!

# Maximus: the two arguments; %n the node's temp folder (node%02x).
mapfile -t maximus < <(lines_of '^arguments = ' 's/^arguments = "//; s/"$//')
mkdir -p "$bbs/max/node12"
printf '2\r\n5\r\n38400\r\nMaximusNG BBS\r\n1\r\nMax Caller\r\nmaxc\r\n30\r\n45\r\nANSI\r\n18\r\n' > "$bbs/max/node12/door32.sys"
line=$(installed "${maximus[0]}")
caller_on maximus-door32 2337
with_socket "$bbs/max" 2337 "${line//%n/$bbs/max/node12}"
bbs_job[maximus-door32]=$!
line=$(installed "${maximus[1]}")
in_terminal maximus-stdio "$bbs/max" "$line"

# Every caller adds a line that names his package and leaves.
for caller in sync-socket sync-standard mystic-d3 mystic-stdio enigma-stdio enigma-socket \
  talisman wwiv-stdio wwiv-sock-port wwiv-none maximus-door32 maximus-stdio; do
  add_line "$caller" "from $caller"
done
for caller in sync-standard mystic-stdio enigma-stdio enigma-socket-door wwiv-stdio maximus-stdio; do
  expect_exit "$caller" 0 30
done
for job in "${!bbs_job[@]}"; do
  wait "${bbs_job[$job]}" || fail "$job's door ended with $?: $(cat "$bbs/stderr.log")"
done
expect_exit bivrost 1
has "$(joined bivrost)" "The door cannot start: the BBS handed over no connection the door can use. Tell the sysop."

# The record has each line with the caller's alias; the log says how each came.
history=$(build/doorhost wall history 40 --data-dir "$srv")
recorded() {
  printf '%s\n' "$history" | grep -B1 -xF "        from $1" | head -1 | grep -qF -- "$2" ||
    fail "the record lacks \"from $1\" by $2: $history"
}
recorded sync-socket digitalman
recorded sync-standard deuce
recorded mystic-d3 g00r00
recorded mystic-stdio "local, node 10, stdio"
recorded enigma-stdio nuskooler
recorded enigma-socket fenestra
recorded talisman apam
recorded wwiv-stdio jwwiv
recorded wwiv-sock-port "local, node 16, localhost:2335"
recorded wwiv-none JOEW
recorded maximus-door32 maxc
recorded maximus-stdio stdio
lines=$(cat "$srv/door.log")
has "$lines" "node 7 user digitalman peer"
has "$lines" "came in (raw-handed)"
has "$lines" "node 9 user g00r00 peer"
has "$lines" "node 14 user apam peer"
has "$lines" "node 17 user JOEW peer 127.0.0.1:2336: DOOR32.SYS gives comm type 0 with a socket on line 2, as WWIV writes it: the visit runs on socket 5"
has "$lines" "node 18 user maxc peer"
[ "$(grep -c 'came in (telnet-handed)' <<< "$lines")" = 4 ] ||
  fail "Mystic, Talisman, WWIV's none and Maximus are not all telnet-handed: $lines"
has "$lines" "node 16 peer localhost:2335 came in (raw)"
has "$lines" "node 13 user nuskooler peer local: the door cannot start: DOOR32.SYS line 2 gives socket 9, which is not a socket this process inherited"
