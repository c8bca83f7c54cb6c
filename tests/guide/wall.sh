# Tries doc/wall.md: the sysop's tools on a fresh wall of his own, their words compared with the
# page's, then what the page says of the wall file and the record: the lock, a hand edit, a
# link in the wall's place, a damaged record, the record made by a merge.
source "$GUIDE_LIB"

export XDG_RUNTIME_DIR=$GUIDE_SANDBOX/run
mkdir -p "$XDG_RUNTIME_DIR"
page=doc/wall.md
data=~/.local/share/zvkline
wall="$data/ZVK!LINE.DAT"
record="$data/ZVK!LINE.DB"

# The page's output: the ```text block after the ```sh block that holds COMMAND, with the
# page's example paths (/home/you, the clone /home/you/zvkline) made this sandbox's.
shown_after() {
  awk -v command="$1" '
    /^```sh$/ { in_sh = 1; next }
    in_sh && /^```$/ { in_sh = 0; next }
    in_sh && index($0, command) { armed = 1 }
    armed && /^```text$/ { printing = 1; next }
    printing && /^```$/ { exit }
    printing' "$page"
}
# shown_with TEXT: the line of the page's ```text blocks that holds TEXT.
shown_with() {
  awk -v text="$1" '/^```text$/ { t = 1; next } t && /^```$/ { t = 0 } t && index($0, text)' "$page"
}
# The program's words with this sandbox's paths written as the page's examples write them.
as_on_page() {
  sed -e "s|$(readlink -f build)|/home/you/zvkline/build|g" -e "s|$HOME|/home/you|g"
}
# run COMMAND...: its standard output and error, and its exit status in $status.
run() {
  status=0
  said=$("$@" 2>&1) || status=$?
}
expect() {
  [ "$status" = "$1" ] || fail "exit status $status, not $1: $said"
}

# Where the wall is: doorhost wall does not make a missing data directory; check finds it fine.
run build/doorhost wall list
expect 1
has "$said" "no data directory $data"
run build/doorhost check
expect 0
[ ! -e "$data" ] || fail "check made the data directory"

# Read and change the wall
mkdir -p ~/.local/share/zvkline
run build/doorhost wall add "The first line of the wall"
expect 0
[ "$(as_on_page <<< "$said")" = "added to /home/you/.local/share/zvkline/ZVK!LINE.DAT as line 10, the newest" ] ||
  fail "add says: $said"
[ -f "$record" ] || fail "the first line stored made no record"
build/doorhost wall add "Grüße aus Köln ═╗"
# The file keeps code page 437 bytes with CR LF: ü 81h, ß E1h, ö 94h, ═ CDh, ╗ BBh.
printf '\r\n%.0s' 1 2 3 4 5 6 7 8 > "$GUIDE_SANDBOX/wall.expected"
printf 'The first line of the wall\r\nGr\x81\xe1e aus K\x94ln \xcd\xbb\r\n' >> "$GUIDE_SANDBOX/wall.expected"
cmp "$wall" "$GUIDE_SANDBOX/wall.expected" || fail "the wall file is not ten CR LF lines of code page 437"
listing=$(build/doorhost wall list)
[ "$listing" = "$(shown_after "build/doorhost wall list")" ] || fail "wall list shows: $listing"
undated() { sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} UTC/DATE UTC/'; }
history=$(build/doorhost wall history)
[ "$(undated <<< "$history")" = "$(shown_after "build/doorhost wall history" | undated)" ] ||
  fail "wall history shows: $history"
build/doorhost wall delete 9
listing=$(build/doorhost wall list)
[ "$(sed -n 9p <<< "$listing")" = " 9" ] && [ "$(sed -n 10p <<< "$listing")" = "10  Grüße aus Köln ═╗    (sysop)" ] ||
  fail "delete 9 left: $listing"
history=$(build/doorhost wall history)
printf '%s\n' "$history" | grep -qF "The first line of the wall" && fail "the deleted line stays in history: $history"
build/doorhost wall clear
[ "$(build/doorhost wall list | tr -d ' \n')" = 12345678910 ] || fail "clear left lines on the wall"
[ -z "$(build/doorhost wall history)" ] || fail "cleared lines stay in history"
run build/doorhost check
expect 0
[ "$(as_on_page <<< "$said")" = "$(shown_after "build/doorhost check")" ] || fail "check says: $said"
# not run here: sudo doorhost wall list --data-dir /var/lib/zvkline
# not run here: sudo doorhost wall add "The board is back" --data-dir /var/lib/zvkline --settings /etc/zvkline/zvkline.ini
# not run here: sudo doorhost check --data-dir /var/lib/zvkline --settings /etc/zvkline/zvkline.ini
#   (no service and no root here: setup.ServiceUnderSystemd.TheInstalledBoardServesCallersAndKeepsItsWallAndRecord
#   runs these three as root in the Debian package's booted container, and checks that every
#   file stays zvkline's; DoorhostWallTool.ARecordThatRootMakesBelongsToTheDataDirectorysOwner
#   and the DataOwner tests try root acting as the owner)

# doorhost wall: add's rules, each refusal with its reason and exit code.
run build/doorhost wall add -- "-- back soon --"
expect 0
has "$(build/doorhost wall list)" "10  -- back soon --    (sysop)"
run build/doorhost wall add "- back soon"
expect 2
run build/doorhost wall add "price: 5 €"
expect 1
has "$said" "code page 437 lacks"
run build/doorhost wall add "$(printf 'a\tb')"
expect 1
has "$said" "control byte"
run build/doorhost wall add ""
expect 1
has "$said" "the text is empty"
run build/doorhost wall add "$(printf '%080d' 0)"
expect 1
has "$said" "the text has 80 characters; the line length l in etc/zvkline.ini is 70, the most a caller may type"
for wrong in "delete 11" "history 300" "history 0" "list --nodes 3"; do
  run build/doorhost wall $wrong
  expect 2
done
# history: 20 by default, at most 256.
for n in $(seq 25); do build/doorhost wall add "line $n" > /dev/null; done
[ "$(build/doorhost wall history | grep -c UTC)" = 20 ] || fail "history gives other than 20 lines"
[ "$(build/doorhost wall history 256 | grep -c UTC)" = 26 ] || fail "history 256 does not give all 26"
# The lock of a visit's save: add waits for it.
flock "$data/ZVK!LINE.DAT.lock" sleep 2 &
sleep 0.3
started=$(date +%s%N)
build/doorhost wall add "after the lock" > /dev/null
waited_ms=$((($(date +%s%N) - started) / 1000000))
wait
[ "$waited_ms" -ge 1000 ] || fail "add did not wait for the wall's lock ($waited_ms ms)"
has "$(build/doorhost wall list)" "10  after the lock    (sysop)"

# A hand edit: control bytes marked, a Ctrl-Z ends the file, the lines taken into the record.
printf '\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nhand \033[31mred\r\nafter\032ignored\r\n' > "$wall"
run build/doorhost wall list
expect 0
has "$said" " 9! hand \x1B[31mred"
has "$said" "10  after"
printf '%s\n' "$said" | grep -qF ignored && fail "list read behind the Ctrl-Z"
has "$said" "doorhost: line 9 (marked !) holds control bytes, which no caller can type"
taken=$(grep '^doorhost: record' <<< "$said" | as_on_page)
[ "$taken" = "$(shown_with "took in")" ] || fail "the record's note: $said"
has "$(build/doorhost wall history 2)" "recovered from the wall  ?"
run build/doorhost check
expect 1
checked=$(as_on_page <<< "$said")
has "$checked" "$(shown_with "control byte")"
has "$checked" "line 10: a Ctrl-Z (\x1A), where the door stops reading"
has "$checked" "2 problems found"
build/doorhost wall delete 9 > /dev/null

# A missing wall: clear makes it, ten empty lines of 20 bytes.
rm "$wall"
build/doorhost wall clear > /dev/null
[ "$(stat -c %s "$wall")" = 20 ] || fail "a wall made by clear is $(stat -c %s "$wall") bytes"

# A link in the wall's place is refused before the visit.
mkdir -p ~/linked
ln -s "$wall" ~/linked/ZVK\!LINE.DAT
run build/doorhost stdio --data-dir ~/linked < /dev/null
expect 1
has "$said" "the wall file $HOME/linked/ZVK!LINE.DAT is a symbolic link; the wall must be a regular file in the data directory"

# A group-writable data directory: the wall's files are read and write for its group.
mkdir -m 2775 ~/shared
build/doorhost wall add "shared" --data-dir ~/shared > /dev/null
for file in "ZVK!LINE.DAT" "ZVK!LINE.DAT.lock" "ZVK!LINE.DB"; do
  [ "$(stat -c %A ~/shared/"$file" | cut -c5-6)" = rw ] || fail "$file is $(stat -c %A ~/shared/"$file")"
done

# A damaged record: check names it and changes nothing, the next tool moves it aside and makes
# a new one from the wall's lines.
printf 'garbage%.0s' $(seq 3000) | dd of="$record" bs=1 seek=4096 conv=notrunc 2> /dev/null
run build/doorhost check
expect 1
has "$said" "record $record: it is damaged"
ls "$data" | grep -q damaged && fail "check moved the record"
run build/doorhost wall list
has "$said" "It was moved aside as $record.damaged-"
has "$said" "and a new record holds the wall's"
has "$said" ".recover"
ls "$data" | grep -qE '^ZVK!LINE\.DB\.damaged-[0-9]{8}-[0-9]{6}$' || fail "no ZVK!LINE.DB.damaged-YYYYMMDD-HHMMSS: $(ls "$data")"
run build/doorhost check
expect 0

# With --interbbs, the first merge makes the record before any line is stored.
mkdir -p ~/fresh ~/area ~/outbound
printf 'area = %s\nformat = msg\naddress = 21:1/999\nbbs = My Board\nexport = packets\nuplinks = 21:1/100\noutbound = %s\narea-name = FSX_DAT\n' \
  ~/area ~/outbound > ~/link.ini
build/doorhost wall list --data-dir ~/fresh > /dev/null 2>&1
[ ! -e ~/fresh/ZVK\!LINE.DB ] || fail "a list without --interbbs made a record"
build/doorhost wall list --data-dir ~/fresh --interbbs ~/link.ini > /dev/null 2>&1
[ -f ~/fresh/ZVK\!LINE.DB ] || fail "the first merge made no record"

# An SSH host key of the sysop's: check prints its fingerprint after its verdict.
ssh-keygen -q -t ed25519 -N '' -f ~/host_key
run build/doorhost check --ssh-key ~/host_key
expect 0
[ "$(sed -n 2p <<< "$said")" = "ssh host key ED25519 $(ssh-keygen -l -f ~/host_key | cut -d' ' -f2) ($HOME/host_key)" ] ||
  fail "check says: $said"
