#!/usr/bin/env bash
# fixture-probe.sh FIXTURE STATE_DIR: runs inside scripts/desktop-session.
# Starts the fixture application and checks what README.md promises of it: its
# windows in the window manager's list with their titles, pid and class, their
# colours at known places, and its tree on the accessibility bus. Records the
# session's pids in STATE_DIR for the caller, which checks after the session
# that they are gone. Reads one line from standard input and writes it to
# STATE_DIR/stdin, to show that the session passes its input on.
set -euo pipefail
fixture=$1 state=$2
here=$(cd "$(dirname "$0")" && pwd)
readonly app_id=org.vantora.ProbeFixture title=Probe

fail() {
  echo "fixture-probe: $*" >&2
  exit 1
}

: "${DISPLAY:?}" "${DBUS_SESSION_BUS_ADDRESS:?}" "${VANTORA_SESSION_PIDS:?}" "${VANTORA_SESSION_MARKER:?}"
echo "$VANTORA_SESSION_PIDS" >"$state/pids"
echo "VANTORA_SESSION_MARKER=$VANTORA_SESSION_MARKER" >"$state/marker"
IFS= read -r line || true
echo "$line" >"$state/stdin"

"$fixture" --app-id "$app_id" --title "$title" </dev/null >"$state/fixture.out" 2>"$state/fixture.err" &
fixture_pid=$!
echo "$fixture_pid" >>"$state/pids"

client_windows() { xprop -root _NET_CLIENT_LIST | grep -o '0x[0-9a-f]*' || true; }
deadline=$((SECONDS + 10))
until (($(client_windows | wc -l) >= 2)); do
  kill -0 "$fixture_pid" 2>/dev/null || fail "the fixture ended: $(cat "$state/fixture.err")"
  ((SECONDS < deadline)) || fail "the fixture's windows did not appear in _NET_CLIENT_LIST"
  sleep 0.05
done

declare -A window_of=()
for window in $(client_windows); do
  props=$(xprop -id "$window" _NET_WM_NAME _NET_WM_PID WM_CLASS)
  name=$(sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p' <<<"$props")
  pid=$(sed -n 's/^_NET_WM_PID(CARDINAL) = \([0-9]*\)$/\1/p' <<<"$props")
  class=$(sed -n 's/^WM_CLASS(STRING) = "\([^"]*\)".*/\1/p' <<<"$props")
  [[ $pid == "$fixture_pid" ]] || fail "window $window ($name) has pid '$pid', not the fixture's $fixture_pid"
  [[ $class == "$app_id" ]] || fail "window $window ($name) has WM_CLASS '$class', not $app_id"
  window_of[$name]=$window
done
for name in "$title Main" "$title Second"; do
  [[ -n ${window_of[$name]:-} ]] || fail "no window titled '$name' (found: ${!window_of[*]})"
done
((${#window_of[@]} == 2)) || fail "expected two windows, found: ${!window_of[*]}"

# pixels WINDOW X,Y...: the window's colours at those points (client window
# coordinates), one srgb(r,g,b) a line. The points are clear of the place where
# the two windows may overlap.
pixels() {
  local window=$1 format=
  shift
  for point in "$@"; do format+="%[pixel:p{$point}]\n"; done
  import -window "$window" "$state/window.png"
  convert "$state/window.png" -format "$format" info:
}
expect_pixels() {
  local what=$1 window=$2 expected=$3
  shift 3
  local got
  got=$(pixels "$window" "$@" | tr '\n' ' ')
  [[ $got == "$expected " ]] || fail "$what: pixels at $* are '$got', expected '$expected'"
}
# GTK draws after mapping: give the first frame a moment to land.
settle_deadline=$((SECONDS + 5))
until [[ $(pixels "${window_of[$title Main]}" 30,30) == "srgb(220,40,40)" ]]; do
  ((SECONDS < settle_deadline)) || break
  sleep 0.1
done
expect_pixels "main window" "${window_of[$title Main]}" \
  "srgb(220,40,40) srgb(30,120,200) srgb(250,250,250) srgb(250,250,250)" 30,30 350,90 190,60 700,200
expect_pixels "second window" "${window_of[$title Second]}" "srgb(40,160,80)" 390,10

${VANTORA_PYATSPI_PYTHON:-/usr/bin/python3} "$here/a11y-probe.py" "$fixture_pid" "$app_id" "$title" ||
  fail "the accessibility probe failed"

kill -TERM "$fixture_pid"
status=0
wait "$fixture_pid" || status=$?
((status == 0)) || fail "the fixture ended with status $status on SIGTERM: $(cat "$state/fixture.err")"
[[ ! -s $state/fixture.out ]] || fail "the fixture wrote to standard output: $(head -c 200 "$state/fixture.out")"
