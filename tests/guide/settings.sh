# Tries doc/settings.md: a copy of the sample changed as the page changes it, checked and shown
# by a visit on a terminal; a menu moved onto the wall and its warning compared with the page's;
# then which file doorhost takes, what the reader refuses, each warning the page lists, and the
# telnet server reading a changed file again.
source "$GUIDE_LIB"

export XDG_RUNTIME_DIR=$GUIDE_SANDBOX/run
mkdir -p "$XDG_RUNTIME_DIR"
page=doc/settings.md
mine=~/my-zvkline.ini

# run_in NAME COMMAND: COMMAND in a terminal that then shows `[exit STATUS]` and stays open (a
# terminal whose process ends may lose its last bytes, and its status, in tmux).
run_in() {
  terminal "$1" "$2; echo \"[exit \$?]\"; exec sleep 600"
}

# The line of the page's ```text blocks that holds TEXT, with the page's /home/you made this home.
shown_with() {
  awk -v text="$1" '/^```text$/ { t = 1; next } t && /^```$/ { t = 0 } t && index($0, text)' "$page" |
    sed "s|/home/you|$HOME|g"
}
run() {
  status=0
  said=$("$@" 2>&1) || status=$?
}
expect() {
  [ "$status" = "$1" ] || fail "exit status $status, not $1: $said"
}
# warns KEY=VALUE TEXT: the sample with KEY's line set to VALUE warns TEXT (one problem).
warns() {
  local key=${1%%=*} value=${1#*=}
  sed "s/^$key = .*/$key = $value/" etc/zvkline.ini > ~/case.ini
  run build/doorhost check --settings ~/case.ini
  expect 1
  has "$said" "key $key: $2"
}

# Which file: the one below the current directory, else the checkout's for build/doorhost.
run build/doorhost check
expect 0
has "$said" "all good: settings etc/zvkline.ini,"
mkdir -p ~/elsewhere
run bash -c "cd ~/elsewhere && '$PWD/build/doorhost' check"
expect 0
has "$said" "all good: settings $(readlink -f etc/zvkline.ini),"
mkdir -p ~/site/etc
sed 's/^c = 11/c = 99/' etc/zvkline.ini > ~/site/etc/zvkline.ini
run bash -c "cd ~/site && '$PWD/build/doorhost' check"
expect 1
has "$said" "settings file etc/zvkline.ini, line 14, key c: 99 is no PC colour"

# Change the look
cp etc/zvkline.ini ~/my-zvkline.ini
sed -i -e 's/^c = 11/c = 14/' -e 's/^m_3 = .*/m_3 = "    log off     "/' ~/my-zvkline.ini
run build/doorhost check --settings ~/my-zvkline.ini
expect 0
has "$said" "all good: settings $mine,"
run_in local "build/doorhost local --settings ~/my-zvkline.ini"
wait_for local "log off" 30
screen local | grep -qF leave && fail "the sample's label stays: $(screen local)"
keys local Down Down Enter
wait_for local "[exit 0]" 30
sed -i 's/^m_y = 17/m_y = 10/' ~/my-zvkline.ini
run build/doorhost check --settings ~/my-zvkline.ini
expect 1
[ "$said" = "$(shown_with "lies on the wall")
$(shown_with "problem found")" ] || fail "check says: $said"
# The same warning before a visit, on standard error, and in its --log; not on the screen.
run_in warned "build/doorhost local --settings ~/my-zvkline.ini --log ~/door.log 2> ~/stderr"
wait_for warned "log off" 30
screen warned | grep -qF "warning" && fail "the warning stands on the door's screen"
keys warned Down Down Enter
wait_for warned "[exit 0]" 30
has "$(cat ~/stderr)" "warning: settings file $mine, line 22, key m_y: the menu (rows 10 to 12"
has "$(cat ~/door.log)" "warning: settings file $mine, line 22, key m_y: the menu (rows 10 to 12"

# The file's form: what the reader takes.
cat > ~/form.ini << 'EOF'
; comment
# comment too
[door]
  X = 6
y=4
c = 11 ; a comment after a blank
l = 70;no comment without a blank before it
center = 1
m_x = 33
m_y = 17
m_1 = "  add; a line  " ; quoted, with its ; kept
m_2 = "unclosed
m_3 = "     leave      "
m_tc = 15
m_tb = 1
m_nc = 7
m_nb = 0
EOF
run build/doorhost check --settings ~/form.ini
expect 1
has "$said" "key l: \"70;no comment without a blank before it\" is not a number; the door reads it as 70"
[ "$(grep -c "key" <<< "$said")" = 1 ] || fail "the form's other lines are not all taken: $said"
printf '\357\273\277' | cat - etc/zvkline.ini > ~/marked.ini
run build/doorhost check --settings ~/marked.ini
expect 0
# What it refuses, with the line, before the visit.
printf 'x = 6\nno equals here\n' > ~/my-zvkline.ini
run build/doorhost local --settings ~/my-zvkline.ini
expect 1
[ "$said" = "$(shown_with "expected \`key = value\`")" ] || fail "local says: $said"
run build/doorhost stdio --settings ~/my-zvkline.ini < /dev/null
expect 1
has "$said" "The door cannot start: settings file $mine, line 2: expected \`key = value\`. Tell the sysop."
refused() {
  run build/doorhost check --settings "$1"
  expect 1
  has "$said" "$2"
}
printf 'x = 6\n[door\n' > ~/case.ini
refused ~/case.ini "line 2: expected \`[section]\`"
printf 'm_1 = "add" more\n' > ~/case.ini
refused ~/case.ini "line 1: text after the closing quote"
printf 'x = 6\ny = 4\0\n' > ~/case.ini
refused ~/case.ini "line 2: a zero byte in the line"
printf 'm_1 = %0260d\n' 0 > ~/case.ini
refused ~/case.ini "line 1: longer than 255 characters"
refused ~/missing.ini "cannot read the settings file $HOME/missing.ini: No such file or directory"
mkdir -p ~/folder.ini
refused ~/folder.ini "cannot use the settings file $HOME/folder.ini: it is a directory"
mkfifo ~/fifo.ini
refused ~/fifo.ini "cannot use the settings file $HOME/fifo.ini: it is not a regular file"
head -c 65537 /dev/zero | tr '\0' ';' > ~/big.ini
refused ~/big.ini "cannot use the settings file $HOME/big.ini: it is larger than 65536 bytes"
# A key the door does not read goes by without a word.
{ grep -v '^center' etc/zvkline.ini; echo 'centre = 1'; } > ~/case.ini
run build/doorhost check --settings ~/case.ini
expect 0

# The warnings
warns x=abc '"abc" is not a number; the door reads it as 0'
warns y=123456 '"123456" is longer than 5 characters; the door reads only "12345"'
warns c= "empty; the door reads it as 0"
warns m_nc=16 "16 is no PC colour (0 to 15); the door sends no colour for it"
warns m_tb=9 "9: backgrounds are 0 to 7, there are no bright ones; the door sends no background for it, so the item shows the background left in use before it (1 gives the same hue)"
warns m_nb=8 "8: backgrounds are 0 to 7, there are no bright ones; the door sends no background for it, so the item shows the terminal's default background (0 gives the same hue)"
warns m_1='"this label is longer than twenty-five"' "37 characters; the door shows only the first 25, \"this label is longer than\""
warns m_2="$(printf '"a\033b"')" "holds the control byte \x1B"
warns y=20 "wall line 10 would reach row 29"
warns y=14 "a wall line would stand on row 23, where the input frame and the credits line go"
warns m_x=80 "column 80 is off the screen"
warns x=3 "the input frame's left mark takes columns x - 3 to x - 1, off the screen for x = 3 (x at least 4)"
warns l=73 "the input frame's right mark takes columns 79 to 81, past the screen's 80 (x + l at most 78)"
warns l=80 "80 is more than a stored line holds; the door uses 79"
warns l=0 "0: the door uses 0, and callers cannot type a line"
warns m_y=10 "the menu (rows 10 to 12, columns 33 to 48) lies on the wall"
for off in 0 no off false n; do warns center=$off "\"$off\" switches centring on"; done
grep -v '^m_3' etc/zvkline.ini > ~/case.ini
run build/doorhost check --settings ~/case.ini
has "$said" "key m_3: missing; the menu item has no label"
grep -v '^x =' etc/zvkline.ini > ~/case.ini
run build/doorhost check --settings ~/case.ini
has "$said" "key x: missing; the door reads it as 0"
{ cat etc/zvkline.ini; echo 'c = 3'; } > ~/case.ini
run build/doorhost check --settings ~/case.ini
has "$said" "line 35, key c: given again; line 14 gives it first, and that line is the one used: this one is never read"

# The telnet server reads a changed file again when a caller comes, before it serves him, and
# keeps the last good settings when the new ones are refused.
cp etc/zvkline.ini ~/board.ini
terminal server "build/doorhost telnet --settings ~/board.ini --log ~/server.log"
answers 2323
sed 's/^m_3 = .*/m_3 = "   good night   "/' etc/zvkline.ini > ~/board.new
mv ~/board.new ~/board.ini
run_in caller "telnet 127.0.0.1 2323"
wait_for caller "good night" 30
has "$(cat ~/server.log)" "the settings file $HOME/board.ini changed and was read again"
keys caller Down Down Enter
wait_for caller "Connection closed by foreign host." 30
printf 'this line is no setting\n' > ~/board.new
mv ~/board.new ~/board.ini
run_in caller2 "telnet 127.0.0.1 2323"
wait_for caller2 "good night" 30
has "$(cat ~/server.log)" "the settings changed but are refused: settings file $HOME/board.ini, line 1: expected \`key = value\`; callers keep the last good settings"
keys caller2 Down Down Enter
wait_for caller2 "Connection closed by foreign host." 30
