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
# stops the service when the client ends. A second run signs in by itself;
# --fresh starts anew (a new service folder and a new user).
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

set +e
"$run/install/$program"
status=$?
set -e
echo "$program ended ($status)"
if [ "$offer" = 1 ]; then
  # The updater ended that client to install the update and starts the new
  # one itself: the service stays until both have ended.
  install=$(cd "$run/install" && pwd -P)
  while pgrep -f "^$install/(Updater|Nimbo_Oru)( |\$)" >/dev/null; do sleep 1; done
  echo "The updated client ended"
  status=0
fi
exit "$status"
