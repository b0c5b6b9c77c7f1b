#!/usr/bin/env bash
# Builds a device that is not the host: a Debian root filesystem made from Debian's packages,
# run in its own mount, PID, UTS and IPC namespaces with its own sshd on a loopback port.
#
#   device.sh build             builds (or finds in the cache) the root filesystem; prints its path
#   device.sh start DIR         starts a device; writes DIR/env (PORT, USER, PASSWORD, KEY,
#                               WRONG_KEY, SCRATCH, PID, ARCH, SSH_SERVER, ROOTFS)
#   device.sh exec DIR CMD...   runs CMD as root inside the running device
#   device.sh stop DIR          ends every process of the device; its mounts go with it
#   device.sh clean             stops devices whose owner is gone (start does this first)
#
#   VETRA_DEVICE_ARCH     x86_64 (default: this machine), aarch64 or armv7l; foreign ones run
#                         under qemu-user-static through binfmt_misc
#   VETRA_DEVICE_SSH      openssh (default) or dropbear
#   VETRA_DEVICE_EXTRA    more Debian packages for the root filesystem, comma-separated
#   VETRA_DEVICE_SUITE    Debian release (default bookworm)
#   VETRA_DEVICE_MIRROR   Debian archive (default http://deb.debian.org/debian)
#   VETRA_DEVICE_CACHE    root filesystem cache (default ~/.cache/vetra/rootfs)
#   VETRA_DEVICE_OWNER    pid whose end also ends the device (default: the caller, $PPID)
#   VETRA_SSH_TEST_USER   the device's sudo user (default vetratest)
#
# Needs root, mmdebstrap (and arch-test, qemu-user-static for other architectures) and
# ssh-keygen. Nothing is added to this machine's users, groups or sudoers: the user and its
# sudoers entry live in the device's own /etc, on a copy-on-write layer thrown away at stop.
set -euo pipefail

cmd=${1:?usage: device.sh build|start|exec|stop|clean [DIR]}
arch=${VETRA_DEVICE_ARCH:-$(uname -m)}
ssh_server=${VETRA_DEVICE_SSH:-openssh}
suite=${VETRA_DEVICE_SUITE:-bookworm}
mirror=${VETRA_DEVICE_MIRROR:-http://deb.debian.org/debian}
cache=${VETRA_DEVICE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vetra/rootfs}
user=${VETRA_SSH_TEST_USER:-vetratest}
state_root=/run/vetra-devices
self=$(readlink -f "$0")

fail() { echo "device.sh: $*" >&2; exit 1; }
port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

case "$arch" in
  x86_64) deb_arch=amd64 qemu="" magic="" ;;
  aarch64) deb_arch=arm64 qemu=qemu-aarch64-static
    magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
    mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' ;;
  armv7l) deb_arch=armhf qemu=qemu-arm-static
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
    mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' ;;
  *) fail "unknown architecture $arch (x86_64, aarch64 or armv7l)" ;;
esac
[ "$arch" = "$(uname -m)" ] && qemu=""
case "$ssh_server" in
  openssh) ssh_pkg=openssh-server ;;
  dropbear) ssh_pkg=dropbear-bin ;;
  *) fail "unknown SSH server $ssh_server (openssh or dropbear)" ;;
esac
packages="$ssh_pkg,sudo,openjdk-17-jre-headless,procps${VETRA_DEVICE_EXTRA:+,$VETRA_DEVICE_EXTRA}"
[[ "$packages" =~ ^[a-z0-9.+,-]+$ ]] || fail "bad package list $packages"
# The recipe's own version goes into the key, so that changing how the tree is made rebuilds it.
recipe="1|$suite|$deb_arch|minbase|$packages|$mirror"
key=$(printf '%s' "$recipe" | sha256sum | cut -c1-16)
rootfs="$cache/$suite-$deb_arch-$ssh_server-$key"

# Registers the emulator for the device's architecture with the flags POCF: F opens the
# interpreter now, so the device needs no copy of it; C runs set-uid programs (sudo) with their
# own credentials.
binfmt_register() {
  [ -n "$qemu" ] || return 0
  local interp name=vetra-$qemu
  interp=$(command -v "$qemu") || fail "$qemu not installed (apt-get install qemu-user-static)"
  local dir=/proc/sys/fs/binfmt_misc
  if [ ! -e "$dir/register" ]; then
    mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null ||
      fail "cannot mount binfmt_misc on $dir, so $arch programs cannot run here (needs root outside a container, or a host with binfmt_misc)"
  fi
  local f
  for f in "$dir"/*; do  # an existing handler for the same magic would shadow ours
    [ -f "$f" ] && grep -q "^interpreter $interp" "$f" 2>/dev/null || continue
    grep -q '^flags: .*C' "$f" && grep -q '^flags: .*F' "$f" && return 0
    echo -1 >"$f" 2>/dev/null || fail "cannot remove the binfmt handler $f, which lacks the flags CF"
  done
  echo ":$name:M::$magic:$mask:$interp:POCF" >"$dir/register" 2>/dev/null ||
    fail "cannot register the binfmt handler for $arch in $dir/register (needs root and a writable binfmt_misc)"
}

build() {
  [ "$(id -u)" -eq 0 ] || fail "needs root to build the root filesystem"
  if [ -f "$rootfs/.vetra-complete" ]; then echo "$rootfs"; return 0; fi
  command -v mmdebstrap >/dev/null || fail "mmdebstrap not installed (apt-get install mmdebstrap arch-test)"
  binfmt_register
  mkdir -p "$cache"
  local tmp="$rootfs.tmp.$$"
  rm -rf "$tmp"
  trap 'rm -rf "$tmp"' EXIT
  echo "device.sh: building the $suite $deb_arch root filesystem with $ssh_server (minutes; under emulation many)" >&2
  mmdebstrap --variant=minbase --architectures="$deb_arch" --include="$packages" \
    --dpkgopt='path-exclude=/usr/share/doc/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' \
    "$suite" "$tmp" "deb $mirror $suite main" >&2 || fail "mmdebstrap failed for $deb_arch"
  echo "$recipe" >"$tmp/.vetra-complete"
  rm -rf "$rootfs"
  mv "$tmp" "$rootfs"
  trap - EXIT
  echo "$rootfs"
}

# A device's record: $state_root/NAME/ holds its overlay layers, the pid and start time of the
# unshare process that holds its namespaces, and the caller's DIR.
# The start time of a process that has not ended (a zombie has): with the pid, it names the
# process even after the pid is reused.
proc_start() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  [ "$1" != Z ] && [ "$1" != X ] || return 1
  echo "${20}"
}
alive() { [ -n "$1" ] && [ -n "$2" ] && [ "$(proc_start "$1")" = "$2" ]; }

init_of() { awk '{print $1}' "/proc/$1/task/$1/children" 2>/dev/null; }

stop_record() {  # RECORD
  local rec=$1 pid="" start=""
  [ -f "$rec/holder" ] && read -r pid start <"$rec/holder"
  if alive "$pid" "$start"; then
    # unshare ignores SIGTERM; the device's init ends its processes and then itself.
    local init
    init=$(init_of "$pid")
    [ -n "$init" ] && kill -TERM "$init" 2>/dev/null
    for _ in $(seq 1 100); do alive "$pid" "$start" || break; sleep 0.1; done
    alive "$pid" "$start" && kill -KILL "$pid" 2>/dev/null
    for _ in $(seq 1 50); do alive "$pid" "$start" || break; sleep 0.1; done
  fi
  alive "$pid" "$start" && fail "device $rec did not stop (pid $pid)"
  rm -rf "$rec"
}

# Remains of devices whose starter was killed outright: the device itself ends with its owner,
# its layers stay until here.
clean() {
  [ -d "$state_root" ] || return 0
  local rec pid start owner ostart
  for rec in "$state_root"/*/; do
    [ -d "$rec" ] || continue
    rec=${rec%/}
    pid="" start="" owner="" ostart=""
    [ -f "$rec/holder" ] && read -r pid start <"$rec/holder"
    [ -f "$rec/owner" ] && read -r owner ostart <"$rec/owner"
    if ! alive "$pid" "$start" || ! alive "$owner" "$ostart"; then
      if [ -f "$rec/holder" ] || [ -n "$(find "$rec" -maxdepth 0 -mmin +1)" ]; then
        stop_record "$rec"
      fi
    fi
  done
}

# PID 1 of the device: mounts its tree, creates its user, runs its SSH server, and ends (taking
# every process of the device with it) when the owner or the SSH server ends or on SIGTERM.
device_init() {  # RECORD OWNER OWNER_START
  local rec=$1 owner=$2 ostart=$3 root=$1/root
  exec >"$rec/init.log" 2>&1
  mount -t overlay overlay -o "lowerdir=$rootfs,upperdir=$rec/upper,workdir=$rec/work" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs -o ro sysfs "$root/sys" || true
  mount -t tmpfs -o mode=755,nosuid tmpfs "$root/dev"
  local n
  for n in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    IFS=: read -r name major minor <<<"$n"
    mknod -m 666 "$root/dev/$name" c "$major" "$minor"
  done
  mkdir -p "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  ln -s /proc/self/fd "$root/dev/fd"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=755 tmpfs "$root/run"
  local host=vetra-${arch//_/-}
  hostname "$host"
  echo "$host" >"$root/etc/hostname"
  echo "127.0.1.1 $host" >>"$root/etc/hosts"

  chroot "$root" useradd -m -s /bin/bash "$user"
  echo "$user:$(cat "$rec/password")" | chroot "$root" chpasswd
  echo "$user ALL=(ALL) NOPASSWD:ALL" >"$root/etc/sudoers.d/$user"
  chmod 440 "$root/etc/sudoers.d/$user"
  install -d -m 700 -o "$(chroot "$root" id -u "$user")" -g "$(chroot "$root" id -g "$user")" "$root/home/$user/.ssh"
  install -m 600 -o "$(chroot "$root" id -u "$user")" "$rec/authorized_keys" "$root/home/$user/.ssh/authorized_keys"
  mkdir -p "$root/etc/vetra" "$root/var/tmp/vetra-scratch"
  chmod 1777 "$root/var/tmp/vetra-scratch"
  cp "$rec/host_key" "$root/etc/vetra/host_key"

  local sshd="" port="" candidate
  for _ in $(seq 1 20); do
    candidate=$((20000 + RANDOM % 40000))
    port_answers "$candidate" && continue
    if [ "$ssh_server" = openssh ]; then
      mkdir -p "$root/run/sshd"
      cat >"$root/etc/vetra/sshd_config" <<CFG
Port $candidate
ListenAddress 127.0.0.1
HostKey /etc/vetra/host_key
PidFile none
UsePAM no
AcceptEnv *
PubkeyAuthentication yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers $user
MaxStartups 100:30:200
LogLevel VERBOSE
Subsystem sftp internal-sftp
CFG
      chroot "$root" /usr/sbin/sshd -D -f /etc/vetra/sshd_config -E /var/log/vetra-sshd.log </dev/null &
    else
      [ -f "$root/etc/vetra/dropbear_host_key" ] ||
        chroot "$root" dropbearconvert openssh dropbear /etc/vetra/host_key /etc/vetra/dropbear_host_key
      chroot "$root" dropbear -F -E -w -p "127.0.0.1:$candidate" -r /etc/vetra/dropbear_host_key \
        </dev/null 2>>"$root/var/log/vetra-sshd.log" &
    fi
    sshd=$!
    for _ in $(seq 1 300); do
      kill -0 "$sshd" 2>/dev/null || break
      if port_answers "$candidate"; then port=$candidate; break; fi
      sleep 0.1
    done
    [ -n "$port" ] && break
    kill "$sshd" 2>/dev/null; wait "$sshd" 2>/dev/null; sshd=""
  done
  if [ -z "$port" ]; then
    cp "$root/var/log/vetra-sshd.log" "$rec/sshd.log" 2>/dev/null
    echo failed >"$rec/port"
    exit 1
  fi
  echo "$port" >"$rec/port"
  # kill -0 -1 from the init asks whether any other process of the device is left.
  trap 'kill -TERM -1 2>/dev/null; for _ in $(seq 1 50); do kill -0 -1 2>/dev/null || break; sleep 0.1; done; exit 0' TERM INT HUP
  while alive "$owner" "$ostart" && kill -0 "$sshd" 2>/dev/null; do
    sleep 1 & wait $! 2>/dev/null || true
  done
  exit 0
}

start() {
  local dir=${1:?usage: device.sh start DIR}
  [ "$(id -u)" -eq 0 ] || fail "needs root to build and start a device"
  command -v ssh-keygen >/dev/null || fail "ssh-keygen not installed (apt-get install openssh-client)"
  command -v unshare >/dev/null || fail "unshare not installed (util-linux)"
  binfmt_register
  clean
  build >/dev/null
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  chmod 755 "$dir"
  rm -f "$dir"/host_key* "$dir"/client_key* "$dir"/wrong_key*
  ssh-keygen -q -t ed25519 -N '' -f "$dir/client_key"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/wrong_key"

  mkdir -p "$state_root"
  chmod 700 "$state_root"
  local rec
  rec=$(mktemp -d "$state_root/$arch-$ssh_server-XXXXXX")
  mkdir -p "$rec/upper" "$rec/work" "$rec/root"
  ssh-keygen -q -t ed25519 -N '' -f "$rec/host_key"
  cp "$dir/client_key.pub" "$rec/authorized_keys"
  head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$rec/password"
  local owner=${VETRA_DEVICE_OWNER:-$PPID} ostart
  ostart=$(proc_start "$owner") || true
  [ -n "$ostart" ] || fail "owner process $owner is not running"
  echo "$owner $ostart" >"$rec/owner"
  echo "$dir" >"$rec/dir"

  setsid unshare --mount --pid --uts --ipc --fork --kill-child --propagation private -- \
    bash "$self" _init "$rec" "$owner" "$ostart" </dev/null >/dev/null 2>&1 &
  local holder=$!
  local hstart=""
  for _ in $(seq 1 50); do hstart=$(proc_start "$holder") && [ -n "$hstart" ] && break; sleep 0.02; done
  echo "$holder $hstart" >"$rec/holder"
  for _ in $(seq 1 600); do
    [ -s "$rec/port" ] && break
    alive "$holder" "$hstart" || break
    sleep 0.1
  done
  local port
  port=$(cat "$rec/port" 2>/dev/null || true)
  if ! [[ "$port" =~ ^[0-9]+$ ]]; then
    local why
    why=$(tail -n 5 "$rec/init.log" "$rec/sshd.log" 2>/dev/null || true)
    stop_record "$rec"
    fail "the device's $ssh_server server did not start: $why"
  fi
  echo "$rec" >"$dir/record"
  {
    echo "PORT=$port"
    echo "USER=$user"
    echo "PASSWORD=$(cat "$rec/password")"
    echo "KEY=$dir/client_key"
    echo "WRONG_KEY=$dir/wrong_key"
    echo "SCRATCH=/var/tmp/vetra-scratch"
    echo "PID=$holder"
    echo "ARCH=$arch"
    echo "SSH_SERVER=$ssh_server"
    echo "ROOTFS=$rootfs"
  } >"$dir/env"
  chmod 600 "$dir/env"
}

record_of() {  # DIR
  local rec
  rec=$(cat "$1/record" 2>/dev/null) || fail "no device was started in $1"
  [ -d "$rec" ] || fail "the device of $1 is gone"
  echo "$rec"
}

device_exec() {  # DIR CMD...
  local rec pid start init
  rec=$(record_of "$1")
  shift
  read -r pid start <"$rec/holder"
  alive "$pid" "$start" || fail "the device of $rec is not running"
  init=$(init_of "$pid")
  [ -n "$init" ] || fail "the device of $rec has no init"
  nsenter --target "$init" --mount --pid --uts --ipc -- chroot "$rec/root" "$@"
}

case "$cmd" in
  build) build ;;
  start) start "${2:?usage: device.sh start DIR}" ;;
  exec) [ $# -ge 3 ] || fail "usage: device.sh exec DIR CMD..."; device_exec "${@:2}" ;;
  stop)
    dir=${2:?usage: device.sh stop DIR}
    if [ -f "$dir/record" ]; then rec=$(cat "$dir/record"); [ -d "$rec" ] && stop_record "$rec"; fi
    rm -rf "$dir" ;;
  clean) clean ;;
  _init) device_init "$2" "$3" "$4" ;;
  *) fail "unknown command $cmd" ;;
esac
