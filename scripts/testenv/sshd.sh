#!/usr/bin/env bash
# Starts a private OpenSSH server for tests on 127.0.0.1 and a free port, with its own host
# key, a client key pair and a password user; stops it by its pid.
#
#   sshd.sh start DIR   writes DIR/env (PORT, USER, PASSWORD, KEY, WRONG_KEY, SCRATCH, PID)
#   sshd.sh stop DIR
#
# Needs root and openssh-server (ssh-keygen, sshd). The test user (vetratest by default,
# VETRA_SSH_TEST_USER to change) is created when missing and gets a fresh random password;
# when sudo is installed it may run sudo without a password (NOPASSWD sudoers entry).
set -euo pipefail

cmd=${1:?usage: sshd.sh start|stop DIR}
dir=${2:?usage: sshd.sh start|stop DIR}
user=${VETRA_SSH_TEST_USER:-vetratest}

fail() { echo "sshd.sh: $*" >&2; exit 1; }

port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

start() {
  [ "$(id -u)" -eq 0 ] || fail "needs root to run sshd and create the test user"
  [ -x /usr/sbin/sshd ] || fail "sshd not installed (apt-get install openssh-server)"
  command -v ssh-keygen >/dev/null || fail "ssh-keygen not installed (apt-get install openssh-client)"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  chmod 755 "$dir"
  mkdir -p /run/sshd

  rm -f "$dir"/host_key* "$dir"/client_key* "$dir"/wrong_key*
  ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/client_key"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/wrong_key"
  cp "$dir/client_key.pub" "$dir/authorized_keys"
  chmod 644 "$dir/authorized_keys"
  mkdir -p "$dir/scratch"
  chmod 1777 "$dir/scratch"

  if ! id "$user" >/dev/null 2>&1; then
    useradd -m -s /bin/bash "$user" || fail "cannot create user $user"
  fi
  local password
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  echo "$user:$password" | chpasswd || fail "chpasswd failed"
  if command -v sudo >/dev/null && [ -d /etc/sudoers.d ]; then
    echo "$user ALL=(ALL) NOPASSWD:ALL" >"/etc/sudoers.d/$user"
    chmod 440 "/etc/sudoers.d/$user"
  fi

  local port="" pid=""
  for _ in $(seq 1 20); do
    local candidate=$((20000 + RANDOM % 40000))
    port_answers "$candidate" && continue
    cat >"$dir/sshd_config" <<CFG
Port $candidate
ListenAddress 127.0.0.1
HostKey $dir/host_key
AuthorizedKeysFile $dir/authorized_keys
PidFile $dir/sshd.pid
UsePAM no
AcceptEnv *
StrictModes no
PubkeyAuthentication yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers $user
MaxStartups 100:30:200
LogLevel VERBOSE
CFG
    /usr/sbin/sshd -D -f "$dir/sshd_config" -E "$dir/sshd.log" </dev/null >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      if port_answers "$candidate"; then port=$candidate; break; fi
      sleep 0.05
    done
    [ -n "$port" ] && break
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
  done
  [ -n "$port" ] || fail "sshd did not start (log: $dir/sshd.log)"
  echo "$pid" >"$dir/pid"
  {
    echo "PORT=$port"
    echo "USER=$user"
    echo "PASSWORD=$password"
    echo "KEY=$dir/client_key"
    echo "WRONG_KEY=$dir/wrong_key"
    echo "SCRATCH=$dir/scratch"
    echo "PID=$pid"
  } >"$dir/env"
  chmod 600 "$dir/env"
}

stop() {
  [ -d "$dir" ] || return 0
  if [ -f "$dir/pid" ]; then
    local pid
    pid=$(cat "$dir/pid")
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) fail "unknown command $cmd" ;;
esac
