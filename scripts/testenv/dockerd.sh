#!/usr/bin/env bash
# Starts a private docker daemon for tests, on a unix socket inside DIR, with a tiny busybox
# image built locally and one running container; stops it and removes what it left.
#
#   dockerd.sh start DIR   writes DIR/env (DOCKER_HOST, CONTAINER, IMAGE, PID) on success
#   dockerd.sh stop DIR
#
# Needs root, dockerd and the docker client (docker.io) and busybox-static. Containers run
# with --network none; the daemon creates no bridge and no firewall rules.
set -euo pipefail

cmd=${1:?usage: dockerd.sh start|stop DIR}
dir=${2:?usage: dockerd.sh start|stop DIR}
image=vetra-test-bb:1

fail() { echo "dockerd.sh: $*" >&2; exit 1; }

start() {
  [ "$(id -u)" -eq 0 ] || fail "needs root to run dockerd"
  command -v dockerd >/dev/null || fail "dockerd not installed (apt-get install docker.io)"
  command -v docker >/dev/null || fail "docker client not installed (apt-get install docker.io)"
  local busybox
  busybox=$(command -v busybox || true)
  [ -n "$busybox" ] || fail "busybox not installed (apt-get install busybox-static)"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # A unix socket path must stay short.
  local sock="$dir/d.sock"
  [ ${#sock} -lt 100 ] || fail "folder path too long for a socket: $dir"
  export DOCKER_HOST="unix://$sock"

  dockerd --iptables=false --ip6tables=false --bridge=none --storage-driver=vfs \
    --data-root "$dir/data" --exec-root "$dir/exec" -H "$DOCKER_HOST" --pidfile "$dir/dockerd.pid" \
    </dev/null >"$dir/dockerd.log" 2>&1 &
  local pid=$!
  echo "$pid" >"$dir/pid"
  local up=0
  for _ in $(seq 1 300); do
    if ! kill -0 "$pid" 2>/dev/null; then
      tail -n 5 "$dir/dockerd.log" >&2 || true
      fail "dockerd exited during start-up (log: $dir/dockerd.log)"
    fi
    if docker version >/dev/null 2>&1; then up=1; break; fi
    sleep 0.1
  done
  [ "$up" -eq 1 ] || { stop; fail "dockerd did not answer within 30 s (log: $dir/dockerd.log)"; }

  # A static busybox with its applets, a non-root user, and a writable /tmp.
  local root="$dir/rootfs"
  rm -rf "$root"
  mkdir -p "$root/bin" "$root/etc" "$root/tmp" "$root/root" "$root/home/tester"
  cp "$busybox" "$root/bin/busybox"
  for applet in $("$busybox" --list); do
    [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
  done
  chmod 1777 "$root/tmp"
  printf 'root:x:0:0:root:/root:/bin/sh\ntester:x:1234:1234:tester:/home/tester:/bin/sh\n' >"$root/etc/passwd"
  printf 'root:x:0:\ntester:x:1234:\n' >"$root/etc/group"
  chown 1234:1234 "$root/home/tester"
  tar -C "$root" -cf - . | docker import - "$image" >/dev/null || { stop; fail "docker import failed"; }
  local container
  container=$(docker run -d --network none "$image" /bin/sleep 2147483647) || { stop; fail "docker run failed"; }

  {
    echo "DOCKER_HOST=$DOCKER_HOST"
    echo "CONTAINER=$container"
    echo "IMAGE=$image"
    echo "PID=$pid"
  } >"$dir/env"
}

stop() {
  [ -d "$dir" ] || return 0
  dir=$(cd "$dir" && pwd)
  export DOCKER_HOST="unix://$dir/d.sock"
  local pid=""
  [ -f "$dir/pid" ] && pid=$(cat "$dir/pid")
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    # Removing the containers first keeps the daemon from waiting for them to stop.
    local ids
    ids=$(docker ps -aq 2>/dev/null || true)
    [ -z "$ids" ] || docker rm -f $ids >/dev/null 2>&1 || true
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  # Anything the daemon mounted below the folder (network namespaces, layers).
  awk -v d="$dir/" 'index($2, d) == 1 { print $2 }' /proc/mounts | sort -r | while read -r m; do
    umount -l "$m" 2>/dev/null || true
  done
  rm -rf "$dir"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) fail "unknown command $cmd" ;;
esac
