# doc/callers.md tried as a sysop reads it: telnet callers in terminals, browser callers in
# headless Chromium (directly, behind nginx with TLS, under a path, behind Caddy), SSH callers
# with OpenSSH's client, who is online, the character sets, a larger window, the limits and the
# log. Run by guide_check.sh in the sandbox (its own network, so ports 443, 2323, 8080 and 2222
# are free).
source "$GUIDE_LIB"
source "$(dirname "$0")/page_tools.sh"
here=$PWD
work=$GUIDE_SANDBOX/callers
mkdir -p "$work"

# A caller in the door: add TEXT by the menu's first item, and leave by its third.
add_line() {
  local name=$1 text=$2
  wait_for "$name" leave
  keys "$name" Enter
  wait_for "$name" '["'
  keys "$name" "$text" Enter
  # The input frame goes, and the wall comes again with the line on it.
  local tries
  for ((tries = 0; tries < 150; tries++)); do
    screen "$name" | grep -qF '["' || break
    sleep 0.1
  done
  wait_for "$name" "$text"
  wait_for "$name" leave
  sleep 0.5
}
leave() {
  local name=$1
  wait_for "$name" leave
  keys "$name" Up Enter
  wait_for "$name" "Connection closed by foreign host." 20
}

# stop NAME: Ctrl-C in a server's terminal, which ends it and its nodes at once.
stop() {
  keys "$1" C-c
  gone "$1"
}

# A browser caller in headless Chromium, driven by the browser test's puppeteer-core: opens URL,
# waits for the menu, adds LINE (none: leaves at once) and leaves; prints the page's status
# line and the terminal's rows. With FORGE set, the browser sends that X-Forwarded-For.
# browser URL LINE, or browser URL refused: the call must fail.
cat > "$work/browser.mjs" <<'EOF'
import {createRequire} from 'node:module';
const [modules, url, line] = process.argv.slice(2);
const puppeteer = createRequire(modules + '/')('puppeteer-core');
const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync', '--disable-quic',
              '--host-resolver-rules=MAP bbs.example.org 127.0.0.1',
              '--ignore-certificate-errors'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({executablePath: process.env.CHROMIUM, headless: true, args,
                                        userDataDir: process.env.TMPDIR + '/chromium'});
const rows = (page) => page.evaluate(() => {
  const b = window.zvk.term.buffer.active;
  return [...Array(25).keys()].map((y) => b.getLine(y).translateToString(true));
});
async function until(page, test, what) {
  for (const end = Date.now() + 20000; Date.now() < end;) {
    if (await page.evaluate(() => !!window.zvk) && test(await rows(page))) return;
    await new Promise((done) => setTimeout(done, 50));
  }
  throw new Error(`no ${what} on the page:\n${(await rows(page)).join('\n')}`);
}
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
try {
  const page = await browser.newPage();
  if (process.env.FORGE) await page.setExtraHTTPHeaders({'X-Forwarded-For': process.env.FORGE});
  await page.setViewport({width: 800, height: 560});
  await page.goto(url, {waitUntil: 'load'});
  if (line === 'refused') {
    await page.waitForFunction(() => window.zvk && window.zvk.socket() &&
                               window.zvk.socket().readyState === 3, {timeout: 20000});
  } else {
    await until(page, (r) => r.some((x) => x.includes('leave')), 'menu');
    if (line) {
      await page.keyboard.press('Enter');
      await until(page, (r) => r.some((x) => x.includes('["')), 'input frame');
      await page.keyboard.type(line, {delay: 5});
      await page.keyboard.press('Enter');
      await until(page, (r) => r.some((x) => x.trim() === line), 'line');
      await pause(300);
    }
    await page.keyboard.press('ArrowUp');
    await pause(300);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.zvk.socket().readyState === 3, {timeout: 20000});
  }
  console.log(await page.evaluate(() => document.getElementById('status').textContent));
  console.log((await rows(page)).join('\n'));
} finally {
  await browser.close();
}
EOF
browser() {
  CHROMIUM=$(command -v chromium) node "$work/browser.mjs" "$here/build/tests/web/browser/node_modules" "$@"
}

# ---- Telnet callers
open_terminal server "build/doorhost telnet"
wait_log server "listening on 127.0.0.1:2323 for telnet callers"
wait_log server "32 nodes, shared by all callers"
open_terminal caller1 "telnet 127.0.0.1 2323"
wait_for caller1 leave
open_terminal caller2 "telnet 127.0.0.1 2323"
wait_for caller2 leave
online=$(build/doorhost who)
has "$online" "TMUX-256COLOR 80x25"
printf '%s\n' "$online" | grep -q '^1 .*127\.0\.0\.1:' || fail "node 1 is not in: $online"
printf '%s\n' "$online" | grep -q '^2 .*127\.0\.0\.1:' || fail "node 2 is not in: $online"
# Each sees the wall as it was when he came in, with his own line added.
add_line caller2 "the second caller was here"
add_line caller1 "the first caller was here"
screen caller1 | grep -qF "the second caller was here" && fail "caller 1 saw caller 2's new line"
leave caller1
# The capital letters move the bar as the arrows do: B and P down, twice, to leave.
wait_for caller2 leave
keys caller2 B P Enter
wait_for caller2 "Connection closed by foreign host." 20
wall=$(build/doorhost wall list)
has "$wall" "the first caller was here"
has "$wall" "the second caller was here"
# A node's status file goes a moment after its caller saw the connection close.
for ((tries = 0; tries < 50; tries++)); do
  online=$(build/doorhost who)
  [ "$online" = "no nodes online" ] && break
  sleep 0.1
done
has "$online" "no nodes online"
# Ctrl-] and quit leave the telnet client at any time.
open_terminal caller3 "telnet 127.0.0.1 2323"
wait_log server "node 1 peer 127.0.0.1:"
keys caller3 C-]
wait_for caller3 "telnet>"
keys caller3 quit Enter
wait_for caller3 "Connection closed."
gone caller3
wait_log server "disconnected after"
wait_log server "left the door"
joined server | grep -q "node 1 127.0.0.1:[0-9]* disconnected after [0-9]* s: hung up" ||
  fail "the server did not log caller 3's hang-up"
stop server

open_terminal server "build/doorhost telnet --listen 0.0.0.0:2323"
wait_log server "listening on 0.0.0.0:2323 for telnet callers"
open_terminal caller1 "telnet 127.0.0.1 2323"
wait_log server "node 1 127.0.0.1:"
stop server
wait_for caller1 "Connection closed by foreign host."
# Every IPv6 address, where the loopback has one (the kernel may have IPv6 off).
if ip -6 addr show dev lo 2>/dev/null | grep -q "inet6 ::1"; then
  { build/doorhost telnet --listen '[::]:2323' --delay-scale 0 & } 2>"$work/ipv6.log"
  wait_file "$work/ipv6.log" "listening on [::]:2323 for telnet callers"
  exec 7<>/dev/tcp/::1/2323
  wait_file "$work/ipv6.log" "node 1 [::1]:"
  exec 7<&-
  kill -TERM $!
  wait $! || true
fi

# ---- Browser callers
open_terminal server "build/doorhost telnet --web 8080"
wait_log server "listening on http://127.0.0.1:8080/ for websocket callers"
seen=$(browser http://127.0.0.1:8080/ "a browser caller was here")
has "$seen" "the call has ended"
wait_log server "left the door"
joined server | grep -q "node 1 web 127.0.0.1:[0-9]* connected" || fail "no browser caller's line"
wait_log server "terminal ANSI 80x25, code page 437 by the terminal's answer to the test"
json=$(curl http://127.0.0.1:8080/wall.json 2>/dev/null)
has "$json" '"lines":['
has "$json" '"a browser caller was here"'
has "$json" '"changed":"'
has "$json" '"about":['
feed=$(curl http://127.0.0.1:8080/wall.atom 2>/dev/null)
has "$feed" '<feed'
has "$feed" 'a browser caller was here'
events=$(curl -sS -N -m 2 http://127.0.0.1:8080/wall/events 2>/dev/null || true)
has "$events" "event: wall"
has "$events" "a browser caller was here"
for path in / /wall; do
  [ "$(curl -sS -o /dev/null -w '%{http_code}' "http://127.0.0.1:8080$path")" = 200 ] ||
    fail "$path is not served"
done
# relinfo's show, where this doorhost has it built in, is linked from the page and served.
if curl -sS http://127.0.0.1:8080/ | grep -qF 'href="relinfo"'; then
  [ "$(curl -sS -o /dev/null -w '%{http_code}' http://127.0.0.1:8080/relinfo)" = 200 ] ||
    fail "/relinfo is linked but not served"
fi
# Safe by default: no path reaches the disk, another site's page opens no node, a foreign name
# pointed at the board gets nothing.
[ "$(curl -sS -o /dev/null -w '%{http_code}' --path-as-is http://127.0.0.1:8080/../etc/passwd)" = 400 ] ||
  fail "a path with .. was not refused"
upgrade=(-H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13'
         -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==')
[ "$(curl -sS -o /dev/null -w '%{http_code}' -m 2 "${upgrade[@]}" -H 'Origin: https://elsewhere.example' \
     http://127.0.0.1:8080/node)" = 403 ] || fail "another site's page opened a node"
[ "$(curl -sS -o /dev/null -w '%{http_code}' -H 'Host: rebound.example' \
     -H 'Origin: http://rebound.example' http://127.0.0.1:8080/)" = 403 ] ||
  fail "a foreign name pointed at the board was served"
stop server
# --web-origin lets another site's pages in.
{ build/doorhost telnet --web 8080 --web-origin https://elsewhere.example --delay-scale 0 & } 2>"$work/origin.log"
wait_file "$work/origin.log" "for websocket callers"
[ "$(curl -sS -o /dev/null -w '%{http_code}' -m 1 "${upgrade[@]}" -H 'Origin: https://elsewhere.example' \
     http://127.0.0.1:8080/node 2>/dev/null || true)" = 101 ] || fail "--web-origin did not let the site in"
kill -TERM $!
wait $! || true

# ---- A public site with TLS: the page's nginx site, with a certificate of the script's own in
# the place of Let's Encrypt's, under nginx in the foreground as this sandbox's user.
# not run here: the certificate from Let's Encrypt for the public name (certbot for nginx,
# Caddy's own ACME), which needs that name and the internet; the proxies run below with a
# certificate made here and with Caddy's local CA.
proxy=$work/proxy
mkdir -p "$proxy/temp"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj /CN=bbs.example.org -addext subjectAltName=DNS:bbs.example.org \
  -keyout "$proxy/privkey.pem" -out "$proxy/fullchain.pem" 2>/dev/null
# The page's blocks, in its order: the site, the location under a path, Caddy's site.
site=$(block doc/callers.md nginx 1)
under_path=$(block doc/callers.md nginx 2)
[ -n "$site" ] && [ -n "$under_path" ] || fail "the page's nginx blocks are missing"
# The location under a path goes into the site's server block, before its last brace.
printf '%s\n' "$site" | sed '$d' >"$proxy/site.conf"
printf '%s\n}\n' "$under_path" >>"$proxy/site.conf"
sed -i -e "s|/etc/letsencrypt/live/bbs.example.org/|$proxy/|" "$proxy/site.conf"
grep -q "ssl_certificate *$proxy/fullchain.pem" "$proxy/site.conf" || fail "the site names no certificate"
cat >"$proxy/nginx.conf" <<EOF
daemon off;
master_process off;
user root root;
pid $proxy/nginx.pid;
error_log $proxy/error.log notice;
events {}
http {
    access_log $proxy/access.log;
    client_body_temp_path $proxy/temp;
    proxy_temp_path $proxy/temp;
    fastcgi_temp_path $proxy/temp;
    uwsgi_temp_path $proxy/temp;
    scgi_temp_path $proxy/temp;
    include $proxy/site.conf;
}
EOF
nginx -t -q -p "$proxy" -c "$proxy/nginx.conf"
nginx -p "$proxy" -c "$proxy/nginx.conf" &
nginx_pid=$!
tls=(--resolve bbs.example.org:443:127.0.0.1 --cacert "$proxy/fullchain.pem")
for ((tries = 0; tries < 50; tries++)); do
  curl -sS -o /dev/null "${tls[@]}" https://bbs.example.org/ 2>/dev/null && break
  sleep 0.1
done

open_terminal server "build/doorhost telnet --web 8080 --web-host bbs.example.org --trust-proxy"
wait_log server "for websocket callers"
json=$(curl -sS "${tls[@]}" https://bbs.example.org/wall.json)
has "$json" '"a browser caller was here"'
events=$(curl -sS -N -m 2 "${tls[@]}" https://bbs.example.org/wall/events 2>/dev/null || true)
has "$events" "event: wall"
# A caller through the proxy, who sends an address of his own: the proxy's $remote_addr
# replaces it, and doorhost names him by the address the proxy forwarded, via the proxy.
seen=$(FORGE=198.51.100.23 browser https://bbs.example.org/ "a caller over TLS")
has "$seen" "the call has ended"
wait_log server "node 1 web 127.0.0.1 via 127.0.0.1:"
joined server | grep -qF 198.51.100.23 && fail "doorhost took the address the caller made up"
has "$(curl -sS "${tls[@]}" https://bbs.example.org/wall.json)" '"a caller over TLS"'
# The board under a path of the site.
seen=$(browser https://bbs.example.org/bbs/ "")
has "$seen" "the call has ended"
has "$(curl -sS "${tls[@]}" https://bbs.example.org/bbs/wall.json)" '"a caller over TLS"'
stop server
# Without --web-host the page loads and its call is refused.
{ build/doorhost telnet --web 8080 --trust-proxy --delay-scale 0 & } 2>"$work/no_host.log"
wait_file "$work/no_host.log" "for websocket callers"
[ "$(curl -sS -o /dev/null -w '%{http_code}' "${tls[@]}" https://bbs.example.org/)" = 200 ] ||
  fail "the page did not load through the proxy"
seen=$(browser https://bbs.example.org/ refused)
wait_file "$work/no_host.log" "403 this board is not served under that name (see --web-host)"
kill -TERM $!
wait $! || true
kill "$nginx_pid"
wait "$nginx_pid" || true

# Caddy with the page's site; its local CA stands in for the certificate it would fetch.
export XDG_DATA_HOME=$work/caddy-data XDG_CONFIG_HOME=$work/caddy-config
{ printf '{\n\tlocal_certs\n\tskip_install_trust\n}\n'; block doc/callers.md caddy 1; } >"$work/Caddyfile"
caddy run --config "$work/Caddyfile" --adapter caddyfile >"$work/caddy.log" 2>&1 &
caddy_pid=$!
root_ca=$XDG_DATA_HOME/caddy/pki/authorities/local/root.crt
open_terminal server "build/doorhost telnet --web 8080 --web-host bbs.example.org --trust-proxy --delay-scale 0"
wait_log server "for websocket callers"
for ((tries = 0; tries < 100; tries++)); do
  [ -f "$root_ca" ] && curl -sS -o /dev/null --resolve bbs.example.org:443:127.0.0.1 \
    --cacert "$root_ca" https://bbs.example.org/wall.json 2>/dev/null && break
  sleep 0.2
done
has "$(curl -sS --resolve bbs.example.org:443:127.0.0.1 --cacert "$root_ca" \
  https://bbs.example.org/wall.json)" '"a caller over TLS"'
seen=$(FORGE=198.51.100.23 browser https://bbs.example.org/ "")
has "$seen" "the call has ended"
wait_log server "node 1 web 127.0.0.1 via 127.0.0.1:"
joined server | grep -qF 198.51.100.23 && fail "doorhost took the address the caller made up"
stop server
kill "$caddy_pid"
unset XDG_DATA_HOME XDG_CONFIG_HOME

# ---- SSH callers, with OpenSSH's client and a known_hosts of this run's own
mkdir -p "$HOME/bin"
cat >"$work/ssh_config" <<EOF
UserKnownHostsFile $work/known_hosts
GlobalKnownHostsFile /dev/null
IdentityFile /dev/null
IdentitiesOnly yes
EOF
printf '#!/bin/sh\nexec /usr/bin/ssh -F %s "$@"\n' "$work/ssh_config" >"$HOME/bin/ssh"
chmod +x "$HOME/bin/ssh"
export PATH=$HOME/bin:$PATH
open_terminal server "build/doorhost telnet --ssh 2222"
wait_log server "listening on 127.0.0.1:2222 for ssh callers"
key=$(joined server | sed -n 's/.*ssh host key ED25519 \(SHA256:[^ ]*\) .*/\1/p')
[ -n "$key" ] || fail "the server logged no Ed25519 host key"
open_terminal caller1 "ssh -p 2222 anyname@127.0.0.1"
wait_for caller1 "Are you sure you want to continue connecting"
has "$(joined caller1)" "ED25519 key fingerprint is $key."
keys caller1 yes Enter
wait_for caller1 leave
online=$(build/doorhost who)
has "$online" "ssh 127.0.0.1:"
has "$online" "anyname"
add_line caller1 "an ssh caller was here"
keys caller1 Up Enter
wait_for caller1 "Connection to 127.0.0.1 closed."
wait_log server "node 1 ssh 127.0.0.1:"
wait_log server "connected (anyname)"
history=$(build/doorhost wall history)
printf '%s\n' "$history" | grep -B1 "an ssh caller was here" | grep -q "ssh 127.0.0.1:[0-9]*  anyname" ||
  fail "the SSH caller's line is not his in: $history"
ssh-keygen -lf "$HOME/.local/share/zvkline/ssh_host_rsa_key" | grep -q "^3072 " || fail "the RSA key is no 3072-bit key"
[ "$(stat -c %a "$HOME/.local/share/zvkline/ssh_host_ed25519_key" "$HOME/.local/share/zvkline/ssh_host_rsa_key")" = $'600\n600' ] ||
  fail "the host keys are not the server's alone"
checked=$(build/doorhost check)
has "$checked" "all good"
has "$checked" "ssh host key ED25519 $key ("
has "$checked" "ssh host key RSA SHA256:"
# A command is refused, and the log says what was asked for.
ssh -p 2222 anyname@127.0.0.1 ls </dev/null >/dev/null 2>&1 && fail "a command was served"
wait_log server "asked for a command (exec), which is refused"
stop server
ssh-keygen -t ed25519 -N "" -f board_ed25519 >/dev/null
chmod 644 board_ed25519
refused=$(build/doorhost telnet --ssh 2222 --ssh-key board_ed25519 2>&1) && fail "an open key was served"
has "$refused" "others may read or change it (mode 0644)"
chmod 600 board_ed25519
own=$(ssh-keygen -lf board_ed25519 | cut -d' ' -f2)
open_terminal server "build/doorhost telnet --ssh 2222 --ssh-key board_ed25519"
wait_log server "ssh host key ED25519 $own (board_ed25519)"
wait_log server "listening on 127.0.0.1:2222 for ssh callers"
rm -f "$work/known_hosts"
open_terminal caller1 "ssh -p 2222 anyname@127.0.0.1"
wait_for caller1 "Are you sure you want to continue connecting"
has "$(joined caller1)" "ED25519 key fingerprint is $own."
keys caller1 no Enter
wait_for caller1 "Host key verification failed."
stop server

# ---- Characters: the test's answer, a fixed choice, what is stored
open_terminal server "build/doorhost telnet --charset cp437"
wait_log server "for telnet callers"
open_terminal caller1 "telnet 127.0.0.1 2323"
wait_for caller1 leave
wait_log server "code page 437 by --charset"
leave caller1
stop server
open_terminal server "build/doorhost telnet --delay-scale 0"
wait_log server "for telnet callers"
open_terminal caller1 "telnet 127.0.0.1 2323"
add_line caller1 "un café"
leave caller1
wait_log server "UTF-8 by the terminal's answer to the test"
# é is stored as code page 437's 82h.
LC_ALL=C grep -q $'un caf\x82\r' "$HOME/.local/share/zvkline/ZVK!LINE.DAT" || fail "é is not stored as 82h"
# A client that speaks no telnet and answers nothing: code page 437 by its lack of a type.
exec 7<>/dev/tcp/127.0.0.1/2323
wait_log server "terminal (no type) of unknown size, code page 437 by no terminal type"
exec 7<&-

# ---- Screens of other sizes: a window of 132x43 in tmux, which has no margins.
"${guide_tmux[@]}" new-window -d -t guide -n big "sleep 0.5; telnet 127.0.0.1 2323"
"${guide_tmux[@]}" set-option -w -t guide:big window-size manual
"${guide_tmux[@]}" set-option -t guide:big remain-on-exit on >/dev/null
"${guide_tmux[@]}" resize-window -t guide:big -x 132 -y 43
wait_for big leave
wait_log server "terminal TMUX-256COLOR 132x43, UTF-8 by the terminal's answer to the test, the door's screen at the left edge (no margins) and kept to rows 1-25"
keys big Up Enter
wait_for big "Connection closed by foreign host."
# xterm has margins: there the door stands in the middle. (xterm must give its pty to the tty
# group, which a user namespace of one user lacks: root's sandbox only.)
if [ "$(id -u)" -eq 0 ] && ! grep -q "^ *0 *0 *1$" /proc/self/uid_map; then
  exec 5>"$work/display"
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  exec 5>&-
  for ((tries = 0; tries < 100; tries++)); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  DISPLAY=:$(cat "$work/display") xterm -geometry 132x43 -e telnet 127.0.0.1 2323 2>/dev/null &
  xterm_pid=$!
  wait_log server "terminal XTERM 132x43, UTF-8 by the terminal's answer to the test, the door's screen centred and kept to rows 1-25"
  kill "$xterm_pid" "$xvfb_pid"
  wait "$xterm_pid" "$xvfb_pid" || true
else
  echo "(xterm's centred screen not tried: this sandbox is a user namespace)"
fi
stop server

# ---- Limits
# Nodes, and the share per address (four by default).
{ build/doorhost telnet --nodes 2 --nodes-per-address 0 --delay-scale 0 & } 2>"$work/nodes.log"
wait_file "$work/nodes.log" "for telnet callers"
exec 7<>/dev/tcp/127.0.0.1/2323 8<>/dev/tcp/127.0.0.1/2323
has "$(timeout 5 cat </dev/tcp/127.0.0.1/2323 || true)" "All 2 nodes are busy. Please call again later."
exec 7<&- 8<&-
kill -TERM $!
wait $! || true
{ build/doorhost telnet --nodes 1 --delay-scale 0 & } 2>"$work/nodes.log"
wait_file "$work/nodes.log" "for telnet callers"
exec 7<>/dev/tcp/127.0.0.1/2323
has "$(timeout 5 cat </dev/tcp/127.0.0.1/2323 || true)" "The only node is busy. Please call again later."
exec 7<&-
kill -TERM $!
wait $! || true
{ build/doorhost telnet --delay-scale 0 & } 2>"$work/share.log"
wait_file "$work/share.log" "for telnet callers"
exec 3<>/dev/tcp/127.0.0.1/2323 4<>/dev/tcp/127.0.0.1/2323 5<>/dev/tcp/127.0.0.1/2323 6<>/dev/tcp/127.0.0.1/2323
has "$(timeout 5 cat </dev/tcp/127.0.0.1/2323 || true)" \
  "Your address already holds 4 nodes, the most one may. Please call again later."
exec 3<&- 4<&- 5<&- 6<&-
# A bare connect, as a health check makes, is no failed visit.
(exec 3<>/dev/tcp/127.0.0.1/2323)
wait_file "$work/share.log" "disconnected after 0 s: closed before the visit began"
# More than 30 connects in a minute: turned away without a word.
for ((i = 0; i < 34; i++)); do (exec 3<>/dev/tcp/127.0.0.1/2323) 2>/dev/null || true; done
wait_file "$work/share.log" "127.0.0.1 connects too often (more than 30 a minute): turned away for the rest of the minute"
kill -TERM $!
wait $! || true

# One IPv4 /24's nodes: a caller from 127.0.0.2 beside one from 127.0.0.1.
{ build/doorhost telnet --nodes-per-net 1 --delay-scale 0 & } 2>"$work/net.log"
wait_file "$work/net.log" "for telnet callers"
exec 7<>/dev/tcp/127.0.0.1/2323
# (The caller's terminal stays a while: lib.sh keeps a window once it has started.)
open_terminal caller1 "telnet -b 127.0.0.2 127.0.0.1 2323; sleep 60"
wait_for caller1 "Your network already holds 1 node, the most one may. Please call again later."
exec 7<&-
kill -TERM $!
wait $! || true

# The time of a visit: six seconds, the notice half of it before the end, whatever keys come.
open_terminal server "build/doorhost telnet --visit-limit 0.1 --delay-scale 0"
wait_log server "for telnet callers"
open_terminal caller1 "telnet 127.0.0.1 2323"
wait_for caller1 leave
keys caller1 Down
wait_for caller1 "Your time is nearly up: this node closes in 3 seconds."
keys caller1 Down
wait_for caller1 "Your time is up: this node is closing. Call again!"
wait_log server "time up"
stop server

# Idle callers: the notice half the time-out before (it is shorter than two minutes), a key
# takes it away, the end.
open_terminal server "build/doorhost telnet --idle-timeout 4 --delay-scale 0"
wait_log server "for telnet callers"
open_terminal caller1 "telnet 127.0.0.1 2323"
wait_for caller1 "Still there? This node closes in 2 seconds unless you press a key."
keys caller1 Down
for ((tries = 0; tries < 20; tries++)); do
  screen caller1 | grep -qF "Still there?" || break
  sleep 0.1
done
screen caller1 | grep -qF "Still there?" && fail "a key did not take the idle notice away"
wait_for caller1 "No key for 4 seconds: this node is closing. Call again!"
wait_log server "idle time-out"
stop server

# Going down: SIGTERM tells the caller online and turns a new one away, then the server ends.
{ build/doorhost telnet --delay-scale 0 & } 2>"$work/down.log"
server_pid=$!
wait_file "$work/down.log" "for telnet callers"
open_terminal caller1 "telnet 127.0.0.1 2323"
wait_for caller1 leave
kill -TERM "$server_pid"
wait_for caller1 "The board is going down in 10 seconds: please finish."
turned=$(timeout 5 cat </dev/tcp/127.0.0.1/2323 || true)
printf '%s\n' "$turned" | grep -q "The board is going down in [0-9]* seconds. Please call again later." ||
  fail "a caller during the shutdown read: $turned"
keys caller1 Up Enter
wait_for caller1 "Connection closed by foreign host."
wait "$server_pid" || true

# ---- The log: a file beside stderr, moved away as logrotate does, opened again on SIGHUP.
{ build/doorhost telnet --log board.log & } 2>"$work/log.err"
wait_file board.log "listening on 127.0.0.1:2323 for telnet callers"
open_terminal caller1 "telnet 127.0.0.1 2323"
leave caller1
wait_file board.log "left the door"
mv board.log board.log.1
open_terminal caller1 "telnet 127.0.0.1 2323"
leave caller1
wait_file board.log "connected"
kill -HUP $!
wait_file board.log "reload: the settings file is as it was"
grep -q "node 1 127.0.0.1:[0-9]* connected" board.log.1 || fail "the first caller is not in board.log.1"
grep -qF "reload:" board.log.1 && fail "the moved log was written after the move"
kill -TERM $!
wait $! || true
rm -f board.log board.log.1
