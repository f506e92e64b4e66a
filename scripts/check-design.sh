#!/usr/bin/env bash
# Checks the rules of docs/design.md that the code can be held to by reading
# it, and fails on the first file and line that breaks one, naming the rule:
#
#   rooms      an #include of src/ may reach only its own room, the rooms
#              the "may use" column of the page's room table gives it
#              ("everything below" is every room below it in the table),
#              and src/failure/, which every room may throw from;
#   thrown     no string literal is thrown outside src/failure/ and src/cli/:
#              a failure's words come from the table of messages;
#   messages   no text of a failure, warning or hint ("Error:", "Warning:",
#              "Hint:", "Warrning:") is written outside src/failure/;
#   platform   #ifdef _WIN32 (or #if defined(_WIN32)) appears only in
#              src/platform/ and the entry point (src/cli/main.cpp);
#   threads    a thread_local holds nothing with a destructor: only numbers,
#              characters, booleans, pointers and arrays of them;
#   cmake      each room's library in CMakeLists.txt (zra_room) sees exactly
#              the rooms the table lets it use, and every room has one.
#
#   scripts/check-design.sh [ROOT]     (ROOT: the repository, by default the
#                                       one this script lies in)
set -euo pipefail

root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"
page=docs/design.md
for needed in "$page" CMakeLists.txt; do
  [ -f "$needed" ] || { echo "check-design: $needed not found in $root" >&2; exit 2; }
done

# The rooms in the table's order and what each may use.
mapfile -t table < <(awk -F'|' '
  /^## Rooms/ { inside = 1; next }
  inside && /^## / { exit }
  inside && $2 ~ /`src\/[a-z_]+\/`/ {
    room = $2; sub(/^[^`]*`src\//, "", room); sub(/\/`.*$/, "", room)
    print room "|" $4
  }' "$page")
[ "${#table[@]}" -gt 0 ] || { echo "check-design: no room table found in $page" >&2; exit 2; }
rooms=()
for row in "${table[@]}"; do rooms+=("${row%%|*}"); done
# "ROOM: ALLOWED..." lines for the checker below.
uses_list=""
for i in "${!table[@]}"; do
  room="${rooms[$i]}"
  uses="${table[$i]#*|}"
  list="$room failure"
  for other in "${rooms[@]}"; do
    [[ " $list " == *" $other "* ]] && continue
    case "$uses" in *"\`$other\`"*) list+=" $other" ;; esac
  done
  if [[ "$uses" == *"everything below"* ]]; then
    for other in "${rooms[@]:$((i + 1))}"; do [[ " $list " == *" $other "* ]] || list+=" $other"; done
  fi
  uses_list+="$room:$list"$'\n'
done

mapfile -t files < <(find src -name '*.cpp' -o -name '*.hpp' | sort)
findings="$(printf '%s' "$uses_list" | awk '
  # The rooms first (from standard input), then every source file.
  FILENAME == "-" {
    split($0, parts, ":"); n = split(parts[2], names, " ")
    for (k = 1; k <= n; ++k) allowed[parts[1] " " names[k]] = 1
    known[parts[1]] = parts[2]
    next
  }
  FNR == 1 {
    file = FILENAME; room = file; sub(/^src\//, "", room); sub(/\/.*$/, "", room)
    in_failure = room == "failure"; in_cli = room == "cli"
    may_ifdef = room == "platform" || file == "src/cli/main.cpp"
    if (!(room in known)) print "rooms|" file "|its folder is not a room of the design page"
  }
  # Comments are not code: a line that is one, and what follows //.
  { code = $0; sub(/\/\/.*$/, "", code) }
  code ~ /^[[:space:]]*\*/ { next }
  match(code, /^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+\//) {
    target = substr(code, RSTART, RLENGTH); sub(/^[^"]*"/, "", target); sub(/\/$/, "", target)
    if (!((room " " target) in allowed)) {
      print "rooms|" file ":" FNR "|" room " may not include " target "/ (it may use: " known[room] ")"
    }
  }
  !in_failure && !in_cli && code ~ /throw[[:space:]]+[A-Za-z_:]*[[:space:]]*\([[:space:]]*"/ {
    print "thrown|" file ":" FNR "|" $0
  }
  !in_failure && code ~ /"(Error|Warning|Warrning|Hint):/ { print "messages|" file ":" FNR "|" $0 }
  !may_ifdef && code ~ /^[[:space:]]*#[[:space:]]*(ifdef|ifndef)[[:space:]]+_WIN32/ { print "platform|" file ":" FNR "|" $0 }
  !may_ifdef && code ~ /^[[:space:]]*#[[:space:]]*(el)?if.*defined[[:space:]]*\(?[[:space:]]*_WIN32/ {
    print "platform|" file ":" FNR "|" $0
  }
  code ~ /(^|[^A-Za-z_])thread_local[[:space:]]/ {
    rest = code; sub(/^.*thread_local[[:space:]]+/, "", rest)
    while (sub(/^(static|const|constexpr|inline|volatile)[[:space:]]+/, "", rest)) {}
    plain = rest ~ /^(std::)?(u?int(8|16|32|64)?_t|size_t|ptrdiff_t|uintptr_t|intptr_t)[[:space:]*]/ ||
            rest ~ /^(unsigned|signed|int|long|short|char|bool|float|double|wchar_t|char8_t|char16_t|char32_t)[[:space:]*]/ ||
            rest ~ /^[A-Za-z_:]+[[:space:]]*\*/
    if (!plain) print "threads|" file ":" FNR "|" $0
  }
' - "${files[@]}")"

# The include roots of the build: zra_room(TARGET ROOM USED...) lines.
cmake_findings="$(printf '%s' "$uses_list" | awk '
  FILENAME == "-" { split($0, parts, ":"); table[parts[1]] = parts[2]; next }
  /^[[:space:]]*zra_room\(/ {
    line = $0; sub(/^[^(]*\(/, "", line); sub(/\).*$/, "", line)
    n = split(line, words, " ")
    room = words[2]; got = ""
    for (k = 2; k <= n; ++k) got = got " " words[k]
    seen[room] = 1
    if (!(room in table)) { print "cmake|CMakeLists.txt:" FNR "|" room " is not a room of the design page"; next }
    want = table[room]
    # The same rooms, in any order.
    split(want, w, " "); split(substr(got, 2), g, " ")
    delete in_want; delete in_got
    for (k in w) in_want[w[k]] = 1
    for (k in g) in_got[g[k]] = 1
    same = 1
    for (k in in_want) if (!(k in in_got)) same = 0
    for (k in in_got) if (!(k in in_want)) same = 0
    if (!same) print "cmake|CMakeLists.txt:" FNR "|" room " sees" got " where the table gives " want
  }
  END { for (room in table) if (!(room in seen)) print "cmake|CMakeLists.txt|no zra_room line for " room }
' - CMakeLists.txt)"
[ -z "$cmake_findings" ] || findings+="${findings:+$'\n'}$cmake_findings"

if [ -z "$findings" ]; then
  echo "check-design: ${#files[@]} files of src/ keep the rules of $page"
  exit 0
fi
while IFS='|' read -r rule where text; do
  echo "check-design: rule '$rule' broken at $where: $(echo "$text" | sed 's/^[[:space:]]*//')"
done <<< "$findings"
exit 1
