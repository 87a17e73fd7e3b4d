#pragma once
#include <string_view>

namespace bm::git {

// The awk program of the commit-msg hook. It is embedded in single quotes, so it holds
// none; `key`, `types`, `table` and (with the trailer) `co` come in as awk variables.
inline constexpr std::string_view kCommitMsgAwkFunctions = R"AWK(function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t\r]+$/, "", s); return s }
function kind(t,   lower, rows, n, i, cells, m, j) {
  if (t ~ /^Merge /) return "chore"
  if (t ~ /^Revert /) return "revert"
  lower = tolower(t)
  n = split(table, rows, ";")
  for (i = 1; i <= n; i++) {
    m = split(rows[i], cells, "|")
    for (j = 2; j <= m; j++) if (cells[j] != "" && index(lower, cells[j]) > 0) return cells[1]
  }
  return "feat"
}
function known(name,   n, i, list) {
  n = split(types, list, " ")
  for (i = 1; i <= n; i++) if (list[i] == name) return 1
  return 0
}
function form(line,   t, rb, c, head, name, tail) {
  t = trim(line)
  if (index(t, "[" key "]") == 1) return t
  if (t ~ /^(fixup|squash|amend)! /) return t
  if (substr(t, 1, 1) == "[") {
    rb = index(t, "]")
    if (rb > 0 && index(substr(t, 2, rb - 2), "-") > 0) t = trim(substr(t, rb + 1))
  }
  c = index(t, ":")
  if (c > 0) {
    head = substr(t, 1, c - 1)
    match(head, /^[A-Za-z]*/)
    name = tolower(substr(head, 1, RLENGTH))
    tail = substr(head, RLENGTH + 1)
    if (name != "" && known(name) && (tail == "" || tail == "!" || tail ~ /^\(.*\)!?$/))
      return "[" key "] " name tail ": " trim(substr(t, c + 1))
  }
  return "[" key "] " kind(t) ": " t
}
)AWK";

inline constexpr std::string_view kCommitMsgAwkPlain = R"AWK({
  if (!done && $0 !~ /^[ \t]*$/ && substr($0, 1, 1) != "#") { print form($0); done = 1; next }
  print
}
)AWK";

// With the trailer: every line is held until the end, then the trailer goes below the
// last content line, joining a trailer block when the last paragraph is one.
inline constexpr std::string_view kCommitMsgAwkTrailer = R"AWK(function strip_cr(s) { sub(/\r$/, "", s); return s }
function is_scissor(s) { return s ~ /^# -+ >8 -+/ }
function is_trailer(s) { return s ~ /^[A-Za-z0-9-]+:[ \t]+[^ \t]/ }
{
  n++
  lines[n] = $0
  clean = strip_cr($0)
  if (!sc && is_scissor(clean)) sc = n
  if (!sc) {
    if (!subj && clean !~ /^[ \t]*$/ && substr(clean, 1, 1) != "#") {
      subj = n
      if (trim(clean) ~ /^(fixup|squash|amend)! /) skip = 1
      lines[n] = form(lines[n])
      clean = strip_cr(lines[n])
    }
    if (clean !~ /^[ \t]*#/) {
      low = tolower(trim(clean))
      if (index(low, "co-authored-by:") == 1 && (index(low, "brindlemor") > 0 || index(low, "@EMAIL@") > 0)) present = 1
      if (clean !~ /^[ \t]*$/) last = n
    }
  }
}
END {
  if (co == "" || !subj || skip || present || last < subj) {
    for (i = 1; i <= n; i++) print lines[i]
    exit
  }
  blank = 0
  for (i = last - 1; i > subj; i--) if (strip_cr(lines[i]) ~ /^[ \t]*$/) { blank = i; break }
  block = 0
  if (blank) {
    any = 0; fits = 1; after = 0
    for (i = blank + 1; i <= last; i++) {
      c = strip_cr(lines[i])
      if (c ~ /^[ \t]*#/) continue
      if (is_trailer(c)) { any = 1; after = 1 }
      else if (!(after && c ~ /^[ \t]+[^ \t]/)) { fits = 0; break }
    }
    block = any && fits
  }
  for (i = 1; i <= last; i++) print lines[i]
  if (!block) print ""
  print co
  for (i = last + 1; i <= n; i++) print lines[i]
}
)AWK";

}  // namespace bm::git
