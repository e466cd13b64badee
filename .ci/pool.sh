# Runs jobs side by side, at most a given number at once, each with its
# whole output in a log of its own. The logs are printed in the order the
# jobs were added, each as soon as it and every job before it has ended,
# so the output reads as a run one after another would. Sourced by
# test.sh and the steps; needs bash and setsid.
#
#   pool_add NAME [--after NAME] CMD ARGS...   a job (--after: only once
#                                              that job has passed)
#   pool_run LOGDIR SLOTS                      runs them; status 0 when
#                                              every job passed, else 1,
#                                              with the failed ones named

pool_names=()
pool_after=()
pool_cmds=()

pool_add() {
  local name=$1 after=""
  shift
  if [ "${1:-}" = --after ]; then
    after=$2
    shift 2
  fi
  pool_names+=("$name")
  pool_after+=("$after")
  pool_cmds+=("$(printf '%q ' "$@")")
}

# Each job runs in a session of its own, so that an interrupted run can end
# it with all its children.
pool_pids=()
pool_stop() {
  local p
  for p in "${pool_pids[@]}"; do
    [ -n "$p" ] && kill -TERM -- "-$p" 2>/dev/null || true
  done
}

pool_run() {
  local dir=$1 slots=$2 n=${#pool_names[@]} shown=0 i running rc dep j failed=() t0
  mkdir -p "$dir"
  local -a state=() start=()  # state: "" waiting, r running, d done
  trap 'pool_stop; exit 130' INT TERM
  t0=$(date +%s)
  while [ "$shown" -lt "$n" ]; do
    running=0
    for ((i = 0; i < n; i++)); do
      if [ "${state[i]:-}" = r ] && [ -f "$dir/${pool_names[i]}.rc" ]; then
        wait "${pool_pids[i]}" 2>/dev/null || true
        state[i]=d
        pool_pids[i]=""
      fi
      if [ "${state[i]:-}" = r ]; then running=$((running + 1)); fi
    done
    # Start what may start, in the order given.
    for ((i = 0; i < n && running < slots; i++)); do
      [ -z "${state[i]:-}" ] || continue
      dep=${pool_after[i]}
      if [ -n "$dep" ]; then
        for ((j = 0; j < n; j++)); do [ "${pool_names[j]}" = "$dep" ] && break; done
        [ "${state[j]:-}" = d ] || continue
        if [ "$(cat "$dir/$dep.rc")" != 0 ]; then
          echo "not run: $dep failed" >"$dir/${pool_names[i]}.log"
          echo 1 >"$dir/${pool_names[i]}.rc"
          state[i]=d
          continue
        fi
      fi
      start[i]=$(date +%s)
      echo "---- start ${pool_names[i]} (at $((start[i] - t0)) s)"
      rm -f "$dir/${pool_names[i]}.rc"
      # The job's processor time (its own and its children's) ends its log.
      setsid bash -c "TIMEFORMAT='cpu: %U s user, %S s system, %R s'
        time ${pool_cmds[i]} >'$dir/${pool_names[i]}.log' 2>&1
        rc=\$?; tail -n 1 '$dir/${pool_names[i]}.cpu' >>'$dir/${pool_names[i]}.log' 2>/dev/null
        echo \$rc >'$dir/${pool_names[i]}.rc'" 2>"$dir/${pool_names[i]}.cpu" </dev/null &
      pool_pids[i]=$!
      state[i]=r
      running=$((running + 1))
    done
    # Show what has ended, in order.
    while [ "$shown" -lt "$n" ] && [ "${state[shown]:-}" = d ]; do
      rc=$(cat "$dir/${pool_names[shown]}.rc")
      echo "==== ${pool_names[shown]}"
      cat "$dir/${pool_names[shown]}.log"
      if [ -z "${start[shown]:-}" ]; then
        echo "==== ${pool_names[shown]}: FAILED, not run"
      elif [ "$rc" = 0 ]; then
        echo "==== ${pool_names[shown]}: passed, $(($(stat -c %Y "$dir/${pool_names[shown]}.rc") - start[shown])) s"
      else
        echo "==== ${pool_names[shown]}: FAILED (status $rc), $(($(stat -c %Y "$dir/${pool_names[shown]}.rc") - start[shown])) s"
      fi
      if [ "$rc" != 0 ]; then failed+=("${pool_names[shown]}"); fi
      shown=$((shown + 1))
    done
    [ "$shown" -lt "$n" ] || break
    # A job's end shows as its status file; a second's wait costs nothing
    # beside jobs of minutes, and misses no end as wait -n could.
    if [ "$running" -gt 0 ]; then sleep 1; fi
  done
  trap - INT TERM
  # Every job's times in one table, for a look at where the time goes.
  for ((i = 0; i < n; i++)); do
    if [ -n "${start[i]:-}" ]; then
      printf '%-16s %5d s  %s\n' "${pool_names[i]}" "$(($(stat -c %Y "$dir/${pool_names[i]}.rc") - start[i]))" \
        "$(tail -n 1 "$dir/${pool_names[i]}.cpu" 2>/dev/null | sed 's/, [0-9.]* s$//')"
    fi
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    return 1
  fi
  return 0
}
