# doc/interbbs.md as a sysop follows it: two boards made from nothing with Debian's binkd and
# crashmail, each from the page's own configuration blocks (the block after each
# `<!-- board X: FILE -->` comment is written to FILE), binkd and doorhost run for real on
# loopback with bounded lifetimes, and a caller's line on board A is checked on board B's wall
# with its author and source, and one of B's on A's, once through crashmail's scan and once as
# doorhost's own packet.
#
# Both boards live in this one sandbox, each below a folder of its own that stands for its
# machine's /; the page's paths and commands are mapped, and nothing else changes:
#   /var/spool/ftn, /var/log/binkd, /var/lib/zvkline, /etc/...  ->  boards/X/var/..., boards/X/etc/...
#   /usr/bin/doorhost and `doorhost`  ->  the build tree's build/doorhost
#   a.example.org:24554 -> 127.0.0.1:24554, b.example.org:24554 -> 127.0.0.1:24555, and B's own
#   `listen 0.0.0.0:24554` -> 127.0.0.1:24555 (both boards share the sandbox's loopback)
#   `sudo -u ftn` and `sudo` are taken off: the sandbox has one user, who owns every file.
source "$GUIDE_LIB"
page=doc/interbbs.md
checkout=$PWD
boards=$GUIDE_SANDBOX/boards
life=150 # the most any binkd or server of this script lives, whatever becomes of it
PATH=$checkout/build:/usr/sbin:$PATH

# not run here: sudo apt-get install binkd crashmail (the packages are on this machine from
# scripts/packages/ftn.txt; the script needs them and says so)
command -v binkd >/dev/null && command -v crashmail >/dev/null ||
  fail "binkd and crashmail are not installed (scripts/packages/ftn.txt)"

# The page's text as it stands on board X ("a" or "b").
mapped() {
  local root=$boards/$1 port=24554
  [ "$1" = b ] && port=24555
  sed -e 's#sudo -u ftn ##g; s#sudo ##g' \
      -e "s#\(^\|[[:space:]\"=]\)/var/spool/ftn#\1$root/var/spool/ftn#g" \
      -e "s#\(^\|[[:space:]\"=]\)/var/log/binkd#\1$root/var/log/binkd#g" \
      -e "s#\(^\|[[:space:]\"=]\)/var/lib/zvkline#\1$root/var/lib/zvkline#g" \
      -e "s#\(^\|[[:space:]\"=]\)/etc/#\1$root/etc/#g" \
      -e "s#/usr/bin/doorhost#$checkout/build/doorhost#g" \
      -e 's#a\.example\.org:24554#127.0.0.1:24554#g; s#b\.example\.org:24554#127.0.0.1:24555#g' \
      -e "s#^listen 0\.0\.0\.0:24554\$#listen 127.0.0.1:$port#"
}

# on X 'COMMAND': runs a command of the page on board X; its output on standard output.
on() {
  bash -c "$(mapped "$1" <<<"$2")" 2>&1
}

# The block of the page that follows the line <!-- MARKER -->.
block() {
  awk -v marker="<!-- $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$page"
}

# put X MARKER FILE: writes the page's block MARKER to FILE on board X, as the sysop does in
# his editor.
put() {
  local file
  file=$(mapped "$1" <<<"$3")
  [ -n "$(block "$2: $3")" ] || fail "$page has no block <!-- $2: $3 -->"
  block "$2: $3" | mapped "$1" >"$file"
}

# shell_line COMMAND: COMMAND as typed at a shell prompt, which says how it ended when it has
# and then stays (tmux may not learn the exit status of a command that closed its terminal).
shell_line() {
  printf '%s; echo "ended with status $?"; sleep %d' "$1" "$life"
}

# finished NAME SECONDS: until NAME's command has ended, with status 0 (the line may have
# scrolled up off the screen).
finished() {
  local tries
  for ((tries = 0; tries < $2 * 10; tries++)); do
    "${guide_tmux[@]}" capture-pane -p -S - -t "guide:$1" | grep -q "ended with status " && break
    sleep 0.1
  done
  has "$("${guide_tmux[@]}" capture-pane -p -S - -t "guide:$1")" "ended with status 0"
}

# until_true SECONDS WHAT COMMAND...: until COMMAND succeeds, at most SECONDS.
until_true() {
  local limit=$1 what=$2 tries
  shift 2
  for ((tries = 0; tries < limit * 5; tries++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  fail "waited $limit s for $what"
}

# What Debian's packages make on each machine: binkd's spool, inbound, outbound and log folder,
# and /var/lib for doorhost's wall.
for board in a b; do
  mkdir -p "$boards/$board/var/spool/ftn/inb" "$boards/$board/var/spool/ftn/outb" \
           "$boards/$board/var/log/binkd" "$boards/$board/var/lib" "$boards/$board/etc/binkd"
done

# 1. The folders, on both boards, and B's *.MSG folder.
for board in a b; do
  on $board 'sudo -u ftn mkdir -p /var/spool/ftn/inb-insecure /var/spool/ftn/inb-temp /var/spool/ftn/tmp /var/spool/ftn/pkt /var/spool/ftn/bad /var/spool/ftn/msgbase'
  on $board 'sudo mkdir -p /etc/zvkline'
done
on b 'sudo -u ftn mkdir -p /var/spool/ftn/msgbase/fsx_dat'

# 2. and 3. Each board's three files, as the page gives them.
for board in a b; do
  for file in /var/spool/ftn/crashmail.prefs /etc/binkd/binkd.cfg /etc/zvkline/interbbs.ini; do
    put $board "board $board" $file
  done
done

# 4. binkd on each board, and the checks.
# The service steps cannot run here (no systemd in the sandbox, one user who owns every file);
# no test here tries them. They were tried by hand, once, in a Debian 12 container booted with
# systemd-nspawn with the package, binkd and crashmail, as either board against the other on
# this machine.
# not run here: sudo adduser ftn zvkline (the sandbox's one user owns the spool and the wall;
# the group's sharing of the wall by a BBS's user is tried by setup.ServiceUnderSystemd)
# not run here: sudo install -d -o ftn -g ftn -m 2770 /var/lib/zvkline (the sandbox's one user
# owns every folder; doorhost makes the wall's folder below, whose parent that user may write)
# not run here: sudo systemctl edit binkd (the binkd below may write every folder of its board,
# and B's exec line runs the merge for real)
# not run here: sudo systemctl restart binkd (the script runs the command line of Debian's
# binkd.service, /usr/sbin/binkd /etc/binkd/binkd.cfg -q -C, itself, under timeout)
for board in a b; do
  on $board "timeout $life /usr/sbin/binkd /etc/binkd/binkd.cfg -q -C" >"$boards/$board/binkd.out" &
done
answers 24554
answers 24555
has "$(cat "$boards/a/var/log/binkd/binkd.log")" "servmgr listen on 127.0.0.1:24554"
has "$(cat "$boards/b/var/log/binkd/binkd.log")" "servmgr listen on 127.0.0.1:24555"
for board in a b; do
  checked=$(on $board 'sudo doorhost check --interbbs /etc/zvkline/interbbs.ini --data-dir /var/lib/zvkline')
  has "$checked" "all good"
  has "$checked" "InterBBS link $boards/$board/etc/zvkline/interbbs.ini"
done

# doorhost's telnet server on A.
# not run here: sudo systemctl edit zvkline (the package's service as ftn, see above)
# not run here: sudo systemctl restart zvkline (the script runs the server by hand instead, as
# the page shows it next: the service's command with the link)
terminal a-server "$(mapped a <<<"timeout $life sudo -u ftn doorhost telnet --interbbs /etc/zvkline/interbbs.ini --data-dir /var/lib/zvkline")"
wait_for a-server "listening on 127.0.0.1:2323 for telnet callers" 15

# 5. A caller on A stores a line; it comes onto B's wall by A's author, from Board A.
terminal a-caller 'telnet localhost 2323'
wait_for a-caller "leave" 30
keys a-caller Enter
sleep 1
keys a-caller "hello from board A" Enter
wait_for a-caller "hello from board A" 15
wait_for a-caller "leave" 15
stored=$SECONDS
keys a-caller Down Down Enter
wait_for a-caller "Connection closed" 30
wall_has() { # board text: the board's wall list shows text
  on "$1" 'sudo doorhost wall list --data-dir /var/lib/zvkline' | grep -qF -- "$2"
}
until_true 60 "A's line on B's wall" wall_has b "hello from board A    (Guest, Board A)"
echo "a line from A's caller on B's wall after $((SECONDS - stored)) s"
on_b=$(on b 'sudo doorhost wall list --data-dir /var/lib/zvkline')
has "$on_b" "10  hello from board A    (Guest, Board A)"
has "$(cat "$boards/a/var/log/binkd/binkd.log")" "call to 99:1/2@zvknet"
has "$(cat "$boards/b/var/log/binkd/binkd.log")" "rcvd: "
has "$(cat "$boards/b/binkd.out")" "merged 1 line from 1 new post of"

# B's caller stores one; it goes out through crashmail's scan and comes onto A's wall.
visit_b() { # the line a caller of B stores through the page's door command
  local name=b-caller-$RANDOM
  terminal "$name" "$(shell_line "$(mapped b <<<'sudo -u ftn doorhost local --interbbs /etc/zvkline/interbbs.ini --data-dir /var/lib/zvkline --user Bob')")"
  wait_for "$name" "leave" 30
  keys "$name" Enter
  sleep 1
  keys "$name" "$1" Enter
  wait_for "$name" "$1" 15
  wait_for "$name" "leave" 15
  stored=$SECONDS
  keys "$name" Down Down Enter
  finished "$name" 30
}
visit_b "and back from board B"
until_true 60 "B's line on A's wall" wall_has a "and back from board B    (Bob, Board B)"
echo "a line from B's caller on A's wall after $((SECONDS - stored)) s (crashmail's scan)"
on_a=$(on a 'sudo doorhost wall list --data-dir /var/lib/zvkline')
has "$on_a" " 9  hello from board A    (Guest, Board A)"
has "$on_a" "10  and back from board B    (Bob, Board B)"
history=$(on a 'sudo doorhost wall history --data-dir /var/lib/zvkline')
has "$history" "local, node 1, 127.0.0.1:"
has "$history" "Guest @ Board A  MSGID 99:1/1 "
has "$history" "remote from 99:1/2  Bob @ Board B  MSGID 99:1/2 "
sent=$(on b 'sudo doorhost interbbs send --interbbs /etc/zvkline/interbbs.ini')
has "$sent" "sent 0 posts, 0 waiting"
has "$(screen a-server)" "InterBBS: merged 1 line from 1 new post ("

# Board B with packets: the next line leaves as doorhost's own packet, and the next caller on
# A sees both of B's lines.
put b "board b, packets" /etc/zvkline/interbbs.ini
visit_b "packed by board B"
until_true 60 "B's packed line on A's wall" wall_has a "packed by board B    (Bob, Board B)"
echo "a line from B's caller on A's wall after $((SECONDS - stored)) s (doorhost's packet)"
has "$(cat "$boards/b/var/log/binkd/binkd.log")" "outb/00010001.out"
terminal a-next 'telnet localhost 2323'
wait_for a-next "packed by board B" 30
wait_for a-next "and back from board B" 5
keys a-next Down Down Enter
wait_for a-next "Connection closed" 30

# Every toss on both boards took each post once: no bad message, no dupe.
for board in a b; do
  log=$(cat "$boards/$board/var/spool/ftn/crashmail.log")
  has "$log" "Imported messages:"
  if grep -E "(Bad|Duplicate) messages: *[1-9]" <<<"$log"; then
    fail "board $board tossed a bad or duplicate message"
  fi
done
echo "both boards: a line each way, and B's way by packets"
