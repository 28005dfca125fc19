#!/usr/bin/env bash
# Runs the client against the demo service on this machine's display.
#
#   scripts/run.sh [--fresh] [--offer-update] [--uninstall]
#
# Installs missing Debian packages (scripts/deps.sh), builds the programs it
# runs in BUILD_DIR (default build/run, without sanitizers; an existing build
# folder is used as it is configured), and keeps everything of the run in one
# folder, RUN_DIR (default $BUILD_DIR/run): the service's files and tokens,
# the staged install, and the HOME, XDG folders and TMPDIR the client sees.
# It starts the demo service, prints the demo account, runs the client and
# stops the service when the client ends, and with it every client that
# followed it: one that started itself again (a log-out does) or one an
# update started. It says why each program ended. A second run signs in by
# itself; --fresh starts anew (a new service folder and a new user).
# --offer-update has the service offer an update before the client runs: the
# client (built as Nimbo_Oru_offer, stating a later version) as a package.
# The client starts the updater, which shows its download window, installs
# the package and starts the client again; the script waits for that one.
# --uninstall runs the staged install's uninstaller instead of the client.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fresh=0
offer=0
program=Nimbo_Oru
for arg in "$@"; do
  case "$arg" in
    --fresh) fresh=1 ;;
    --offer-update) offer=1 ;;
    --uninstall) program=unsetup ;;
    *) echo "usage: scripts/run.sh [--fresh] [--offer-update] [--uninstall]" >&2; exit 2 ;;
  esac
done

if [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: DISPLAY is not set: the client needs an X display (run it in a desktop session, or under xvfb-run)" >&2
  exit 2
fi

"$root/scripts/deps.sh"

build=${BUILD_DIR:-$root/build/run}
case "$build" in /*) ;; *) build=$root/$build ;; esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  # The fake service lives with the tests' support, so the tests are
  # configured too; only the programs below are built.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBO_SANITIZE=OFF -DNIMBO_TESTS=ON
fi
jobs=$(( $(nproc) > 3 ? 3 : $(nproc) ))
targets=(Nimbo_Oru kdm kframe NimboLogic Nimbo_dl_stat Updater unsetup fake_cloud)
[ "$offer" = 1 ] && targets+=(Nimbo_Oru_offer)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

run=${RUN_DIR:-$build/run}
if [ "$fresh" = 1 ]; then rm -rf "$run"; fi
mkdir -p "$run"/{service,install,home,config,data,cache,tmp}
chmod 700 "$run/tmp"
export HOME=$run/home XDG_CONFIG_HOME=$run/config XDG_DATA_HOME=$run/data XDG_CACHE_HOME=$run/cache TMPDIR=$run/tmp

service_args=(--demo "$run/service" --install "$run/install")
[ "$offer" = 1 ] && service_args+=(--offer-update "$build/update_offer/Nimbo_Oru")
"$build/bin/fake_cloud" "${service_args[@]}" >"$run/service.out" 2>"$run/service.err" &
service=$!
stop_service() {
  if kill -0 "$service" 2>/dev/null; then
    kill -TERM "$service" 2>/dev/null || true
    wait "$service" 2>/dev/null || true
  fi
}
trap stop_service EXIT

for _ in $(seq 1 600); do
  grep -qx ready "$run/service.out" 2>/dev/null && break
  kill -0 "$service" 2>/dev/null || { cat "$run/service.err" >&2; echo "run.sh: the service did not start" >&2; exit 1; }
  sleep 0.1
done
grep -qx ready "$run/service.out" || { echo "run.sh: the service did not get ready" >&2; exit 1; }

account=$(sed -n 's/^account=//p' "$run/service.out")
password=$(sed -n 's/^password=//p' "$run/service.out")
echo "Demo service: $(head -n 1 "$run/service.out")"
echo "Demo account: $account   password: $password"
echo "Run folder:   $run"
[ "$offer" = 1 ] && echo "Update offer: $(sed -n 's/^update=//p' "$run/service.out")"

# Why a program ended, from its exit status.
say_ended() {
  local name=$1 status=$2
  if [ "$status" = 0 ]; then
    echo "$name ended normally (exit status 0)"
  elif [ "$status" -gt 128 ]; then
    echo "$name was ended by signal SIG$(kill -l "$((status - 128))" 2>/dev/null) (exit status $status)"
  else
    echo "$name ended with an error (exit status $status)"
  fi
}

# The client program's bytes, to tell whether an update replaced it.
client_sum() { cksum <"$run/install/Nimbo_Oru" 2>/dev/null || true; }
first_sum=$(client_sum)

set +e
"$run/install/$program"
status=$?
set -e
say_ended "$program" "$status"

if [ "$program" = Nimbo_Oru ]; then
  # The client may go on in processes this script did not start: a log-out
  # starts it again ("-restart_by_yourself"), an update has the updater end
  # it and start the new one. The service stays while any of them runs.
  install=$(cd "$run/install" && pwd -P)
  install_pattern=$(printf '%s' "$install" | sed 's/[][\\.*^$+?(){}|]/\\&/g')
  declare -A watched=()
  while :; do
    running=$(pgrep -a -f "^$install_pattern/(Updater|Nimbo_Oru)( |\$)" || true)
    while read -r pid command; do
      [ -n "$pid" ] && [ -z "${watched[$pid]:-}" ] || continue
      case "$command" in
        "$install/Updater"*)
          watched[$pid]=updater
          echo "The updater is running: waiting for it" ;;
        *" -restart_by_yourself"*)
          watched[$pid]=restarted
          echo "The client started again by itself (as after a log-out): waiting for it" ;;
        *)
          watched[$pid]=client
          if [ "$(client_sum)" != "$first_sum" ]; then
            echo "The updated client started: waiting for it"
          else
            echo "Another client of this install is running: waiting for it"
          fi ;;
      esac
    done <<<"$running"
    for pid in "${!watched[@]}"; do
      grep -q "^$pid " <<<"$running" && continue
      updated=0
      [ "$(client_sum)" != "$first_sum" ] && updated=1
      case "${watched[$pid]}:$updated" in
        updater:1) echo "The updater ended after installing the update" ;;
        updater:0) echo "The updater ended without installing an update (cancelled or failed)" ;;
        restarted:*) echo "The restarted client ended" ;;
        client:1) echo "The updated client ended" ;;
        client:0) echo "The other client ended" ;;
      esac
      unset "watched[$pid]"
      # Another program took over from the first client.
      status=0
    done
    [ -n "$running" ] || break
    sleep 0.5
  done
  echo "No client of this run is left: the demo service stops"
fi
exit "$status"
