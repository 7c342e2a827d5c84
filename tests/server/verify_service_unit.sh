#!/bin/sh
# systemd's own reading of the service unit: verify fails on unknown settings, bad values and
# a missing program. The unit names the installed path, so the check points it at a stand-in
# program in a folder of its own; its manual page comes with the package, so it is not looked
# for. The hardening's exposure figure is printed, not judged.
#   verify_service_unit.sh <systemd-analyze> <unit file>
set -eu
analyze=$1
unit=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
ln -s /bin/true "$work/bin/quillon-server"
sed "s|/usr/bin/quillon-server |$work/bin/quillon-server |" "$unit" >"$work/quillon-server.service"
"$analyze" verify --man=no "$work/quillon-server.service" >"$work/verify.out" 2>&1 || {
  cat "$work/verify.out" >&2
  exit 1
}
# verify also reports problems it does not count as failures (unknown keys among them).
if [ -s "$work/verify.out" ]; then
  cat "$work/verify.out" >&2
  exit 1
fi
"$analyze" security --offline=true "$work/quillon-server.service" 2>/dev/null | tail -n 1 || true
