# Sourced by the scripts that run the Windows build under wine (test-windows.sh,
# package-windows.sh): finds wine, keeps it quiet, keeps one wine server for the
# caller's whole run, and starts programs with their output in files.
#
#   source scripts/wine-session.sh
#   wine_session_start        # before the first run; wine_session_end at exit
#   wine_run OUT ERR PROGRAM.exe ARG...

# Debian's wine64 package installs the 64-bit loader behind the `wine`
# wrapper; a `wine64` on PATH is taken when there is one.
wine="$(command -v wine64 || command -v wine)" || {
  echo "wine not found (scripts/setup-windows.sh installs it)" >&2
  exit 1
}
export WINEDEBUG=-all
# Wine keeps Windows names on the host in the character set of the locale:
# with none set (POSIX) it cannot make a file named outside ASCII at all. One
# UTF-8 locale for every run, whatever the caller's, so that a developer's
# run and CI's agree.
export LC_ALL=C.UTF-8
# A fresh prefix would offer to install Mono and Gecko; neither is needed.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Creating the wine prefix on the first start prints to standard error and
# takes a while; it happens here, where no check sees it. Then one wine server
# for the whole run, kept alive until wine_session_end (Debian's wrapper
# otherwise starts it with -p0; a run that starts just as the server is
# leaving fails without output). Its service processes are started here too,
# with their output sent nowhere: started by a check's run instead, they would
# inherit that run's output and hold it open for seconds after the program
# exits. A server that someone started to stay (wineserver -p) never exits:
# the wait for an earlier server is bounded, and such a server is then the one
# this run uses.
wine_session_start() {
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
  timeout 60 wineserver -w </dev/null >/dev/null 2>&1 || true
  wineserver -p </dev/null >/dev/null 2>&1 || true
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
}

wine_session_end() { wineserver -k </dev/null >/dev/null 2>&1 || true; }

# Runs PROGRAM under wine with standard output in OUT and standard error in
# ERR, and returns its exit status. Now and then (about one start in a
# thousand) wine exits with 1 without having run the program at all, nothing
# on either stream; the tool never ends that way, so such a start is tried
# again, at most twice, and said on standard error.
wine_run() {
  local out="$1" err="$2"
  shift 2
  local status attempt
  for attempt in 1 2 3; do
    status=0
    "$wine" "$@" </dev/null >"$out" 2>"$err" || status=$?
    [ "$status" -eq 1 ] && [ ! -s "$out" ] && [ ! -s "$err" ] && [ "$attempt" -lt 3 ] || break
    echo "wine started nothing (exit 1, no output), retry $attempt: $*" >&2
  done
  return "$status"
}
