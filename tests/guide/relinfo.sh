# doc/relinfo.md as a user follows it: the show headless with the page's command and its files,
# in tmux as a terminal show at 80x25 and 80x24 (and too small, and ended by Ctrl-C), in its
# window under Xvfb with keys from xdotool, as a BBS door on pipes with the page's own door
# configuration (the block after <!-- door: enigma -->, its `cmd` and `args`, and Synchronet's
# command line, which must say the same), and in a browser: doorhost's /relinfo and the
# --export-web folder served by Python's server, each loaded in headless Chromium, where a key
# script must give the frames of a headless run of the same script.
#
# The door's /usr/bin/relinfo (the package's path) is the build tree's build/relinfo here.
source "$GUIDE_LIB"
page=doc/relinfo.md
# Under `make sanitize` the window's libdbus keeps memory for the life of the process, which the
# tree's suppressions let through; the sandbox's environment starts empty, so they are named here.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
life=90 # the most any server or X display of this script lives

# Terminals of another size than 80x25 live on tmux servers of their own, each made at its
# size, so that no size setting for one reaches another: `on_server NAME` makes the lib's
# terminal, screen, keys and wait_for speak to server NAME, which `sized` starts.
servers=(guide-$$)
on_server() {
  guide_tmux=(tmux -L "$1" -f /dev/null)
}
sized() { # SIZE NAME COMMAND: a terminal of SIZE columns x rows, on a server of that size
  on_server "guide-$1-$$"
  servers+=("guide-$1-$$")
  GUIDE_SIZE=$1 terminal "$2" "$3"
}
end_all() {
  local status=$?
  guide_end
  for server in "${servers[@]}"; do tmux -L "$server" kill-server 2>/dev/null || true; done
  exit "$status"
}
trap end_all EXIT

# shell_line COMMAND: COMMAND as typed at a shell prompt, which says how it ended when it has
# and then stays (the terminal outlives a command that ends at once).
shell_line() {
  printf '%s; echo "ended with status $?"; sleep %d' "$1" "$life"
}

# finished NAME SECONDS [STATUS]: until NAME's command has ended with STATUS (default 0), as
# its terminal says (the line may have scrolled up off the screen).
finished() {
  local tries
  for ((tries = 0; tries < $2 * 10; tries++)); do
    history_of "$1" | grep -q "ended with status " && break
    sleep 0.1
  done
  has "$(history_of "$1")" "ended with status ${3:-0}"
}

history_of() { # the terminal's screen with what scrolled off it
  "${guide_tmux[@]}" capture-pane -p -S - -t "guide:$1"
}

# The block of the page that follows the line <!-- MARKER --> (indented in a list or not).
block() {
  awk -v marker="<!-- $1 -->" '
    { line = $0; sub(/^ +/, "", line) }
    line == marker { found = 1; next }
    found && line ~ /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$page"
}

status_bar="[ESC] LEAVE"
closing="ZVK!LINE v1.0 ■ one-liner wall for ProBoard"
has "$(build/relinfo --version)" "relinfo "
has "$(build/relinfo --help)" "--export-web"

# The terminal shows, all at once: 80x25, 80x24, too small, and one ended by Ctrl-C.
sized 80x24 term24 "$(shell_line 'build/relinfo --frontend term')"
sized 80x20 small "$(shell_line 'build/relinfo --frontend term')"
on_server guide-$$
terminal term25 "$(shell_line 'build/relinfo --frontend term')"
terminal ctrl-c "$(shell_line 'build/relinfo --frontend term')"

# The BBS door: ENiGMA½'s cmd and args, as the page gives them, on pipes; Synchronet's command
# line is the same. A caller who types End (SyncTERM's ESC [ K), then Esc, and one who hangs up
# at once, both while the rest goes on.
door_block=$(block "door: enigma")
cmd=$(sed -n 's/^ *cmd: *//p' <<<"$door_block")
args=$(sed -n 's/^ *args: *\[\(.*\)\]$/\1/p' <<<"$door_block" | tr -d '",')
read -ra words <<<"$cmd $args"
door="${words[*]}"
[ "$door" = "/usr/bin/relinfo --frontend term --charset cp437" ] || fail "ENiGMA's door reads $door"
synchronet=$(block "door: synchronet" | sed 's/^ *//')
[ "$synchronet" = "$door" ] || fail "Synchronet's command line ($synchronet) is not ENiGMA's ($door)"
door=${door/\/usr\/bin\/relinfo/build/relinfo}
(
  set +e
  { sleep 5; printf '\033[K'; sleep 10; printf '\033'; sleep 8; } | $door 2>door.err | cat >door.out
  echo "${PIPESTATUS[1]}" >door.status
) &
(
  set +e
  sleep 2 | $door 2>/dev/null | cat >/dev/null
  echo "${PIPESTATUS[1]}" >hangup.status
) &

# Headless meanwhile, with the page's command and its line.
said=$(build/relinfo --frontend headless --keys "3000ms PgDn 1000ms End 1000ms Esc" --png-dir frames --png-frames every:50 --wav show.wav 2>&1)
has "$said" "relinfo: 832 frames in 11.9 s; 16 PNG frames in frames, WAV show.wav (11.9 s)"
[ "$(ls frames | grep -c '^frame-[0-9]\{6\}\.png$')" = 16 ] || fail "not 16 PNG frames in frames: $(ls frames)"
[ "$(head -c 4 show.wav)" = RIFF ] || fail "show.wav is no WAV file"
build/relinfo --export relinfo-files
for file in font.f16 music.hsc status.bin closing.bin document.bin; do
  [ -s "relinfo-files/$file" ] || fail "--export wrote no $file"
done

on_server guide-80x20-$$
finished small 15 2
has "$(history_of small)" "relinfo: the terminal is 80x20; the show needs at least 80x24."

on_server guide-$$
wait_for term25 "$status_bar" 20
wait_for ctrl-c "$status_bar" 20
keys ctrl-c C-c
finished ctrl-c 10 130
sleep 2 # the bar's slide in; then the keys move the text
keys term25 End
wait_for term25 "end of release information" 10
keys term25 Home
wait_for term25 "01  WHAT THE DOOR DOES" 15
sleep 1
keys term25 Escape
finished term25 20
has "$(screen term25)" "$closing"
screen term25 | sed -n 9p | grep -q "ended with status 0" ||
  fail "the prompt is not on row 9 after the show"
if [ ! -e /dev/snd ]; then
  has "$(history_of term25)" "relinfo: no sound device ("
fi

on_server guide-80x24-$$
wait_for term24 "$status_bar" 20
keys term24 Escape
finished term24 20
has "$(screen term24)" "$closing"
has "$(screen term24)" "relinfo: 24 rows: the picture's top row was left out (25 rows show it whole)"
on_server guide-$$

# The window under Xvfb: 720x540 and titled relinfo, the picture on it, keys from xdotool, and
# the closing screen printed into the terminal after Esc.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v xwd >/dev/null; then
  timeout $life Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>display.txt 2>/dev/null &
  for ((tries = 0; tries < 100; tries++)); do [ -s display.txt ] && break; sleep 0.1; done
  export DISPLAY=:$(cat display.txt)
  "${guide_tmux[@]}" set-environment -t guide DISPLAY "$DISPLAY" # a terminal of that desktop
  terminal window "$(shell_line 'build/relinfo')"
  window=$(timeout 30 xdotool search --sync --name '^relinfo$' | head -1)
  [ -n "$window" ] || { history_of window >&2; xdotool search --name . getwindowname %@ >&2; fail "no window named relinfo on $DISPLAY"; }
  size=$(xwininfo -id "$window")
  has "$size" "Width: 720"
  has "$size" "Height: 540"
  sleep 4
  # The root window of 1024x768 at 4 bytes a pixel is black but for the show's 720x540.
  lit=$(xwd -root -silent | tr -d '\000' | wc -c)
  [ "$lit" -gt 100000 ] || fail "the window shows no picture ($lit bytes not black)"
  xdotool windowfocus --sync "$window" key Down
  sleep 1
  xdotool key Escape
  finished window 20
  has "$(screen window)" "$closing"
  unset DISPLAY
else
  fail "Xvfb, xdotool or xwd is missing (scripts/packages/tests.txt)"
fi

# The door's runs, started at the top, have ended: End had taken it to the last rows, then Esc
# ended it with code page 437's bytes; the caller who hung up ended his with status 1.
for file in door.status hangup.status; do
  for ((tries = 0; tries < 300; tries++)); do [ -s $file ] && break; sleep 0.1; done
done
[ "$(cat door.status)" = 0 ] || fail "the door ended with status $(cat door.status): $(cat door.err)"
grep -q $'\xdb' door.out || fail "the door sent no code page 437 full block (DBh)"
if grep -q $'\xe2\x96\x88' door.out; then fail "the door sent UTF-8 though cp437 was asked"; fi
grep -aq "end of release information" door.out || fail "End did not reach the door's last rows"
[ "$(cat hangup.status)" = 1 ] || fail "a caller who hung up gave status $(cat hangup.status), not 1"

# The browser: doorhost's /relinfo, and the exported folder on Python's server.
timeout $life build/doorhost telnet --web 8080 >doorhost.log 2>&1 &
build/relinfo --export-web relinfo-web
for file in index.html relinfo-page.js relinfo-audio.js relinfo.js relinfo.wasm; do
  [ -s "relinfo-web/$file" ] || fail "--export-web wrote no $file"
done
timeout $life python3 -m http.server 8000 --bind 127.0.0.1 --directory relinfo-web >python.log 2>&1 &
answers 8080
answers 8000
type_of() { # the status and type a URL is served with
  node -e 'fetch(process.argv[1]).then((r) => console.log(r.status, r.headers.get("content-type")))' "$1"
}
has "$(type_of http://127.0.0.1:8080/relinfo)" "200 text/html"
has "$(type_of http://127.0.0.1:8080/relinfo.wasm)" "200 application/wasm"
has "$(type_of http://127.0.0.1:8000/)" "200 text/html"
has "$(type_of http://127.0.0.1:8000/relinfo.wasm)" "200 application/wasm"

script="2500ms End 1000ms Up 500ms Esc"
build/relinfo --frontend headless --keys "$script" --frame-log frames.log 2>/dev/null
awk '!/^#/ { print $1, $2, $6 }' frames.log >frames.expected
modules=build/tests/web/browser/node_modules
if [ -d "$modules/puppeteer-core" ] && command -v chromium >/dev/null; then
  cat >show.mjs <<'JS'
// Loads the page with a key script, starts the show with a click, waits for its end and prints
// the exit code, then the checksum of every frame.
const [url, chromium, modules] = process.argv.slice(2);
const {default: puppeteer} = await import(modules + '/puppeteer-core/lib/esm/puppeteer/puppeteer-core.js');
const browser = await puppeteer.launch({executablePath: chromium, headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking']});
try {
  const page = await browser.newPage();
  await page.goto(url, {waitUntil: 'load'});
  await page.waitForFunction(() => window.relinfo.phase === 'ready', {timeout: 30000});
  await page.click('#start');
  await page.waitForFunction(() => window.relinfo.phase === 'ended', {timeout: 60000, polling: 200});
  console.log(await page.evaluate(() => `code ${window.relinfo.code}\n` +
                                        window.relinfo.checksums.join('\n')));
} finally {
  await browser.close();
}
JS
  for base in http://127.0.0.1:8080/relinfo http://127.0.0.1:8000/; do
    shown=$(node show.mjs "$base?keys=$(sed 's/ /%20/g' <<<"$script")" "$(command -v chromium)" "$PWD/$modules")
    has "$shown" "code 0"
    diff <(tail -n +2 <<<"$shown") frames.expected >/dev/null ||
      fail "the page at $base did not show the frames of a headless run of the same script"
  done
else
  echo "(no puppeteer-core in $modules or no chromium: the page's files were checked, not shown)"
fi
echo "relinfo: headless, in terminals of 80x25 and 80x24, its window, a BBS door and the browser"
