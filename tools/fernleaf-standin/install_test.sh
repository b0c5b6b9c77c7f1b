#!/usr/bin/env bash
# Installs the stand-in runtime from its zip exactly as the qualification suite does (unzip,
# then the Java install command line as root), starts it through the loader, deploys and
# upgrades a component with fernleaf-cli, stops the runtime with SIGTERM, and checks that
# nothing is left behind. Needs root (or password-less sudo) and Java.
set -euo pipefail

zip_file=${1:?usage: install_test.sh fernleaf-standin-<version>.zip}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo -n"
if ! $SUDO true 2>/dev/null; then echo "SKIP: needs root or password-less sudo"; exit 0; fi
command -v java >/dev/null || { echo "SKIP: no java"; exit 0; }
BB=$(command -v busybox) || { echo "SKIP: no busybox"; exit 0; }

# The qualification benches (tests/e2e/flv2q_env.sh) use the same component user and stop every
# runtime: wait for their machine-wide lock, held until this script ends.
if exec {bench_lock}>>/tmp/vetra-flv2q-bench.lock 2>/dev/null; then
  flock -w 1800 "$bench_lock" || { echo "FAIL: the FLV2Q bench lock stayed taken for 30 minutes" >&2; exit 1; }
fi

user=vetra_flc_user
group=vetra_flc_group
work=$(mktemp -d /tmp/standin-install-XXXXXX)
chmod 755 "$work"
root=$work/fernleaf_root
tag="standin-$$"
created_user=0
created_group=0

fail() { echo "FAIL: $*" >&2; exit 1; }

# Pids of processes whose command line holds `pattern` and our root.
pids_of() { ps -eo pid=,args= | grep -i -- "$1" | grep -F -- "$root" | grep -v grep | awk '{print $1}' || true; }

cleanup() {
  local rc=$?
  if [ "$rc" -ne 0 ]; then tail -n 40 "$root"/logs/*.log 2>/dev/null || true; fi
  for p in $(pids_of fernleaf.jar) $(pids_of bin/loader) $(pids_of fernleaf-nucleus); do $SUDO kill -KILL "$p" 2>/dev/null || true; done
  if id -u "$user" >/dev/null 2>&1; then $SUDO pkill -KILL -u "$user" 2>/dev/null || true; fi
  $SUDO rm -rf "$work"
  $SUDO rm -f /tmp/vetra-fernleaf-"$tag"*.log
  [ "$created_user" = 1 ] && $SUDO userdel "$user" 2>/dev/null || true
  [ "$created_group" = 1 ] && $SUDO groupdel "$group" 2>/dev/null || true
  exit "$rc"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1; shift
  for _ in $(seq 1 $((limit * 5))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}

# Debian's busybox has no adduser applet; the system tools make the same system user.
if ! getent group "$group" >/dev/null; then $SUDO groupadd -r "$group"; created_group=1; fi
if ! id -u "$user" >/dev/null 2>&1; then $SUDO useradd -r -M -g "$group" -s /usr/sbin/nologin "$user"; created_user=1; fi

# Unpack and install as the suite does.
mkdir -p "$work/nucleus"
cp "$zip_file" "$work/nucleus/"
$SUDO "$BB" mkdir -p "$root/first-install"
$SUDO "$BB" unzip "$work/nucleus/$(basename "$zip_file")" -d "$root/first-install" >/dev/null
$SUDO java -Droot="$root" -Dlog.store=FILE -jar  -Dlog.level=DEBUG "$root/first-install/lib/Fernleaf.jar" \
  --nimbus-region us-west-2 -u "$user:$group" --start false || fail "install command failed"

for f in alts/current/distro/bin/loader alts/current/distro/bin/fernleaf-cli alts/current/distro/lib/Fernleaf.jar \
         config/config.yaml logs/fernleaf.log; do
  $SUDO test -e "$root/$f" || fail "install left no $f"
done
grep -q "level=debug" "$root/logs/fernleaf.log" || fail "the install did not log at the DEBUG level it was given"
[ -z "$(pids_of fernleaf.jar)" ] || fail "install with --start false started the runtime"
grep -q "posixUser: $user:$group" "$root/config/config.yaml" || fail "config.yaml lacks the component user"

# Start through the loader, detached, as the suite does.
(cd "$work" && echo "sudo chmod +x $root/alts/current/distro/bin/loader && sudo $root/alts/current/distro/bin/loader &" > runLoader.sh \
  && chmod +x ./runLoader.sh && $SUDO ./runLoader.sh </dev/null >/dev/null 2>&1 &)
cli="$root/alts/current/distro/bin/fernleaf-cli"
wait_for 60 $SUDO "$cli" --flcRootPath "$root" component details --name nimbus.fernleaf.Nucleus || fail "the runtime did not come up"
[ -n "$(pids_of fernleaf.jar)" ] || fail "no process with Fernleaf.jar in its command line"
[ -n "$(pids_of bin/loader)" ] || fail "no loader process"
$SUDO "$cli" --flcRootPath "$root" component details --name nimbus.fernleaf.Nucleus | grep -q "Version: 2.12.0" \
  || fail "the runtime does not report its version"

# The suite's test component.
name="com.example.VETRAHelloWorld-$tag"
comp=$work/component
write_component() {  # version tag
  mkdir -p "$comp/recipes" "$comp/artifacts/$name/$1"
  cat > "$comp/recipes/$name-$1.yaml" <<YAML

---
RecipeFormatVersion: 2020-01-25
ComponentName: $name
ComponentVersion: '$1'
ComponentDescription: VETRA Test Nimbus IoT Fernleaf component.
ComponentPublisher: Cumulo
ComponentConfiguration:
  DefaultConfiguration:
    Message: VETRA
Manifests:
  - Platform:
      os: linux
    Lifecycle:
      Run: |
        while true; do
        sh {artifacts:path}/test.sh '{configuration:/Message}'; sleep 1
        done
YAML
  printf '\n#! /bin/bash\nVAR="%s $@ component time : $(date +"%%T")"\necho $VAR >> /tmp/vetra-fernleaf-%s.log\n' "$2" "$2" \
    > "$comp/artifacts/$name/$1/test.sh"
}
details() { $SUDO "$cli" --flcRootPath "$root" component details --name "$name" 2>&1 || true; }
running_at() { local d; d=$(details); [[ "$d" == *"$1"* && "$d" == *"State: RUNNING"* ]]; }
lines() { wc -l < "/tmp/vetra-fernleaf-$1.log" 2>/dev/null || echo 0; }
grows() {  # tag: the component's log gains lines
  local before; before=$(lines "$1"); sleep 2.5; [ "$(lines "$1")" -gt "$before" ]
}

write_component 1.0.0 "$tag-initial"
out=$($SUDO "$root/alts/current/distro/bin/fernleaf-cli" --flcRootPath "$root" deployment create \
  --recipeDir "$comp/recipes" --artifactDir "$comp/artifacts" --merge "$name=1.0.0")
[[ "$out" =~ Deployment\ Id:\ ([0-9a-f-]+) ]] || fail "no deployment id in: $out"
wait_for 30 running_at 1.0.0 || fail "1.0.0 not RUNNING: $(details)"
wait_for 10 test -s "/tmp/vetra-fernleaf-$tag-initial.log" || fail "the component wrote nothing"
grows "$tag-initial" || fail "the component's log does not grow"
[ "$(stat -c %U "/tmp/vetra-fernleaf-$tag-initial.log")" = "$user" ] || fail "the component does not run as $user"
grep -q "$tag-initial VETRA component time" "/tmp/vetra-fernleaf-$tag-initial.log" || fail "variables not expanded"
grep -q "Run started" "$root/logs/$name.log" || fail "no component log under logs/"

# Upgrade: the running 1.0.0 is replaced by 2.0.0.
write_component 2.0.0 "$tag-upgraded"
$SUDO "$cli" --flcRootPath "$root" deployment create --recipeDir "$comp/recipes" --artifactDir "$comp/artifacts" \
  --merge "$name=2.0.0" | grep -q "Deployment Id: " || fail "upgrade deployment not created"
wait_for 30 running_at 2.0.0 || fail "2.0.0 not RUNNING: $(details)"
grows "$tag-upgraded" || fail "the upgraded component does not run"
grows "$tag-initial" && fail "1.0.0 still runs after the upgrade"
$SUDO "$cli" --flcRootPath "$root" component restart --names "$name" || fail "restart failed"
running_at 2.0.0 || fail "not RUNNING after restart: $(details)"
[ "$(grep -c "Run started" "$root/logs/$name.log")" -ge 3 ] || fail "the restart did not start the component again"

$SUDO "$cli" --flcRootPath "$root" component stop --names "$name" || fail "stop failed"
details | grep -q "State: FINISHED" || fail "not FINISHED after stop: $(details)"
grows "$tag-upgraded" && fail "the component still runs after stop"
$SUDO "$cli" --flcRootPath "$root" component restart --names "$name"
wait_for 10 running_at 2.0.0 || fail "not RUNNING again"

# Only root may use the control socket.
if su -s /bin/sh -c "$cli --flcRootPath $root component list" nobody >/dev/null 2>&1; then
  fail "a user other than root reached the runtime"
fi

# SIGTERM to every Fernleaf.jar process, as the suite stops the runtime.
for p in $(pids_of fernleaf.jar); do $SUDO kill -TERM "$p" || true; done
stopped() { [ -z "$(pids_of fernleaf.jar)$(pids_of bin/loader)$(pids_of fernleaf-nucleus)" ] && ! pgrep -u "$user" >/dev/null; }
wait_for 30 stopped || fail "processes left after SIGTERM: $(ps -ef | grep -F "$root" | grep -v grep) $(pgrep -a -u "$user")"
grep -q "component stopped" "$root/logs/fernleaf.log" || fail "the runtime did not stop its component"
grep -q "runtime stopped" "$root/logs/fernleaf.log" || fail "the runtime did not end cleanly"
[ ! -e "$root/ipc/cli.socket" ] || fail "control socket left behind"
grows "$tag-upgraded" && fail "the component still runs after the runtime stopped"
echo "PASS"
