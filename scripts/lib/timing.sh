# Sourced by the build and test scripts: `phase NAME COMMAND...` runs the command and,
# when BM_TIMES names a folder, adds one line "NAME<TAB>seconds<TAB>exit status" to its
# phases.tsv, so a run can say at its end where its time went.
phase() {
  local name=$1; shift
  local start end rc=0
  start=$(date +%s.%N)
  "$@" || rc=$?
  end=$(date +%s.%N)
  if [ -n "${BM_TIMES:-}" ]; then
    mkdir -p "$BM_TIMES"
    awk -v n="$name" -v s="$start" -v e="$end" -v r="$rc" \
      'BEGIN { printf "%s\t%.1f\t%d\n", n, e - s, r }' >>"$BM_TIMES/phases.tsv"
  fi
  return "$rc"
}
