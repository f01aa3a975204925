# Steps shared by the package tests (sourced): processes started and stopped by their ids,
# the sandbox started on a state directory of the test's own.

alive() {  # a child that ended but was not waited for yet is not alive
  local stat
  stat=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [ "${stat#Z}" = "$stat" ]
}

stop_process() {  # pid, seconds to wait after SIGTERM
  local pid=$1 tries=$(( $2 * 10 ))
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  while alive "$pid" && [ "$tries" -gt 0 ]; do sleep 0.1; tries=$((tries - 1)); done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# start_sandbox SANDBOX_BINARY STATE_DIR [ARGS...]: sets sandbox_pid and dashboard (its URL).
start_sandbox() {
  local binary=$1 state=$2
  shift 2
  mkdir -p "$state"
  rm -f "$state/ready"
  setsid "$binary" --state-dir "$state" --no-auto "$@" >"$state/sandbox.out" 2>"$state/sandbox.log" &
  sandbox_pid=$!
  for _ in $(seq 900); do
    [ -s "$state/ready" ] && break
    if ! alive "$sandbox_pid"; then
      echo "The sandbox did not start:" >&2
      tail -n 20 "$state/sandbox.log" >&2
      sandbox_pid=""
      return 1
    fi
    sleep 0.1
  done
  [ -s "$state/ready" ] || { echo "The sandbox did not get ready in time; see $state/sandbox.log" >&2; return 1; }
  dashboard=$(cat "$state/ready")
}

# cmake_cache_value BUILD_DIR NAME
cmake_cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}
