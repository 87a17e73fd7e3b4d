#!/bin/sh
# brindlemor-to-main: carries the work branch to main on the remote without touching a
# checkout, hands a refused push to a pull request, and syncs main back into the work
# branch. Run by `brindlemor-zor brindlemor-to-main`, which sets BRINDLEMOR_ZOR and
# WORK_BRANCH and makes runs in one folder take turns.
#
#   brindlemor-to-main.sh [--clashes | --sync | --pending] [--hand-off] [remote]
set -u

MODE=merge
HAND_OFF=0
REMOTE=origin
while [ $# -gt 0 ]; do
  case $1 in
    --clashes) MODE=clashes ;;
    --sync) MODE=sync ;;
    --pending) MODE=pending ;;
    --hand-off) HAND_OFF=1 ;;
    *) REMOTE=$1; break ;;
  esac
  shift
done
[ "${CLASH_HAND_OFF:-}" = 1 ] && HAND_OFF=1

WORK=${WORK_BRANCH:-brindlemor}
MAIN=${MAIN_BRANCH:-main}
FAIL_STATUS=1
[ "$MODE" = clashes ] && FAIL_STATUS=2
DEADLINE=${BRINDLEMOR_TO_MAIN_DEADLINE:-180}
NET_TRIES=${BRINDLEMOR_TO_MAIN_TRIES:-3}
RETRY_WAIT=${BRINDLEMOR_TO_MAIN_RETRY_WAIT:-10}
RACE_TRIES=${BRINDLEMOR_TO_MAIN_RACE_TRIES:-3}
GITHUB_HOST=${BRINDLEMOR_TO_MAIN_GITHUB_HOST:-github.com}
NET_OUT=
LOGS=${BRINDLEMOR_HOME:-${HOME:-}/.brindlemor}/logs
LOG_STATE=new
zor_bin=
HEALED=0
HANDED=0
SLUG=
GH=
GH_OUT=
GH_STATUS=0
push_out=

# --- helpers ---------------------------------------------------------------

say() {
  printf '[brindlemor-to-main] %s\n' "$*"
  if [ "$LOG_STATE" = new ]; then
    if mkdir -p "$LOGS" 2>/dev/null; then
      LOG_STATE=on
    else
      LOG_STATE=off
      printf '[brindlemor-to-main] could not write to the log in %s\n' "$LOGS"
    fi
  fi
  if [ "$LOG_STATE" = on ]; then
    printf '%s %s brindlemor-to-main: %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$$" "$*" \
      >>"$LOGS/brindlemor.log" 2>/dev/null
  fi
  return 0
}

fail() {
  say "FAILED: $*"
  exit "$FAIL_STATUS"
}

idle() {
  say "nothing to do: $*"
  exit 0
}

short() {
  git rev-parse --short --end-of-options "$1" 2>/dev/null || printf '%s\n' "$1"
}

first_words() {
  printf '%s\n' "$NET_OUT" | sed -n '/[^[:space:]]/{p;q;}'
}

first_line_of() {
  printf '%s\n' "$1" | sed -n '/[^[:space:]]/{p;q;}'
}

is_ancestor() {
  git merge-base --is-ancestor --end-of-options "$1" "$2" 2>/dev/null
}

commit_of() {
  git rev-parse -q --verify --end-of-options "$1^{commit}" 2>/dev/null
}

# A branch name git takes as a plain branch, never read as an option.
safe_branch() {
  case $1 in
    ''|-*) return 1 ;;
  esac
  git check-ref-format --branch "$1" >/dev/null 2>&1
}

# Runs a command cut after DEADLINE seconds with its whole process group; 124 when cut.
deadline() {
  if [ -x /usr/bin/perl ]; then
    /usr/bin/perl -e '
      my $limit = shift @ARGV;
      my $pid = fork();
      exit 126 unless defined $pid;
      if ($pid == 0) {
        setpgrp(0, 0);
        exec { $ARGV[0] } @ARGV;
        require POSIX;
        POSIX::_exit(127);
      }
      my $cut = 0;
      $SIG{ALRM} = sub {
        if ($cut) { kill "KILL", -$pid; }
        else { $cut = 1; kill "TERM", -$pid; alarm 2; }
      };
      alarm $limit;
      my $got;
      do { $got = waitpid($pid, 0); } while ($got == -1 && $!{EINTR});
      my $status = $?;
      alarm 0;
      exit 124 if $cut;
      exit 128 + ($status & 127) if $status & 127;
      exit $status >> 8;
    ' "$DEADLINE" "$@" </dev/null
    return $?
  fi
  "$@" </dev/null &
  dl_pid=$!
  (
    sleep "$DEADLINE"
    pkill -TERM -P "$dl_pid" 2>/dev/null
    kill -TERM "$dl_pid" 2>/dev/null
    exit 7
  ) &
  dl_dog=$!
  wait "$dl_pid"
  dl_status=$?
  kill "$dl_dog" 2>/dev/null
  wait "$dl_dog"
  [ $? -eq 7 ] && return 124
  return "$dl_status"
}

# A git talk with the remote, with deadline and bounded retries; output in NET_OUT.
net() {
  net_try=1
  net_wait=$RETRY_WAIT
  while :; do
    NET_OUT=$(deadline git -c core.hooksPath=/dev/null "$@" 2>&1)
    net_status=$?
    [ "$net_status" -eq 0 ] && return 0
    if [ "$net_status" -eq 124 ]; then
      NET_OUT="cut after ${DEADLINE}s with no answer
$NET_OUT"
    fi
    if printf '%s\n' "$NET_OUT" | grep -Eq 'rejected|non-fast-forward|declined|denied|protected branch'; then
      return "$net_status"
    fi
    [ "$net_try" -ge "$NET_TRIES" ] && return "$net_status"
    say "git $1 to $REMOTE failed (try $net_try of $NET_TRIES): $(first_words); trying again in ${net_wait}s"
    sleep "$net_wait"
    net_try=$((net_try + 1))
    net_wait=$((net_wait * 3))
  done
}

# The clashing files of a merge-tree output, indented, one a line.
clashing() {
  printf '%s\n' "$1" | sed '1d' | sed '/^$/d' | sed 's/^/  /'
}

clash_files_joined() {
  printf '%s\n' "$1" | sed '1d' | sed '/^$/d' | awk 'BEGIN { s = "" } { s = (s == "" ? $0 : s ", " $0) } END { print s }'
}

# Missions that reached the other side but not the work branch.
main_only() {
  mo_other=$1
  mo_label=$2
  mo_nums=$(git log --format=%s --end-of-options "$work..$mo_other" 2>/dev/null |
    grep -o 'Merge mission [0-9][0-9]*' | sed 's/^Merge mission //' | sort -n -u |
    sed 's/^/#/' | tr '\n' ' ' | sed 's/ *$//')
  if [ -n "$mo_nums" ]; then
    say "missions only on $mo_label: $mo_nums"
  else
    mo_count=$(git rev-list --count --end-of-options "$work..$mo_other" 2>/dev/null || echo 0)
    say "missions only on $mo_label: none ($mo_count commits only on $mo_label)"
  fi
}

# The last commits of each side that changed each of the first ten clashing files.
sides() {
  sd_other=$1
  sd_label=$2
  printf '%s\n' "$3" | sed '1d' | sed '/^$/d' | sed -n '1,10p' | while IFS= read -r sd_file; do
    git log --format='%h %s' -n 3 --end-of-options "$work..$sd_other" -- "$sd_file" 2>/dev/null |
      while IFS= read -r sd_line; do say "$sd_file on $sd_label: $sd_line"; done
    git log --format='%h %s' -n 3 --end-of-options "$sd_other..$work" -- "$sd_file" 2>/dev/null |
      while IFS= read -r sd_line; do say "$sd_file on $WORK: $sd_line"; done
  done
}

find_zor() {
  if [ -n "${BRINDLEMOR_ZOR:-}" ] && [ -x "$BRINDLEMOR_ZOR" ] && [ ! -d "$BRINDLEMOR_ZOR" ]; then
    zor_bin=$BRINDLEMOR_ZOR
    return 0
  fi
  zor_bin=$(command -v brindlemor-zor 2>/dev/null || command -v Brindlemor-zor 2>/dev/null || true)
  [ -n "$zor_bin" ]
}

HEADS=
has_remote_head() {
  printf '%s\n' "$HEADS" | awk -v want="refs/heads/$1" '$2 == want { found = 1 } END { exit found ? 0 : 1 }'
}

project_folder() {
  if [ -n "${BRINDLEMOR_PROJECT:-}" ]; then
    printf '%s\n' "$BRINDLEMOR_PROJECT"
    return
  fi
  git rev-parse --show-toplevel 2>/dev/null || pwd
}

# --- local branches and workflows after a landing -------------------------

checked_out_folder() {
  git worktree list --porcelain 2>/dev/null |
    awk -v want="branch refs/heads/$1" 'substr($0, 1, 9) == "worktree " { w = substr($0, 10) } $0 == want { print w; exit }'
}

# Submodule paths of a folder that are safe to name to git and checked out.
submodule_paths() {
  [ -f "$1/.gitmodules" ] || return 0
  git -C "$1" config -f .gitmodules --get-regexp '^submodule\..*\.path$' 2>/dev/null |
    while read -r sm_key sm_path; do
      case $sm_path in
        ''|/*|-*) continue ;;
      esac
      case /$sm_path/ in
        */../*) continue ;;
      esac
      [ -e "$1/$sm_path/.git" ] && printf '%s\n' "$sm_path"
    done
}

# synced, own, unknown, behind or apart.
submodule_state() {
  ss_have=$(git -C "$1/$2" rev-parse -q --verify HEAD 2>/dev/null)
  ss_rec=$(git -C "$1" rev-parse -q --verify "HEAD:$2" 2>/dev/null)
  if [ -z "$ss_have" ] || [ -z "$ss_rec" ] || [ "$ss_have" = "$ss_rec" ]; then
    echo synced
  elif [ -n "$(git -C "$1/$2" status --porcelain 2>/dev/null)" ]; then
    echo own
  elif ! git -C "$1/$2" cat-file -e "$ss_rec^{commit}" 2>/dev/null; then
    echo unknown
  elif git -C "$1/$2" merge-base --is-ancestor "$ss_have" "$ss_rec" 2>/dev/null; then
    echo behind
  else
    echo apart
  fi
}

sync_submodules() {
  submodule_paths "$1" | while IFS= read -r sp; do
    st=$(submodule_state "$1" "$sp")
    rec=$(git -C "$1" rev-parse -q --verify "HEAD:$sp" 2>/dev/null)
    rec9=$(printf '%s' "$rec" | cut -c1-9)
    if [ "$st" = unknown ]; then
      if ! sm_out=$(git -C "$1/$sp" -c core.hooksPath=/dev/null fetch -q 2>&1 </dev/null); then
        say "submodule $sp could not fetch $rec9: $(first_line_of "$sm_out")"
      fi
      st=$(submodule_state "$1" "$sp")
      [ "$st" = unknown ] && st=apart
    fi
    have=$(git -C "$1/$sp" rev-parse --short HEAD 2>/dev/null)
    case $st in
      behind)
        if sm_out=$(git -C "$1" -c core.hooksPath=/dev/null submodule update -q -- "$sp" 2>&1 </dev/null); then
          say "synced submodule $sp $have -> $(git -C "$1/$sp" rev-parse --short HEAD 2>/dev/null)"
        else
          say "submodule $sp left at $have: $(first_line_of "$sm_out")"
        fi ;;
      own) say "submodule $sp left at $have: it has changes of its own" ;;
      apart) say "submodule $sp left at $have: not behind the recorded $rec9" ;;
    esac
  done
}

# Uncommitted hand changes of a folder, one path a line.
hand_changes() {
  hc_behind=$(submodule_paths "$1" | while IFS= read -r sp; do
    [ "$(submodule_state "$1" "$sp")" = behind ] && printf '%s\n' "$sp"
  done)
  git -C "$1" status --porcelain --untracked-files=all 2>/dev/null | while IFS= read -r hc_line; do
    hc_path=${hc_line#???}
    case $hc_path in
      *' -> '*) hc_path=${hc_path##* -> } ;;
    esac
    case /$hc_path in
      */.merge_file_*|*/.DS_Store|*/._*|*/Thumbs.db|*/desktop.ini|*/CLAUDE.local.md|*/AGENTS.override.md) continue ;;
    esac
    if [ -n "$hc_behind" ] && printf '%s\n' "$hc_behind" | grep -Fxq -- "$hc_path"; then
      continue
    fi
    printf '%s\n' "$hc_path"
  done
}

advance() {
  av_branch=$1
  av_to=$2
  av_old=$(commit_of "refs/heads/$av_branch") || { say "no local $av_branch"; return 0; }
  av_folder=$(checked_out_folder "$av_branch")
  [ -n "$av_folder" ] && sync_submodules "$av_folder"
  if [ "$av_old" = "$av_to" ]; then
    say "local $av_branch is at $(short "$av_to")"
    return 0
  fi
  if ! is_ancestor "$av_old" "$av_to"; then
    say "local $av_branch has commits $REMOTE lacks: left at $(short "$av_old")"
    return 0
  fi
  if [ -z "$av_folder" ]; then
    if git update-ref -m "brindlemor-to-main: fast-forward" --end-of-options "refs/heads/$av_branch" "$av_to" "$av_old" 2>/dev/null; then
      say "moved local $av_branch to $(short "$av_to")"
    else
      say "local $av_branch left at $(short "$av_old"): it moved meanwhile"
    fi
    return 0
  fi
  av_stray=$(hand_changes "$av_folder")
  if [ -n "$av_stray" ]; then
    av_count=$(printf '%s\n' "$av_stray" | wc -l | tr -d ' ')
    av_first=$(printf '%s\n' "$av_stray" | sed -n '1,3p' | tr '\n' ' ')
    say "$av_folder holds $av_count uncommitted change(s) before $av_branch moves: $av_first- Brindlemor offers to move them to $WORK"
  fi
  if av_out=$(git -C "$av_folder" -c core.hooksPath=/dev/null merge -q --ff-only --end-of-options "$av_to" 2>&1 </dev/null); then
    say "fast-forwarded local $av_branch in $av_folder to $(short "$av_to")"
    sync_submodules "$av_folder"
  else
    say "local $av_branch in $av_folder left at $(short "$av_old"): $(first_line_of "$av_out")"
  fi
}

# The workflows whose definition files main gained or changed between two commits.
refresh() {
  rf_from=$1
  rf_to=$2
  rf_files=$(git diff --name-only --diff-filter=AMR --end-of-options "$rf_from" "$rf_to" -- 2>/dev/null | grep '\.workflow\.json$')
  [ -n "$rf_files" ] || return 0
  if ! find_zor; then
    say "workflow files changed on $MAIN but no brindlemor-zor to refresh them"
    return 0
  fi
  rf_tmp=$(mktemp -d "${TMPDIR:-/tmp}/bm-refresh.XXXXXX" 2>/dev/null) || {
    say "workflow files not refreshed: no temporary folder"
    return 0
  }
  rf_project=${BRINDLEMOR_PROJECT:-$(git rev-parse --show-toplevel 2>/dev/null)}
  printf '%s\n' "$rf_files" | while IFS= read -r rf_file; do
    rm -f "$rf_tmp/definition.json" "$rf_tmp/was.json"
    if ! git show --end-of-options "$rf_to:$rf_file" >"$rf_tmp/definition.json" 2>/dev/null; then
      say "$rf_file: could not read it on $MAIN"
      continue
    fi
    rf_was=
    if git cat-file -e --end-of-options "$rf_from:$rf_file" 2>/dev/null &&
      git show --end-of-options "$rf_from:$rf_file" >"$rf_tmp/was.json" 2>/dev/null; then
      rf_was=$rf_tmp/was.json
    fi
    if rf_out=$("$zor_bin" workflow refresh "$rf_project" "$rf_tmp/definition.json" ${rf_was:+"$rf_was"} 2>&1 </dev/null); then
      say "$rf_file: $rf_out"
    else
      say "$rf_file: refresh failed: $(printf '%s\n' "$rf_out" | sed '/^$/d' | tail -n 1)"
    fi
  done
  rm -rf "$rf_tmp"
}

# --- the pull-request hand-off --------------------------------------------

is_rule_refusal() {
  if printf '%s\n' "$1" | grep -Eiq 'non-fast-forward|fetch first|stale info'; then
    return 1
  fi
  printf '%s\n' "$1" | grep -Eiq 'GH006|GH013|rule violation|protected branch|through a pull request|hook declined|push declined|\[remote rejected\]'
}

refusal_reason() {
  rr_text=$(printf '%s\n' "$1" | tr -d '\r')
  rr=$(printf '%s\n' "$rr_text" | sed -n 's/^remote:[[:blank:]]*//p' |
    sed 's/^[Ee][Rr][Rr][Oo][Rr]:[[:blank:]]*//' | sed 's/[[:blank:]]*$//' | sed -n '/./{p;q;}')
  if [ -z "$rr" ]; then
    rr=$(printf '%s\n' "$rr_text" | grep -F '[remote rejected]' | sed -n '1{s/^.*\[remote rejected\][^(]*(\([^)]*\)).*$/\1/p;}')
  fi
  printf '%s\n' "${rr:-direct push declined by remote rules}"
}

gh_reason() {
  gr=$(printf '%s\n' "$1" | sed 's/^[[:blank:]]*//; s/[[:blank:]]*$//' | sed -n '/./{p;q;}')
  printf '%s\n' "${gr:-gh exited with no message}"
}

# gh under the deadline, output and status in GH_OUT and GH_STATUS.
gh_run() {
  GH_OUT=$(GH_PROMPT_DISABLED=1 deadline "$GH" "$@" 2>&1)
  GH_STATUS=$?
  return "$GH_STATUS"
}

# A `gh pr` command with the repository named when it is known.
gh_pr() {
  gp_sub=$1
  shift
  if [ -n "$SLUG" ]; then
    gh_run pr "$gp_sub" -R "$SLUG" "$@"
  else
    gh_run pr "$gp_sub" "$@"
  fi
}

repo_slug() {
  rs_url=$(git config --get "remote.$REMOTE.url" 2>/dev/null || git remote get-url -- "$REMOTE" 2>/dev/null) || return 0
  rs_host=$(printf '%s' "$GITHUB_HOST" | sed 's/[.]/[.]/g')
  rs=$(printf '%s\n' "$rs_url" | sed -nE \
    -e "s#^https?://([^@/]+@)?$rs_host(:[0-9]+)?/([^/]+)/([^/]+)/?\$#\\3/\\4#p" \
    -e "s#^ssh://([^@/]+@)?$rs_host(:[0-9]+)?/([^/]+)/([^/]+)/?\$#\\3/\\4#p" \
    -e "s#^git://$rs_host(:[0-9]+)?/([^/]+)/([^/]+)/?\$#\\2/\\3#p" \
    -e "s#^([^@/:]+@)?$rs_host:([^/]+)/([^/]+)/?\$#\\2/\\3#p" | sed -n '1p' | sed 's/[.]git$//')
  # Only plain owner and name go on to gh.
  case $rs in
    */*/*|-*|*[!A-Za-z0-9._/-]*) return 0 ;;
  esac
  printf '%s\n' "$rs"
}

pr_age() {
  gh_pr view "$1" --json createdAt --jq .createdAt || return 0
  pa_at=$(printf '%s\n' "$GH_OUT" | sed -n '1p')
  [ -n "$pa_at" ] || return 0
  pa_then=$(date -u -d "$pa_at" +%s 2>/dev/null || date -u -j -f '%Y-%m-%dT%H:%M:%SZ' "$pa_at" +%s 2>/dev/null) || return 0
  [ -n "$pa_then" ] || return 0
  echo $(($(date +%s) - pa_then))
}

main_requires_checks() {
  mr_repo=${SLUG:-'{owner}/{repo}'}
  gh_run api "repos/$mr_repo/rules/branches/$MAIN"
  case $GH_OUT in
    *required_status_checks*) return 0 ;;
  esac
  gh_run api "repos/$mr_repo/branches/$MAIN/protection/required_status_checks" || return 1
  printf '%s\n' "$GH_OUT" | tr -d ' \n\t' | grep -Eq '"(contexts|checks)":\[[^]]'
}

mark_pending() {
  mp_url=$1
  mp_now=$(date +%s)
  mp_start=$mp_now
  mp_limit=${BRINDLEMOR_TO_MAIN_PENDING_LIMIT:-86400}
  if [ -f "$PENDING_FILE" ] && grep -Fq "sync pull request $mp_url into" "$PENDING_FILE" 2>/dev/null; then
    mp_was=$(sed -n 's/.*pending since \([0-9][0-9]*\).*/\1/p' "$PENDING_FILE" | sed -n '1p')
    [ -n "$mp_was" ] && mp_start=$mp_was
  fi
  if [ $((mp_now - mp_start)) -ge "$mp_limit" ]; then
    rm -f "$PENDING_FILE"
    say "gave up waiting on sync pull request $mp_url: pending for $(((mp_now - mp_start) / 3600))h (limit ${mp_limit}s), left open for a hand merge or review; the probe no longer brings the run back"
    return 1
  fi
  if ! printf 'sync pull request %s into %s waits on required checks (left %s, pending since %s)\n' \
    "$mp_url" "$MAIN" "$(date '+%Y-%m-%d %H:%M:%S')" "$mp_start" >"$PENDING_FILE" 2>/dev/null; then
    say "could not write $PENDING_FILE"
  fi
  return 0
}

clear_pending() {
  if [ -f "$PENDING_FILE" ]; then
    rm -f "$PENDING_FILE"
    say "no sync pull request waits on checks any more: cleared $(basename "$PENDING_FILE")"
  fi
}

record_ship_pr() {
  find_zor || return 0
  "$zor_bin" pr-ship record --branch "$1" --tip "$2" --url "$3" --base "$MAIN" --work "$WORK" \
    --project "$(project_folder)" >/dev/null 2>&1 </dev/null || true
}

complete_sync_pr() {
  cs_url=$1
  gh_pr checks --required "$cs_url"
  ck_status=$GH_STATUS
  ck_out=$GH_OUT
  cs_state=failed
  if [ "$ck_status" -eq 0 ]; then
    cs_state=passed
  elif [ "$ck_status" -eq 8 ]; then
    cs_state=pending
  elif [ "$ck_status" -eq 124 ]; then
    say "required checks of $cs_url could not be read: gh timed out after ${DEADLINE}s; left for the next run"
    return 0
  elif printf '%s\n' "$ck_out" | grep -Eiq 'no required checks|no checks reported'; then
    cs_state=none
    cs_age=$(pr_age "$cs_url")
    if [ -n "$cs_age" ] && [ "$cs_age" -lt "${BRINDLEMOR_TO_MAIN_FRESH_PR:-300}" ]; then
      say "$cs_url is ${cs_age}s old and reports no checks yet: CI has not registered, treated as pending"
      cs_state=pending
    elif main_requires_checks; then
      say "$cs_url reports no checks yet but rules on $MAIN require status checks: treated as pending"
      cs_state=pending
    fi
  fi
  case $cs_state in
    pending)
      if mark_pending "$cs_url"; then
        say "required checks of $cs_url are still pending: left open for the next run (the watching bot runs it again within its probe interval)"
      fi
      return 0 ;;
    failed)
      clear_pending
      say "required checks of $cs_url did not pass ($(gh_reason "$ck_out")): left open for a fix, not merged"
      return 0 ;;
    passed) say "required checks of $cs_url passed: completing it with a squash merge (auto-merge is not allowed, no --admin)" ;;
    none) say "$cs_url has no required checks: completing it with a squash merge (auto-merge is not allowed, no --admin)" ;;
  esac
  if gh_pr merge --squash "$cs_url"; then
    clear_pending
    say "completed sync pull request $cs_url with a squash merge"
    return 0
  fi
  mg_out=$GH_OUT
  if printf '%s\n' "$mg_out" | grep -Eiq 'base branch policy prohibits|required status check|checks? (are|is) (still )?(pending|in progress|expected)|waiting for status'; then
    if mark_pending "$cs_url"; then
      say "sync pull request $cs_url was not merged yet: $(gh_reason "$mg_out"); left pending for the next run, no rule bypassed"
    fi
    return 0
  fi
  clear_pending
  say "sync pull request $cs_url was not merged: $(gh_reason "$mg_out"); left open, no rule bypassed"
  return 0
}

try_auto_merge() {
  am_url=$1
  if gh_pr merge --auto --squash "$am_url"; then
    say "enabled auto-merge (squash) on $am_url"
    clear_pending
  else
    say "auto-merge (squash) not enabled on $am_url: $(gh_reason "$GH_OUT")"
    complete_sync_pr "$am_url"
  fi
  return 0
}

hand_off_to_pr() {
  if [ $# -gt 0 ] && [ -n "$1" ]; then
    rule_why=$1
  else
    rule_why=$(refusal_reason "$push_out")
  fi
  GH=${BRINDLEMOR_TO_MAIN_GH:-$(command -v gh 2>/dev/null || true)}
  if [ -z "$GH" ] || [ ! -x "$GH" ] || [ -d "$GH" ]; then
    printf '%s\n' "$push_out" >&2
    fail "$REMOTE/$MAIN was not pushed: direct push refused by repository rules ($rule_why), and pull request failed (gh was not found)"
  fi
  SLUG=$(repo_slug)
  ship_branch=ship/$WORK/$(git rev-parse --short=7 --end-of-options "$work")
  proj=$(project_folder)
  if find_zor; then
    covered_url=$("$zor_bin" pr-ship find-open --tip "$work" --remote "$REMOTE" --main "$MAIN" --work "$WORK" \
      --project "$proj" 2>/dev/null </dev/null | grep -E '^https?://' | sed -n '1p')
    if [ -n "$covered_url" ]; then
      say "direct push to $REMOTE/$MAIN refused by repository rules ($rule_why); pull request already open covering $(short "$work") -> $MAIN: $covered_url"
      try_auto_merge "$covered_url"
      return 0
    fi
  fi
  pr_fail_out=
  if gh_pr list --state open --base "$MAIN" --head "$ship_branch" --limit 1 --json url --jq '.[0].url // empty'; then
    existing_url=$(printf '%s\n' "$GH_OUT" | grep -E '^https?://' | sed -n '1p')
    if [ -n "$existing_url" ]; then
      say "direct push to $REMOTE/$MAIN refused by repository rules ($rule_why); pull request already open for $ship_branch -> $MAIN: $existing_url"
      record_ship_pr "$ship_branch" "$work" "$existing_url"
      try_auto_merge "$existing_url"
      return 0
    fi
    if gh_pr list --state open --base "$MAIN" --limit 50 --json url,headRefName,headRefOid && [ -x /usr/bin/perl ]; then
      same_tip_url=$(printf '%s' "$GH_OUT" | /usr/bin/perl -MJSON::PP -e '
        my ($prefix, $oid) = @ARGV;
        local $/; my $list = eval { JSON::PP::decode_json(<STDIN>) };
        exit 0 unless ref $list eq "ARRAY";
        for my $pr (@$list) {
          next unless ref $pr eq "HASH";
          my ($name, $tip, $url) = map { defined $_ ? $_ : "" } @$pr{qw(headRefName headRefOid url)};
          if (index($name, $prefix) == 0 && $tip eq $oid && $url =~ m{^https?://}) { print "$url\n"; last; }
        }' "ship/$WORK/" "$work" 2>/dev/null)
      if [ -n "$same_tip_url" ]; then
        say "direct push to $REMOTE/$MAIN refused by repository rules ($rule_why); pull request already open for commit $(short "$work") -> $MAIN: $same_tip_url"
        record_ship_pr "$ship_branch" "$work" "$same_tip_url"
        try_auto_merge "$same_tip_url"
        return 0
      fi
    fi
    if ! net push -q --end-of-options "$REMOTE" "$work:refs/heads/$ship_branch"; then
      fail "could not push frozen snapshot branch $ship_branch to $REMOTE: $(first_words)"
    fi
    say "pushed frozen snapshot branch $REMOTE/$ship_branch at $(short "$work")"
    count=$(git rev-list --count --end-of-options "refs/remotes/$REMOTE/$MAIN..$work" 2>/dev/null || echo 0)
    commit_word=commits
    [ "$count" = 1 ] && commit_word=commit
    pr_title=
    pr_body=
    if find_zor; then
      pr_title=$("$zor_bin" pr-report --base "refs/remotes/$REMOTE/$MAIN" --head "$work" --project "$proj" \
        --rule-reason "$rule_why" --format title 2>/dev/null </dev/null) || pr_title=
      pr_body=$("$zor_bin" pr-report --base "refs/remotes/$REMOTE/$MAIN" --head "$work" --project "$proj" \
        --rule-reason "$rule_why" --format body 2>/dev/null </dev/null) || pr_body=
    fi
    [ -n "$pr_title" ] || pr_title="Ship $count $commit_word from $ship_branch into $MAIN"
    if [ -z "$pr_body" ]; then
      pr_body="Direct push to \`$MAIN\` was refused by repository rules ($rule_why), so \`brindlemor-to-main\` opened this frozen snapshot pull request from \`$ship_branch\`.

Commits ($count):
$(git log --oneline -n 30 --end-of-options "refs/remotes/$REMOTE/$MAIN..$work" 2>/dev/null | sed 's/^/- /')"
    fi
    if gh_pr create --base "$MAIN" --head "$ship_branch" --title="$pr_title" --body="$pr_body"; then
      pr_url=$(printf '%s\n' "$GH_OUT" | grep -E '^https?://' | tail -n 1)
      if [ -n "$pr_url" ]; then
        say "direct push to $REMOTE/$MAIN refused by repository rules ($rule_why); opened pull request for $ship_branch -> $MAIN ($count $commit_word): $pr_url"
        record_ship_pr "$ship_branch" "$work" "$pr_url"
        try_auto_merge "$pr_url"
        return 0
      fi
      GH_OUT="gh printed no pull request URL"
      GH_STATUS=1
    elif printf '%s\n' "$GH_OUT" | grep -iq 'already exists'; then
      existing_url=$(printf '%s\n' "$GH_OUT" | grep -oE 'https?://[^[:space:]]+' | sed -n '1p')
      if [ -n "$existing_url" ]; then
        say "direct push to $REMOTE/$MAIN refused by repository rules ($rule_why); pull request already open for $ship_branch -> $MAIN: $existing_url"
        record_ship_pr "$ship_branch" "$work" "$existing_url"
        try_auto_merge "$existing_url"
        return 0
      fi
    fi
  fi
  if [ "$GH_STATUS" -eq 124 ]; then
    pr_why="gh timed out after ${DEADLINE}s"
  else
    pr_why=$(gh_reason "$GH_OUT")
  fi
  printf '%s\n' "$push_out" >&2
  printf '%s\n' "$GH_OUT" >&2
  fail "$REMOTE/$MAIN was not pushed: direct push refused by repository rules ($rule_why), and pull request failed ($pr_why)"
}

heal_shipped_prs() {
  find_zor || return 0
  hs_out=$("$zor_bin" pr-ship heal --project "$(project_folder)" --remote "$REMOTE" --main "$MAIN" --work "$WORK" 2>&1 </dev/null)
  hs_status=$?
  case $hs_status in
    0)
      printf '%s\n' "$hs_out" | sed '/^[[:space:]]*$/d' | while IFS= read -r hs_line; do say "$hs_line"; done ;;
    3)
      printf '%s\n' "$hs_out" | sed '/^[[:space:]]*$/d' | while IFS= read -r hs_line; do say "$hs_line"; done
      if [ "$HAND_OFF" = 1 ]; then
        say "nothing pushed; rebase conflict handed to the next step for clash settlement on $WORK"
        exit 0
      fi
      fail "rebase conflict while healing merged ship PR on $WORK" ;;
    *)
      [ -n "$hs_out" ] && say "ship PR heal skipped: $(first_line_of "$hs_out")" ;;
  esac
  return 0
}

# --- other work branches ---------------------------------------------------

check_other_work_branches() {
  cw_result=$1
  net ls-remote --heads --end-of-options "$REMOTE" 'refs/heads/brindlemor-*' || return 0
  cw_tmp=$(mktemp "${TMPDIR:-/tmp}/bm-clash-check.XXXXXX" 2>/dev/null) || return 0
  printf '%s\n' "$NET_OUT" | awk 'substr($2, 1, 11) == "refs/heads/" { print $1, substr($2, 12) }' >"$cw_tmp"
  hit_branch=
  hit_sha=
  hit_merged=
  while read -r cw_sha cw_branch; do
    [ "$cw_branch" = "$WORK" ] && continue
    safe_branch "$cw_branch" || continue
    if ! git cat-file -e "$cw_sha^{commit}" 2>/dev/null; then
      net fetch -q --end-of-options "$REMOTE" "+refs/heads/$cw_branch:refs/remotes/$REMOTE/$cw_branch" || continue
    fi
    cw_sha=$(commit_of "$cw_sha") || continue
    is_ancestor "$cw_result" "$cw_sha" && continue
    is_ancestor "$cw_sha" "$cw_result" && continue
    cw_merged=$(git merge-tree --write-tree --name-only --no-messages --end-of-options "$cw_result" "$cw_sha" 2>&1)
    if [ $? -eq 1 ]; then
      hit_branch=$cw_branch
      hit_sha=$cw_sha
      hit_merged=$cw_merged
      break
    fi
  done <"$cw_tmp"
  rm -f "$cw_tmp"
  [ -n "$hit_branch" ] || return 0
  hit_files=$(clash_files_joined "$hit_merged")
  if [ "$MODE" = clashes ]; then
    say "$WORK ($(short "$work")) clashes with $REMOTE/$hit_branch ($(short "$hit_sha")) in:"
    clashing "$hit_merged"
    main_only "$hit_sha" "$REMOTE/$hit_branch"
    sides "$hit_sha" "$REMOTE/$hit_branch" "$hit_merged"
    exit 1
  fi
  say "to-main: clash with $REMOTE/$hit_branch in $hit_files"
  clashing "$hit_merged"
  if [ "$HAND_OFF" = 1 ]; then
    say "nothing pushed; clash with $REMOTE/$hit_branch in $hit_files handed to the next step"
    exit 0
  fi
  fail "nothing pushed; landing $WORK clashes with $REMOTE/$hit_branch in $hit_files"
}

# --- pushing the local work branch first -----------------------------------

push_local() {
  mine=$(commit_of "refs/heads/$WORK") || return 0
  if has_remote_head "$WORK"; then
    net fetch -q --end-of-options "$REMOTE" "+refs/heads/$WORK:refs/remotes/$REMOTE/$WORK" ||
      fail "could not fetch $WORK from $REMOTE: $(first_words)"
    theirs=$(commit_of "refs/remotes/$REMOTE/$WORK") || fail "no $REMOTE/$WORK"
    [ "$mine" = "$theirs" ] && return 0
    is_ancestor "$mine" "$theirs" && return 0
    if ! is_ancestor "$theirs" "$mine"; then
      net fetch -q --end-of-options "$REMOTE" "+refs/heads/$MAIN:refs/remotes/$REMOTE/$MAIN" ||
        fail "could not fetch $MAIN from $REMOTE: $(first_words)"
      heal_shipped_prs
      HEALED=1
      mine=$(commit_of "refs/heads/$WORK") || return 0
      theirs=$(commit_of "refs/remotes/$REMOTE/$WORK") || fail "no $REMOTE/$WORK"
      [ "$mine" = "$theirs" ] && return 0
      is_ancestor "$mine" "$theirs" && return 0
    fi
    if ! is_ancestor "$theirs" "$mine"; then
      pl_merged=$(git merge-tree --write-tree --name-only --no-messages --end-of-options "$theirs" "$mine" 2>&1)
      pl_status=$?
      if [ "$pl_status" -eq 1 ]; then
        say "local $WORK ($(short "$mine")) clashes with $REMOTE/$WORK ($(short "$theirs")) in:"
        clashing "$pl_merged"
        if [ "$HAND_OFF" = 1 ]; then
          say "nothing pushed; handed to the next step, which queues a mission that merges $REMOTE/$WORK and $REMOTE/$MAIN into $WORK"
          exit 0
        fi
        fail "nothing pushed; local $WORK clashes with $REMOTE/$WORK"
      fi
      [ "$pl_status" -eq 0 ] || fail "git merge-tree could not merge local $WORK with $REMOTE/$WORK: $pl_merged"
      pl_tree=$(printf '%s\n' "$pl_merged" | sed -n '1p')
      merge_commit=$(git commit-tree -p "$theirs" -p "$mine" -m "Merge local '$WORK' with $REMOTE/$WORK" \
        --end-of-options "$pl_tree" 2>/dev/null) || fail "could not make the merge commit for diverged $WORK"
      net push -q --end-of-options "$REMOTE" "$merge_commit:refs/heads/$WORK" ||
        fail "could not push merged $WORK to $REMOTE/$WORK: $(first_words)"
      git update-ref --end-of-options "refs/remotes/$REMOTE/$WORK" "$merge_commit"
      say "merged diverged local $WORK ($(short "$mine")) with $REMOTE/$WORK ($(short "$theirs")) at $(short "$merge_commit") and pushed to $REMOTE/$WORK"
      advance "$WORK" "$merge_commit"
      return 0
    fi
    pl_count="$(git rev-list --count --end-of-options "$theirs..$mine") commits"
  else
    pl_count="a new branch"
  fi
  if net push -q --end-of-options "$REMOTE" "$mine:refs/heads/$WORK"; then
    git update-ref --end-of-options "refs/remotes/$REMOTE/$WORK" "$mine"
    say "pushed local $WORK to $REMOTE/$WORK at $(short "$mine") ($pl_count only local)"
    HEADS="$HEADS
$mine	refs/heads/$WORK"
  else
    say "local $WORK ($(short "$mine")) was not pushed to $REMOTE: $(first_words)"
  fi
}

fetch_both() {
  net fetch -q --end-of-options "$REMOTE" "+refs/heads/$MAIN:refs/remotes/$REMOTE/$MAIN" \
    "+refs/heads/$WORK:refs/remotes/$REMOTE/$WORK"
}

read_both() {
  main=$(commit_of "refs/remotes/$REMOTE/$MAIN") || fail "no $REMOTE/$MAIN"
  work=$(commit_of "refs/remotes/$REMOTE/$WORK") || fail "no $REMOTE/$WORK"
}

merge_tree_failed() {
  fail "git merge-tree could not merge: $1"
}

# --- main flow ---------------------------------------------------------------

git rev-parse --git-dir >/dev/null 2>&1 || idle "$(pwd) is not a git folder"

safe_branch "$WORK" || fail "refused unsafe git ref '$WORK' as the work branch"
safe_branch "$MAIN" || fail "refused unsafe git ref '$MAIN' as the main branch"

PENDING_FILE=$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null)/brindlemor-pending-sync-$(printf '%s' "$WORK" | tr '/\\' '--')

if [ "$MODE" = pending ]; then
  [ -f "$PENDING_FILE" ] || exit 0
  cat "$PENDING_FILE"
  exit 1
fi

case $REMOTE in
  -*) idle "no remote '$REMOTE' in $(pwd)" ;;
esac
git remote 2>/dev/null | grep -Fxq -- "$REMOTE" || idle "no remote '$REMOTE' in $(pwd)"

if [ -z "${GIT_SSH_COMMAND:-}" ] && [ -z "${GIT_SSH:-}" ] && [ -z "$(git config --get core.sshCommand 2>/dev/null)" ]; then
  GIT_SSH_COMMAND="ssh -o ConnectTimeout=30 -o ServerAliveInterval=15 -o ServerAliveCountMax=4"
  export GIT_SSH_COMMAND
fi
GIT_HTTP_LOW_SPEED_LIMIT=${GIT_HTTP_LOW_SPEED_LIMIT:-1000}
GIT_HTTP_LOW_SPEED_TIME=${GIT_HTTP_LOW_SPEED_TIME:-60}
GH_PROMPT_DISABLED=1
export GIT_HTTP_LOW_SPEED_LIMIT GIT_HTTP_LOW_SPEED_TIME GH_PROMPT_DISABLED

net ls-remote --heads --end-of-options "$REMOTE" "$MAIN" "$WORK" ||
  fail "could not reach $REMOTE after $NET_TRIES tries: $(first_words)"
HEADS=$(printf '%s\n' "$NET_OUT" | awk 'substr($2, 1, 11) == "refs/heads/"')
has_remote_head "$MAIN" || idle "$REMOTE has no $MAIN branch"

[ "$MODE" = clashes ] || push_local

if ! has_remote_head "$WORK"; then
  if [ "$MODE" = sync ]; then
    say "syncing $REMOTE/$MAIN into local $MAIN in $(pwd) ($REMOTE has no $WORK branch yet)"
    net fetch -q --end-of-options "$REMOTE" "+refs/heads/$MAIN:refs/remotes/$REMOTE/$MAIN" ||
      fail "could not fetch $MAIN from $REMOTE: $(first_words)"
    advance "$MAIN" "$(commit_of "refs/remotes/$REMOTE/$MAIN")"
    say "done"
    exit 0
  fi
  idle "$REMOTE has no $WORK branch"
fi

case $MODE in
  clashes) say "looking for clashes of $REMOTE/$WORK into $REMOTE/$MAIN in $(pwd)" ;;
  sync) say "syncing $REMOTE/$MAIN drift into $REMOTE/$WORK in $(pwd)" ;;
  *) say "merging $REMOTE/$WORK into $REMOTE/$MAIN in $(pwd)" ;;
esac

fetch_both || fail "could not fetch $MAIN and $WORK from $REMOTE: $(first_words)"
read_both

if [ "$MODE" = clashes ]; then
  if is_ancestor "$work" "$main"; then
    say "no clash: one of $MAIN ($(short "$main")) and $WORK ($(short "$work")) holds the other"
    exit 0
  fi
  if is_ancestor "$main" "$work"; then
    check_other_work_branches "$work"
    say "no clash: one of $MAIN ($(short "$main")) and $WORK ($(short "$work")) holds the other"
    exit 0
  fi
  merged=$(git merge-tree --write-tree --name-only --no-messages --end-of-options "$main" "$work" 2>&1)
  mt_status=$?
  [ "$mt_status" -gt 1 ] && merge_tree_failed "$merged"
  if [ "$mt_status" -eq 0 ]; then
    candidate=$(git commit-tree -p "$main" -p "$work" -m "clashes check" --end-of-options \
      "$(printf '%s\n' "$merged" | sed -n '1p')" 2>/dev/null) || candidate=$work
    check_other_work_branches "$candidate"
    say "no clash: $WORK merges into $MAIN cleanly"
    exit 0
  fi
  say "$WORK ($(short "$work")) clashes with $MAIN ($(short "$main")) in:"
  clashing "$merged"
  main_only "$main" "$MAIN"
  sides "$main" "$MAIN" "$merged"
  exit 1
fi

[ "$HEALED" = 1 ] || heal_shipped_prs
read_both

if [ "$MODE" = sync ]; then
  if is_ancestor "$main" "$work"; then
    say "$WORK ($(short "$work")) is up to date with $REMOTE/$MAIN ($(short "$main"))"
  elif is_ancestor "$work" "$main"; then
    net push -q --end-of-options "$REMOTE" "$main:refs/heads/$WORK" ||
      fail "could not fast-forward $REMOTE/$WORK to $REMOTE/$MAIN: $(first_words)"
    git update-ref --end-of-options "refs/remotes/$REMOTE/$WORK" "$main"
    say "fast-forwarded $REMOTE/$WORK to $REMOTE/$MAIN ($(short "$main"))"
  else
    merged=$(git merge-tree --write-tree --name-only --no-messages --end-of-options "$work" "$main" 2>&1)
    mt_status=$?
    if [ "$mt_status" -eq 1 ]; then
      say "$WORK clashes with $MAIN in:"
      clashing "$merged"
      main_only "$main" "$MAIN"
      if [ "$HAND_OFF" = 1 ]; then
        say "nothing pushed; handed to the next step, which queues a mission that merges $MAIN into $WORK"
        exit 0
      fi
      fail "nothing pushed; sync stopped because $WORK clashes with $MAIN"
    fi
    [ "$mt_status" -eq 0 ] || merge_tree_failed "$merged"
    sync_commit=$(git commit-tree -p "$work" -p "$main" -m "Merge branch '$MAIN' into $WORK" --end-of-options \
      "$(printf '%s\n' "$merged" | sed -n '1p')" 2>/dev/null) || fail "could not make the sync merge commit"
    net push -q --end-of-options "$REMOTE" "$sync_commit:refs/heads/$WORK" ||
      fail "could not push synced $REMOTE/$WORK: $(first_words)"
    git update-ref --end-of-options "refs/remotes/$REMOTE/$WORK" "$sync_commit"
    say "merged $REMOTE/$MAIN ($(short "$main")) into $REMOTE/$WORK at $(short "$sync_commit")"
  fi
  advance "$MAIN" "$(commit_of "refs/remotes/$REMOTE/$MAIN")"
  advance "$WORK" "$(commit_of "refs/remotes/$REMOTE/$WORK")"
  say "done"
  exit 0
fi

# Landing: merge in memory, push main, retry when another landing won the race.
race=1
had_pending=0
[ -f "$PENDING_FILE" ] && had_pending=1
while :; do
  if is_ancestor "$work" "$main"; then
    say "$WORK ($(short "$work")) holds nothing $MAIN lacks: no merge"
    result=$main
    break
  fi
  count=$(git rev-list --count --end-of-options "$main..$work")
  if is_ancestor "$main" "$work"; then
    result=$work
    say "fast-forward $MAIN $(short "$main") -> $(short "$work") ($count commits)"
  else
    merged=$(git merge-tree --write-tree --name-only --no-messages --end-of-options "$main" "$work" 2>&1)
    mt_status=$?
    if [ "$mt_status" -eq 1 ]; then
      say "$WORK clashes with $MAIN in:"
      clashing "$merged"
      main_only "$main" "$MAIN"
      if [ "$HAND_OFF" = 1 ]; then
        say "nothing pushed; handed to the next step, which queues a mission that merges $MAIN into $WORK"
        exit 0
      fi
      fail "nothing pushed; merge $WORK into $MAIN by hand, or settle the clash on $WORK"
    fi
    [ "$mt_status" -eq 0 ] || merge_tree_failed "$merged"
    result=$(git commit-tree -p "$main" -p "$work" -m "Merge branch '$WORK' into $MAIN ($count commits)" \
      --end-of-options "$(printf '%s\n' "$merged" | sed -n '1p')" 2>/dev/null) || fail "could not make the merge commit"
    say "merge commit $(short "$result") of $count commits from $WORK"
  fi
  check_other_work_branches "$result"
  if [ "${BRINDLEMOR_PR_MODE:-}" = 1 ]; then
    NET_OUT="PR mode enabled (BRINDLEMOR_PR_MODE=1)"
    push_out=$NET_OUT
    hand_off_to_pr "$NET_OUT"
    HANDED=1
    break
  fi
  if net push -q --end-of-options "$REMOTE" "$result:refs/heads/$MAIN"; then
    say "pushed $REMOTE/$MAIN at $(short "$result")"
    break
  fi
  push_out=$NET_OUT
  if is_rule_refusal "$push_out"; then
    hand_off_to_pr
    HANDED=1
    break
  fi
  if printf '%s\n' "$push_out" | grep -Eiq 'non-fast-forward|fetch first|stale info'; then
    if [ "$race" -lt "$RACE_TRIES" ]; then
      race=$((race + 1))
      was=$main
      if fetch_both; then
        read_both
        say "$REMOTE/$MAIN moved since the fetch ($(short "$was") -> $(short "$main")): merging again (try $race of $RACE_TRIES)"
        continue
      fi
      say "could not fetch $MAIN again after the refused push: $(first_words)"
    fi
    printf '%s\n' "$push_out" >&2
    fail "$REMOTE/$MAIN was not pushed: it moved since the fetch $RACE_TRIES times in a row, and stays at $(short "$main")"
  fi
  printf '%s\n' "$push_out" >&2
  NET_OUT=$push_out
  fail "$REMOTE/$MAIN was not pushed ($(first_words)): it stays at $(short "$main")"
done

if [ "$HANDED" = 0 ]; then
  [ "$had_pending" = 1 ] && clear_pending
  if [ "$result" != "$work" ]; then
    if net push -q --end-of-options "$REMOTE" "$result:refs/heads/$WORK"; then
      say "fast-forwarded $REMOTE/$WORK to $(short "$result")"
      git update-ref --end-of-options "refs/remotes/$REMOTE/$MAIN" "$result"
      git update-ref --end-of-options "refs/remotes/$REMOTE/$WORK" "$result"
    else
      say "$REMOTE/$WORK moved since the fetch: left as it is"
      fetch_both || true
    fi
  else
    git update-ref --end-of-options "refs/remotes/$REMOTE/$MAIN" "$result"
    git update-ref --end-of-options "refs/remotes/$REMOTE/$WORK" "$result"
  fi
fi

advance "$MAIN" "$(commit_of "refs/remotes/$REMOTE/$MAIN")"
advance "$WORK" "$(commit_of "refs/remotes/$REMOTE/$WORK")"
[ "$HANDED" = 1 ] || refresh "$main" "$result"
say "done"
exit 0
