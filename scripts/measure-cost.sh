#!/usr/bin/env bash
# What the running application costs: CPU by thread, as a share of one core, and resident memory,
# on Xvfb with a system tray (trayer), with 0, 5 and 50 demo applications playing, in three
# states: before the panel is first opened, panel shown, panel hidden again. Access is granted
# through the demo's own Privacy & Security window before the panel is first opened.
#
#   scripts/measure-cost.sh [seconds per state, 60] [application counts, "0 5 50"]
#
# It builds the application first, with JOBS parallel jobs (all cores when unset).
#
# Prints one Markdown table row per state. "ours" is every thread of the application but the
# simulated device clocks (sim-clock-*): the main thread, the pool, the timer thread, the IO queue
# (ioproc) and Qt's own threads. "simulated" is the device clocks, the stand-in for the system's
# audio server; the IO blocks run on them while the IO queue is idle, as they would on the system's
# IO thread in our process, and cost under 0.01 % of a core (bench/io_block).
# CPU comes from each thread's run time as the scheduler counts it, resident memory from VmRSS at
# the end of each state.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
counts=${2:-"0 5 50"}

scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target tavrin -j "${JOBS:-$(nproc)}" >/dev/null
app=$PWD/build/release/src/ui/app/tavrin
ticks=$(getconf CLK_TCK)

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-cost.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Polls `command` until it succeeds; fails after `timeout` seconds.
wait_for() { # timeout, command...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    if ((SECONDS > deadline)); then
      echo "measure-cost: timed out waiting for: $*" >&2
      return 1
    fi
    sleep 0.2
  done
}

# "tid name milliseconds" of CPU time, one line a thread of the process: the scheduler's exact
# run time where the kernel shows it, else utime + stime, counted in ticks.
thread_times() { # pid
  local task
  for task in /proc/"$1"/task/*; do
    printf '%s %s ' "${task##*/}" "$(tr ' ' '_' <"$task/comm")"
    if [[ -r $task/sched ]]; then
      awk '$1 == "se.sum_exec_runtime" {print $3}' "$task/sched"
    else # the counters follow the parenthesis that ends the thread's name
      sed 's/.*) //' "$task/stat" | awk -v hz="$ticks" '{print ($12 + $13) * 1000 / hz}'
    fi
  done 2>/dev/null
}

# One Markdown row: CPU by thread name over `seconds`, ours and the simulator's apart, and VmRSS.
measure() { # pid, applications, state
  local before after rss load
  load=$(cut -d' ' -f1 /proc/loadavg)
  before=$(thread_times "$1")
  sleep "$seconds"
  after=$(thread_times "$1")
  rss=$(awk '/^VmRSS:/ {printf "%.0f", $2 / 1024}' /proc/"$1"/status)
  join <(LC_ALL=C sort <<<"$before") <(LC_ALL=C sort <<<"$after") |
    awk -v apps="$2" -v state="$3" -v rss="$rss" -v load="$load" -v s="$seconds" '
      { used[$2] += $5 - $3 }
      END {
        for (name in used) {
          share = used[name] / (10 * s)  # milliseconds over s seconds, in percent
          if (name ~ /^sim-clock-/) simulated += share; else ours += share
          if (share >= 0.005) threads = threads sprintf("%s%s %.2f", threads ? ", " : "", name, share)
        }
        printf "| %s | %s | %.2f %% | %.2f %% | %.2f %% | %s MB | %s | %s |\n",
               apps, state, ours, simulated, ours + simulated, rss, load, threads
      }'
}

# The tray icon's window: named Tavrin, docked in trayer's panel, which is 28 high at the top.
# "x y" of its centre.
tray_icon() {
  xwininfo -root -tree | awk '/"Tavrin": \("tavrin" "Tavrin"\)/ {
    split($NF, at, "+"); split($(NF - 1), size, "[x+]")
    if (at[3] < 28 && size[2] <= 28) {
      print at[2] + int(size[1] / 2), at[3] + int(size[2] / 2)
      exit
    }
  }'
}
tray_icon_docked() { [[ -n $(tray_icon) ]]; }
# The panel: a Tavrin window below the tray, mapped.
panel_shown() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Tavrin$' 2>/dev/null); do
    xwininfo -id "$id" | awk '/Absolute upper-left Y/ {y = $NF} /Height/ {h = $NF}
      END {exit !(y >= 20 && h > 100)}' && return 0
  done
  return 1
}
panel_hidden() { ! panel_shown; }
click_tray_icon() {
  local x y
  read -r x y < <(tray_icon)
  xdotool mousemove "$x" "$y" click 1
}

# Allows audio recording in the simulated system's Privacy & Security window, by keyboard: in the
# "Simulated system" window the control before the last ("Forget Decision") opens it, and its one
# checkbox allows.
grant_in_privacy_settings() {
  local window
  window=$(xdotool search --name '^Simulated system$' | head -n 1)
  xdotool windowfocus --sync "$window" key shift+Tab shift+Tab space
  wait_for 10 xdotool search --onlyvisible --name 'Privacy & Security' >/dev/null
  window=$(xdotool search --onlyvisible --name 'Privacy & Security' | head -n 1)
  xdotool windowfocus --sync "$window" key space
}

ended() { # pid: gone, or a zombie waiting to be reaped
  [[ ! -e /proc/$1 ]] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

run_count() { # applications
  local dir=$work/$1 display app_pid xvfb_pid tray_pid
  mkdir -p "$dir/runtime"
  chmod 700 "$dir/runtime"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  wait_for 10 test -s "$dir/display"
  display=:$(head -n 1 "$dir/display")
  export DISPLAY=$display
  trayer --edge top --align right --widthtype pixel --width 200 --height 28 >/dev/null 2>&1 &
  tray_pid=$!
  pids+=("$tray_pid")
  wait_for 10 xdotool search --class trayer >/dev/null
  env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config" \
    TAVRIN_DEMO_APPLICATIONS="$1" "$app" >"$dir/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  wait_for 20 tray_icon_docked
  sleep 3 # start-up settles

  if ((first)); then
    first=0
    echo "| applications | state | ours | simulated | total | resident | load | by thread |"
    echo "|---|---|---|---|---|---|---|---|"
  fi
  measure "$app_pid" "$1" "never opened"
  grant_in_privacy_settings
  click_tray_icon
  wait_for 10 panel_shown
  sleep 3 # the first reconciliation builds every channel
  measure "$app_pid" "$1" "shown"
  click_tray_icon
  wait_for 10 panel_hidden
  sleep 1
  measure "$app_pid" "$1" "hidden"

  # Asked to end, the application restores every application's sound first.
  kill -TERM "$app_pid"
  wait_for 30 ended "$app_pid"
  kill "$tray_pid" "$xvfb_pid"
  wait "$app_pid" "$tray_pid" "$xvfb_pid" 2>/dev/null || true
}
echo "Tavrin on Xvfb with trayer: CPU as a share of one core over $seconds s a state, $(nproc) cores"
echo
first=1
for count in $counts; do run_count "$count"; done
