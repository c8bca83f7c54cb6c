# doc/installing.md tried as a sysop reads it: the two commands' door on a terminal and the
# bootstrap; the Debian package's service as its unit and options file give it (its command line
# run here with the files the package puts in place, on port 23 of the sandbox's own network); the
# staged `make install`, its files, its unit's command line and rating, and the settings the
# installed doorhost takes. Run by guide_check.sh in the sandbox.
source "$GUIDE_LIB"
source "$(dirname "$0")/page_tools.sh"
here=$PWD
work=$GUIDE_SANDBOX/installing
mkdir -p "$work"

# ---- From a clone: the two commands
# not run here: make test (it builds everything and runs every test, this script among them)
# not run here: make run WEB=off (it would set this suite's build tree up again without the web pages)
# (setup.DoorOnlyTree.NeedsOnlyTheRunPackagesAndRefusesWeb sets up a tree as `make run WEB=off`
# does, builds it, and checks that its doorhost says so and refuses --web.)
# Every package is present on a machine where the suite was built: bootstrap says nothing.
said=$(scripts/bootstrap 2>&1)
[ -z "$said" ] || fail "scripts/bootstrap said: $said"
terminal door "make run"
wait_for door leave 60
wait_for door "add a line"
keys door Down Down Enter
for ((tries = 0; tries < 150; tries++)); do
  [ "$("${guide_tmux[@]}" display-message -p -t guide:door '#{pane_dead}')" = 1 ] && break
  sleep 0.1
done
ran=$(joined door)
has "$ran" "build/doorhost local"
printf '%s\n' "$ran" | grep -q "make: \*\*\*" && fail "make run failed: $ran"
printf '%s\n' "$ran" | grep -qF "bootstrap: installing" && fail "bootstrap installed something: $ran"
[ -f "$HOME/.local/share/zvkline/ZVK!LINE.DAT" ] || fail "the visit left no wall in ~/.local/share/zvkline"
[ -x build/doorhost ] && [ -f 'build/ZVK!LINE.PEX' ] || fail "build/ holds no doorhost or door"

# ---- The Debian package
# not run here: make deb (root's apt for the package tools, and a whole build of its own)
# not run here: sudo apt install ./build/deb/zvkline-door_*.deb (root on this machine's own system)
# not run here: sudo apt install ./build/deb/zvkline-relinfo_*.deb (root on this machine's own system)
# setup.ServiceUnderSystemd.TheInstalledBoardServesCallersAndKeepsItsWallAndRecord builds the
# packages with scripts/deb, installs zvkline-door with apt into a Debian 12 tree booted with
# systemd-nspawn, and checks there: the service active and enabled, /var/lib/zvkline
# zvkline:zvkline 2770, systemd-analyze security at most 2.0, telnet callers on port 23, root's
# wall add as the service's user, the web through WEB= in service.conf after a restart, the
# journal's lines, a BBS's user in the group zvkline on the same wall, the reload, the one right
# of the server alone, the stop's notice within 15 s, the wall after a restart, remove and purge.
# Here: what debian/ ships against the page, and the unit's command line run as it runs there.
version=$(sed -n '1s/^zvkline (\([^)]*\)).*/\1/p' debian/changelog)
page=$(cat doc/installing.md)
has "$page" "zvkline-door_${version}_amd64.deb"
has "$page" "zvkline-relinfo_${version}_amd64.deb"
has "$page" "build/deb/zvkline-$version"
grep -qx 'u zvkline - "ZVK!LINE board" /var/lib/zvkline' debian/zvkline-door.sysusers ||
  fail "the package makes no system user zvkline"
grep -qx 'd /var/lib/zvkline 2770 zvkline zvkline -' debian/zvkline-door.tmpfiles ||
  fail "the package makes no wall directory zvkline:zvkline 2770"
unit=debian/zvkline-door.zvkline.service
for line in User=zvkline Group=zvkline EnvironmentFile=/etc/zvkline/service.conf \
            CapabilityBoundingSet=CAP_NET_BIND_SERVICE AmbientCapabilities=CAP_NET_BIND_SERVICE \
            ProtectSystem=strict ProtectHome=yes PrivateTmp=yes PrivateDevices=yes \
            'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX' RuntimeDirectory=zvkline \
            LogsDirectory=zvkline LogsDirectoryMode=2750 TimeoutStopSec=15 KillMode=mixed \
            UMask=0007 "ExecReload=/bin/sh -c 'kill -HUP \$MAINPID'"; do
  grep -qxF -- "$line" "$unit" || fail "the package's unit lacks $line"
done
grep -q 'rm -rf /var/lib/zvkline /var/log/zvkline' debian/zvkline-door.postrm ||
  fail "purge does not remove the wall and the log"
cp "$unit" "$work/zvkline.service"
rated=$(systemd-analyze security --offline=yes "$work/zvkline.service" 2>&1)
has "$rated" "Overall exposure level for zvkline.service: 1.5 OK"
# not run here: systemd-analyze security zvkline (a running systemd's unit; rated above offline)

# The files the package puts in /etc/zvkline (debian/zvkline-door.install), in a root of the
# script's own, and the options file as the page shows it.
root=$work/root
mkdir -p "$root/var/lib/zvkline" "$root/run/zvkline" "$root/var/log/zvkline"
chmod 2770 "$root/var/lib/zvkline"
while read -r from to; do
  case $to in etc/*) mkdir -p "$root/$to" && cp "$from" "$root/$to/" ;; esac
done <debian/zvkline-door.install
for file in service.conf zvkline.ini interbbs.ini; do
  [ -f "$root/etc/zvkline/$file" ] || fail "the package puts no /etc/zvkline/$file"
  has "$page" "| \`/etc/zvkline/$file\` |"
done
[ "$(block doc/installing.md ini 1)" = "$(grep -v -e '^#' -e '^$' debian/service.conf)" ] ||
  fail "the page's service.conf is not the package's: $(block doc/installing.md ini 1)"
[ "$(sed -n 's/^ExecStart=//p' "$unit" | sed 's/ \$.*//')" = \
  "/usr/bin/doorhost telnet --settings /etc/zvkline/zvkline.ini --data-dir /var/lib/zvkline --run-dir /run/zvkline" ] ||
  fail "the unit's command line is not the page's"
has "$(tr -s '\n' ' ' <doc/installing.md)" "doorhost telnet --settings /etc/zvkline/zvkline.ini --data-dir /var/lib/zvkline --run-dir /run/zvkline"

# service_command CONF: the unit's ExecStart with CONF's lines in its $NAMEs (each split at its
# blanks, an empty one left out, as systemd does) and the package's paths in the script's root.
service_command() {
  local -A value=()
  local key rest word words more
  while IFS='=' read -r key rest; do
    case $key in '' | '#'*) continue ;; esac
    value[$key]=$rest
  done <"$1"
  read -ra words <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
  service=()
  for word in "${words[@]}"; do
    if [[ $word == '$'* ]]; then
      read -ra more <<<"${value[${word#\$}]-}"
      service+=("${more[@]}")
    else
      service+=("$word")
    fi
  done
  for ((i = 0; i < ${#service[@]}; i++)); do
    service[i]=${service[i]/#\/usr\/bin\/doorhost/$here/build/doorhost}
    service[i]=${service[i]/#\/etc\//$root/etc/}
    service[i]=${service[i]/#\/var\//$root/var/}
    service[i]=${service[i]/#\/run\//$root/run/}
  done
}
# start_service CONF LOG: the command line as the service runs it: in /, with the unit's umask,
# no terminal, stderr (the journal) to LOG.
start_service() {
  service_command "$1"
  (cd / && umask 0007 && exec setsid "${service[@]}" </dev/null >"$2" 2>&1) &
  service_pid=$!
}

start_service "$root/etc/zvkline/service.conf" "$work/journal"
wait_file "$work/journal" "listening on 0.0.0.0:23 for telnet callers"
wait_file "$work/journal" "32 nodes, shared by all callers"
terminal caller "telnet 127.0.0.1 23"
wait_for caller leave
keys caller Enter
wait_for caller '["'
keys caller "a caller on port 23" Enter
wait_for caller "a caller on port 23"
sleep 1
online=$(build/doorhost who --run-dir "$root/run/zvkline")
has "$online" "127.0.0.1:"
# The sysop's tools on the package's directories: setup.ServiceUnderSystemd runs them as root in
# its container; here the same tools on the script's root.
# not run here: sudo doorhost wall list --data-dir /var/lib/zvkline (the package's directory)
# not run here: sudo doorhost wall add "Welcome to the board" --data-dir /var/lib/zvkline --settings /etc/zvkline/zvkline.ini (the package's directory)
# not run here: sudo doorhost check --data-dir /var/lib/zvkline --settings /etc/zvkline/zvkline.ini (the package's directory)
# not run here: sudo doorhost who --run-dir /run/zvkline (the package's directory)
build/doorhost wall add "Welcome to the board" --data-dir "$root/var/lib/zvkline" \
  --settings "$root/etc/zvkline/zvkline.ini" >/dev/null
wall=$(build/doorhost wall list --data-dir "$root/var/lib/zvkline")
has "$wall" "a caller on port 23"
has "$wall" "Welcome to the board    (sysop)"
checked=$(build/doorhost check --data-dir "$root/var/lib/zvkline" --settings "$root/etc/zvkline/zvkline.ini")
has "$checked" "all good"
# With the unit's umask every file in the wall's directory is group-writable.
for file in 'ZVK!LINE.DAT' 'ZVK!LINE.DB'; do
  [ "$(stat -c %a "$root/var/lib/zvkline/$file")" = 660 ] ||
    fail "$file is not group-writable: $(stat -c %a "$root/var/lib/zvkline/$file")"
done
# not run here: sudo adduser bbs zvkline (a user and group of this machine; setup.ServiceUnderSystemd runs the door as a BBS's user in the group on the service's wall)

# The reload (ExecReload's SIGHUP): the settings read again, the callers online stay.
# not run here: sudoedit /etc/zvkline/zvkline.ini (the package's file; edited below in the script's root)
# not run here: sudo systemctl reload zvkline (systemd's; the unit's ExecReload, SIGHUP, below)
# not run here: journalctl -u zvkline (systemd's journal; the service's standard error below)
kill -HUP "$service_pid"
wait_file "$work/journal" "reload: the settings file is as it was"
sed -i 's/^m_3 = .*/m_3 = "    good bye    "/' "$root/etc/zvkline/zvkline.ini"
kill -HUP "$service_pid"
wait_file "$work/journal" "changed and was read again"
screen caller | grep -q leave || fail "the caller online did not stay"
# The stop: the caller online is told, and the server ends within the unit's 15 s.
kill -TERM "$service_pid"
wait_for caller "The board is going down in 10 seconds: please finish."
keys caller Up Enter
wait_for caller "Connection closed by foreign host."
for ((tries = 0; tries < 150; tries++)); do
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$service_pid" 2>/dev/null && fail "the service did not end within 15 s"
wait "$service_pid" || true

# The example of each line of the options file, at once (but INTERBBS, whose link file must be
# filled in first: the InterBBS page's).
# not run here: sudoedit /etc/zvkline/service.conf (the package's file; written below in the script's root)
# not run here: sudo systemctl restart zvkline (systemd's; setup.ServiceUnderSystemd restarts it with WEB= set; here the command line again)
examples=$work/service.conf
for key in $(grep -o '^[A-Z]*' debian/service.conf); do
  row=$(grep "^| \`$key\` |" doc/installing.md) || fail "the page's table has no row $key"
  example=$(printf '%s\n' "$row" | awk -F' [|] ' '{ print $3 }' | sed -n 's/^`\([^`]*\)`.*/\1/p')
  [ -n "$example" ] || fail "the row $key gives no example"
  [ "$key" = INTERBBS ] && example=
  printf '%s=%s\n' "$key" "$example" >>"$examples"
done
has "$(cat "$examples")" "WEB=--web 127.0.0.1:8080 --web-host bbs.example.org --trust-proxy"
start_service "$examples" "$work/journal2"
wait_file "$work/journal2" "listening on 127.0.0.1:2323 for telnet callers"
wait_file "$work/journal2" "listening on 0.0.0.0:2222 for ssh callers"
wait_file "$work/journal2" "listening on http://127.0.0.1:8080/ for websocket callers"
wait_file "$work/journal2" "16 nodes, shared by all callers"
wait_file "$root/var/log/zvkline/doorhost.log" "16 nodes, shared by all callers"
[ -f "$root/var/lib/zvkline/ssh_host_ed25519_key" ] || fail "no SSH host key in the wall's directory"
kill -TERM "$service_pid"
wait "$service_pid" || true

# ---- make install
# doorhost.DoorhostInstall.* install into stages of several prefixes, and check the refusal
# without the right to write (`run it as root: sudo make install`) and the notice of a replaced unit.
# not run here: make install (it writes below /usr/local and systemd's directory of this machine)
# not run here: make install PREFIX=/opt/zvkline (it writes below /opt and /etc/systemd/system of this machine)
stage=$HOME/stage
installed=$(make install PREFIX=/usr DESTDIR=$HOME/stage 2>&1) || fail "make install failed: $installed"
for file in usr/bin/doorhost usr/bin/relinfo 'usr/lib/zvkline/ZVK!LINE.PEX' \
            usr/share/zvkline/zvkline.ini usr/share/zvkline/interbbs.ini \
            usr/share/man/man1/doorhost.1 usr/share/man/man1/relinfo.1 \
            usr/share/doc/zvkline/README.md usr/share/doc/zvkline/zvkline.ini; do
  [ -f "$stage/$file" ] || fail "make install put no $file in place: $installed"
  has "$page" "\`${file#usr/}\`"
done
[ -f "$stage/usr/share/doc/zvkline/doc/installing.md" ] || fail "make install put no guide beside the README"
has "$page" "\`share/doc/zvkline/doc/\`"
[ -f "$stage/lib/systemd/system/zvkline-telnet.service" ] || fail "no unit in /lib/systemd/system"
has "$page" "(\`/lib/systemd/system\` on Debian 12)"
unit=$stage/lib/systemd/system/zvkline-telnet.service
start=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$start" = "/usr/bin/doorhost telnet --listen 127.0.0.1:2323 --data-dir /var/lib/zvkline --run-dir /run/zvkline" ] ||
  fail "the unit runs $start"
has "$(block doc/installing.md text 1)" "PREFIX/bin/doorhost ${start#/usr/bin/doorhost }"
grep -qx DynamicUser=yes "$unit" && grep -qx 'CapabilityBoundingSet=' "$unit" &&
  grep -qx TimeoutStopSec=15 "$unit" && grep -qx KillMode=mixed "$unit" ||
  fail "the unit is not as the page says"
rated=$(systemd-analyze security --offline=yes "$unit" 2>&1)
has "$rated" "Overall exposure level for zvkline-telnet.service: 1.2 OK"
# The unit under systemd: doorhost.DoorhostInstall.TheInstalledUnitVerifiesAndIsRatedSafe passes
# it through systemd-analyze verify; no test boots it. Here its command line, run as it runs.
# not run here: sudo systemctl daemon-reload (systemd and root of this machine)
# not run here: sudo systemctl enable --now zvkline-telnet (systemd and root of this machine)
# not run here: sudo systemctl edit --full zvkline-telnet (systemd and root of this machine)
# not run here: sudo systemctl restart zvkline-telnet (systemd and root of this machine)
# not run here: sudo cp /usr/local/share/zvkline/zvkline.ini /etc/zvkline.ini (this machine's /etc; the rule it relies on is tried below)
(cd / && exec setsid "$stage/usr/bin/doorhost" telnet --listen 127.0.0.1:2323 \
  --data-dir "$work/var-lib" --run-dir "$work/run" </dev/null >"$work/journal3" 2>&1) &
service_pid=$!
wait_file "$work/journal3" "listening on 127.0.0.1:2323 for telnet callers"
terminal caller2 "telnet 127.0.0.1 2323"
wait_for caller2 leave
keys caller2 Up Enter
wait_for caller2 "Connection closed by foreign host."
kill -TERM "$service_pid"
wait "$service_pid" || true
# The settings it takes in /: /etc/zvkline.ini where that exists, else the installed sample.
taken=$(cd / && "$stage/usr/bin/doorhost" check --data-dir "$work/var-lib")
if [ -e /etc/zvkline.ini ]; then
  has "$taken" "all good: settings etc/zvkline.ini,"
else
  has "$taken" "all good: settings $stage/usr/bin/../share/zvkline/zvkline.ini,"
fi
has "$taken" "plug-in $stage/usr/bin/../lib/zvkline/ZVK!LINE.PEX"
mkdir -p "$work/slash/etc"
cp "$stage/usr/share/zvkline/zvkline.ini" "$work/slash/etc/zvkline.ini"
taken=$(cd "$work/slash" && "$stage/usr/bin/doorhost" check --data-dir "$work/var-lib")
has "$taken" "all good: settings etc/zvkline.ini,"
