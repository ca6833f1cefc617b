# A hermetic OpenSSH server on loopback for the end-to-end tests: its own host
# key, client key, known_hosts and client config, and an `ssh` wrapper first on
# PATH that adds `-F <config>` and logs every argument vector.
#
#   e2e_sshd_start DIR    writes everything below DIR and starts sshd
#   e2e_sshd_stop DIR     stops it by its pid file
#   e2e_sshd_extra_start DIR NAME ADDRESS [LINE...]
#                         a second server of the same keys and client config
#                         on ADDRESS at a port of its own, with the sshd_config
#                         lines given in place of AcceptEnv (port in DIR/NAME/port)
#   e2e_sshd_extra_stop DIR NAME
#
# The server listens on 127.0.0.2 .. 127.0.0.(1+E2E_HOSTS) at one port and
# accepts the client key for root and for the unprivileged user `zembotest`,
# whose sudo asks for the password $E2E_SUDO_PASS.

E2E_HOSTS=${E2E_HOSTS:-12}
E2E_TEST_USER=zembotest
E2E_SUDO_PASS='s3cret pass'

e2e_free_port() {
  local address=${1:-127.0.0.2} port tries=0
  while [ $tries -lt 50 ]; do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
    tries=$((tries + 1))
  done
  return 1
}

e2e_test_user() {
  if ! id "$E2E_TEST_USER" >/dev/null 2>&1; then
    useradd -m -s /bin/sh "$E2E_TEST_USER"
  fi
  printf '%s:%s\n' "$E2E_TEST_USER" "$E2E_SUDO_PASS" | chpasswd
  printf '%s ALL=(ALL:ALL) ALL\nDefaults:%s !lecture, passwd_tries=1\n' \
    "$E2E_TEST_USER" "$E2E_TEST_USER" >/etc/sudoers.d/zembo-e2e
  chmod 0440 /etc/sudoers.d/zembo-e2e
}

# The lines every test sshd shares: the suite's client key and nothing else.
e2e_sshd_key_only() {
  local dir=$1
  echo "AuthorizedKeysFile $dir/authorized_keys"
  echo "PermitRootLogin prohibit-password"
  echo "PasswordAuthentication no"
  echo "KbdInteractiveAuthentication no"
  echo "UsePAM no"
  echo "StrictModes no"
}

e2e_sshd_start() {
  local dir=$1 port i
  mkdir -p "$dir/bin" /run/sshd
  chmod 755 "$dir"
  port=$(e2e_free_port) || return 1
  ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/client_key"
  cp "$dir/client_key.pub" "$dir/authorized_keys"
  chmod 644 "$dir/authorized_keys"
  e2e_test_user

  {
    echo "Port $port"
    for i in $(seq 2 $((E2E_HOSTS + 1))); do echo "ListenAddress 127.0.0.$i"; done
    echo "HostKey $dir/host_key"
    echo "PidFile $dir/sshd.pid"
    e2e_sshd_key_only "$dir"
    echo "AcceptEnv LC_*"
    # Root's interactive shell set-up is slow; bash skips it at this level.
    echo "SetEnv SHLVL=1"
    echo "MaxStartups 200"
    echo "MaxSessions 200"
    echo "LogLevel ERROR"
  } >"$dir/sshd_config"

  : >"$dir/known_hosts"
  for i in $(seq 2 $((E2E_HOSTS + 1))); do
    echo "[127.0.0.$i]:$port $(cut -d' ' -f1,2 "$dir/host_key.pub")" >>"$dir/known_hosts"
  done
  chmod 644 "$dir/known_hosts"

  {
    echo "Host *"
    echo "  Port $port"
    echo "  User root"
    echo "  IdentityFile $dir/client_key"
    echo "  IdentitiesOnly yes"
    echo "  UserKnownHostsFile $dir/known_hosts"
    echo "  GlobalKnownHostsFile /dev/null"
    echo "  LogLevel ERROR"
  } >"$dir/ssh_config"

  cat >"$dir/bin/ssh" <<WRAPPER
#!/bin/sh
# Logs each argument vector as one line of [word] groups, then runs the real
# client. A query of the configuration (-G) connects nowhere: it goes to
# ssh.log-G instead, so that ssh.log holds the calls that connect.
log=$dir/ssh.log
for a in "\$@"; do [ "\$a" = -G ] && log=$dir/ssh.log-G; done
{ for a in "\$@"; do printf '[%s] ' "\$a"; done; echo; } >>"\$log"
exec /usr/bin/ssh -F "$dir/ssh_config" "\$@"
WRAPPER
  chmod 755 "$dir/bin/ssh"
  : >"$dir/ssh.log"
  echo "$port" >"$dir/port"

  e2e_sshd_run "$dir" 127.0.0.2 "$port"
}

# Starts the sshd configured in $1/sshd_config and waits, at most 5 s, until
# it has written its pid file and accepts connections at address $2, port $3.
e2e_sshd_run() {
  local dir=$1 address=$2 port=$3 i
  /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log" || return 1
  for i in $(seq 1 50); do
    [ -s "$dir/sshd.pid" ] && (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "sshd did not start; see $dir/sshd.log" >&2
  return 1
}

e2e_sshd_extra_start() {
  local dir=$1 name=$2 address=$3 line port
  shift 3
  mkdir -p "$dir/$name"
  port=$(e2e_free_port "$address") || return 1
  {
    echo "Port $port"
    echo "ListenAddress $address"
    echo "HostKey $dir/host_key"
    echo "PidFile $dir/$name/sshd.pid"
    e2e_sshd_key_only "$dir"
    echo "SetEnv SHLVL=1"
    echo "LogLevel ERROR"
    for line in "$@"; do echo "$line"; done
  } >"$dir/$name/sshd_config"
  echo "[$address]:$port $(cut -d' ' -f1,2 "$dir/host_key.pub")" >>"$dir/known_hosts"
  echo "$port" >"$dir/$name/port"
  e2e_sshd_run "$dir/$name" "$address" "$port"
}

e2e_sshd_extra_stop() { e2e_sshd_stop "$1/$2"; }

e2e_sshd_stop() {
  local dir=$1
  [ -s "$dir/sshd.pid" ] && kill "$(cat "$dir/sshd.pid")" 2>/dev/null
  rm -f "$dir/sshd.pid"
}
