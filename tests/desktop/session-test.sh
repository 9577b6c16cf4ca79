#!/usr/bin/env bash
# session-test.sh FIXTURE: proves scripts/desktop-session and the fixture.
# 1. Under a session, fixture-probe.sh finds the fixture's windows, colours and
#    accessibility tree; CMD gets the session's standard input.
# 2. A failing CMD's status comes back unchanged, and what it left running ends.
# 3. A session ended by SIGTERM while CMD runs returns promptly.
# After each, no process the session started remains (checked by pid, and by
# the session's marker for those the buses started).
set -euo pipefail
fixture=$1
here=$(cd "$(dirname "$0")" && pwd)
session="$here/../../scripts/desktop-session"
state=$(mktemp -d "${TMPDIR:-/tmp}/vantora-session-test.XXXXXX")
trap 'rm -rf "$state"' EXIT

fail() {
  echo "session-test: $*" >&2
  exit 1
}

alive() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

# all_gone WHAT: every recorded pid and every process with the marker is gone.
all_gone() {
  local what=$1 pid left=()
  read -r -a recorded <<<"$(tr '\n' ' ' <"$state/pids")"
  ((${#recorded[@]} >= 4)) || fail "$what: the session recorded only '${recorded[*]}'"
  for pid in "${recorded[@]}"; do alive "$pid" && left+=("$pid $(tr '\0' ' ' <"/proc/$pid/cmdline")"); done
  local marker
  marker=$(<"$state/marker")
  for file in $(grep -lsxzF -e "$marker" /proc/[0-9]*/environ); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    alive "$pid" && left+=("$pid (marked) $(tr '\0' ' ' <"/proc/$pid/cmdline")")
  done
  ((${#left[@]} == 0)) || fail "$what: still running after the session: ${left[*]}"
}

started=$SECONDS
echo "probe-input" | "$session" "$here/fixture-probe.sh" "$fixture" "$state" ||
  fail "the probe failed under the session (status $?)"
[[ $(<"$state/stdin") == probe-input ]] || fail "CMD read '$(<"$state/stdin")' from standard input"
all_gone "after the probe"
echo "session-test: probe passed in $((SECONDS - started)) s"

status=0
# CMD leaves a process behind: the session ends it too.
"$session" sh -c 'echo "VANTORA_SESSION_MARKER=$VANTORA_SESSION_MARKER" >"$1/marker"
  sleep 60 </dev/null >/dev/null 2>&1 &
  echo "$VANTORA_SESSION_PIDS $!" >"$1/pids"
  exit 7' sh "$state" </dev/null || status=$?
((status == 7)) || fail "a CMD that exits with 7 made the session exit with $status"
all_gone "after a failing CMD that left a process behind"

rm -f "$state/pids"
"$session" sh -c 'echo "VANTORA_SESSION_MARKER=$VANTORA_SESSION_MARKER" >"$1/marker"; echo "$VANTORA_SESSION_PIDS $$" >"$1/pids.tmp"; mv "$1/pids.tmp" "$1/pids"; exec sleep 60' sh "$state" </dev/null &
session_pid=$!
deadline=$((SECONDS + 15))
until [[ -f $state/pids ]]; do
  alive "$session_pid" || fail "the session ended before CMD ran"
  ((SECONDS < deadline)) || fail "CMD did not start"
  sleep 0.05
done
kill -TERM "$session_pid"
signalled=$SECONDS
status=0
wait "$session_pid" || status=$?
((status == 143)) || fail "the session ended by SIGTERM exited with $status"
((SECONDS - signalled <= 4)) || fail "the session took $((SECONDS - signalled)) s to end after SIGTERM"
all_gone "after SIGTERM"
echo "session-test: passed in $((SECONDS - started)) s"
