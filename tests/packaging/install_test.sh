#!/usr/bin/env bash
# The Debian package: unpacked into a scratch root (dpkg -x), the program there starts headless,
# answers and stops on SIGTERM; both units pass systemd-analyze verify and expose at most 2.0,
# and the alerting rules pass promtool. Then, as root, installed for real (dpkg -i) and run as
# its templated unit would run it: as its user, in a mount namespace where everything but
# /etc/quillfern is read-only, two accounts side by side (tests/packaging/as_unit.sh).
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source_dir="$2"
work="$(mktemp -d)"
program_pid=""
cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "install_test.sh: failed at line $LINENO" >&2' ERR

(cd "$build" && cpack -G DEB >"$work/cpack.out") || { cat "$work/cpack.out" >&2; exit 1; }
deb="$(ls "$build"/quillfern_*_amd64.deb)"
# Read whole before matching: "grep -q" leaving a pipe early would fail the writer with SIGPIPE.
info="$(dpkg-deb --info "$deb")"
[[ "$info" == *"Package: quillfern"* ]]
dpkg -x "$deb" "$work/root"
root="$work/root"
for file in usr/bin/quillfern usr/lib/quillfern/quillfern usr/lib/systemd/system/quillfern.service \
            usr/lib/systemd/system/quillfern@.service usr/share/quillfern/quillfern-alerts.yml \
            usr/share/doc/quillfern/gzh.ini.example usr/share/doc/quillfern/operations.md; do
  [[ -e "$root/$file" ]] || { echo "missing from the package: $file" >&2; exit 1; }
done
version="$("$root/usr/bin/quillfern" --version)"
[[ "$version" == "quillfern "* ]]

cp "$root/usr/share/doc/quillfern/gzh.ini.example" "$work/gzh.ini"
"$root/usr/bin/quillfern" --headless --listen 127.0.0.1 --port 0 --settings "$work/gzh.ini" \
  >"$work/out" 2>"$work/err" &
program_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on' "$work/out" 2>/dev/null && break
  sleep 0.05
done
port="$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/out")"
[[ -n "$port" ]] || { echo "the installed program did not start" >&2; cat "$work/err" >&2; exit 1; }
answer="$(exec 3<>"/dev/tcp/127.0.0.1/$port"; printf 'GET / HTTP/1.1\r\nHost: h\r\n\r\n' >&3; cat <&3)"
[[ "$answer" == "HTTP/1.1 200 OK"* ]] || { echo "no answer: $answer" >&2; exit 1; }
kill -TERM "$program_pid"
wait "$program_pid"
program_pid=""

if command -v systemd-analyze >/dev/null; then
  # The units as installed, their program path pointed into the scratch root (nothing is
  # installed on this machine yet): every directive must be one systemd knows and accepts.
  mkdir "$work/units"
  for unit in quillfern.service quillfern@.service; do
    sed "s#ExecStart=/usr/bin/quillfern#ExecStart=$root/usr/bin/quillfern#" \
      "$root/usr/lib/systemd/system/$unit" >"$work/units/$unit"
  done
  for unit in quillfern.service quillfern@a.service; do
    # It warns about an unknown key and still exits 0: any line it prints is a failure.
    findings="$(systemd-analyze verify "$work/units/$unit" 2>&1)"
    [[ -z "$findings" ]] || { echo "systemd-analyze verify $unit: $findings" >&2; exit 1; }
    exposure="$(systemd-analyze security --offline=true "$work/units/$unit" 2>&1 |
      sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')"
    [[ -n "$exposure" ]] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' ||
      { echo "$unit: exposure $exposure, more than 2.0" >&2; exit 1; }
    echo "$unit: exposure $exposure"
  done
fi
if command -v promtool >/dev/null; then
  promtool check rules "$root/usr/share/quillfern/quillfern-alerts.yml" >"$work/promtool" 2>&1 ||
    { cat "$work/promtool" >&2; exit 1; }
fi

if [[ $(id -u) -eq 0 ]]; then
  "$source_dir/tests/packaging/as_unit.sh" "$deb"
else
  echo "not root: the package is not installed, nor run as its unit" >&2
fi
echo "package installed and ran: $(basename "$deb")"
