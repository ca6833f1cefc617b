#!/usr/bin/env bats
# The control machine under attack: another local user's socket at the names
# of the next pids, inventory targets that read as options or split a line, a
# password on the command line, hostile project files, value commands and
# inventory JSON without end. Nothing may be hijacked, run or grow unbounded.

load lib/common
load lib/planter
load lib/kestrane
bats_require_minimum_version 1.5.0

# The first pids of a fresh pid namespace that the traps cover.
TRAP_PIDS=400

setup() {
  e2e_clear_ssh_log
  planter_setup
}

teardown() {
  # The planter removes its traps itself; these are the names it may leave.
  local n
  for n in $(seq 1 "$TRAP_PIDS"); do
    [ -S "/tmp/.zembo-ctl-$n" ] && [ "$(stat -c %U "/tmp/.zembo-ctl-$n")" = nobody ] &&
      rm -f "/tmp/.zembo-ctl-$n"
  done
  rm -rf "$SHARED"
}

# Runs the shell text $1 in a fresh pid namespace, with the other user's
# trap of kind $2 at prefix $3<pid> for the first pids, and $4... as "$@".
with_traps() {
  local script=$1 kind=$2 prefix=$3
  shift 3
  unshare --pid --fork --mount-proc bash -c '
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
      /usr/bin/python3 "$SHARED/planter.py" '"$kind $prefix"' 1 '"$TRAP_PIDS"' \
      "$SHARED/received" "$SHARED/flags/ready" &
    planter=$!
    for _ in $(seq 1 100); do [ -e "$SHARED/flags/ready" ] && break; sleep 0.1; done
    '"$script"'
    kill "$planter"; wait "$planter"' bash "$@"
}

@test "a control master planted at the next pids by another user is never used" {
  export SHARED
  run with_traps 'zembo 127.0.0.2 -- '\''stat -c "%n %a %U %F" /tmp/.zembo-ctl-*-*'\''; echo "status $?"' \
    socket /tmp/.zembo-ctl-
  # Nobody's listener heard nothing.
  [ ! -s "$SHARED/received" ] || { cat "$SHARED/received"; false; }
  [ "${lines[-1]}" = "status 0" ] || { echo "$output"; false; }

  # The socket stood in the run's own directory: named after its pid, made
  # fresh, only ours to enter, and gone with the run.
  socket=$(sed -n 's/.*\[ControlPath=\([^]]*\)\].*/\1/p' "$E2E_DIR/ssh.log" | sort -u)
  [ "$(wc -l <<<"$socket")" -eq 1 ]
  [[ "$socket" =~ ^/tmp/\.zembo-ctl-[0-9]+-[A-Za-z0-9]{6}/s$ ]] || { echo "$socket"; false; }
  dir=${socket%/s}
  printf '%s\n' "${lines[@]}" | grep -qxF "$dir 700 root directory" || { echo "$output"; false; }
  [ ! -e "$dir" ]
}

@test "without a control directory the run stops before any host is contacted" {
  # zembo is opened before the empty /tmp hides it: the tree may stand below /tmp.
  run unshare --mount bash -c 'exec 3<"$0" && mount -t tmpfs -o ro,size=64k none /tmp &&
    exec -a zembo /proc/self/fd/3 127.0.0.2 -- true' "$E2E_BUILD/src/zembo/zembo"
  [ "$status" -eq 1 ]
  [ "$output" = "zembo: cannot create control directory: Read-only file system" ]
  [ ! -s "$E2E_DIR/ssh.log" ]
}

@test "zembo refuses a host that reads as an option or holds a control character" {
  marker=$BATS_TEST_TMPDIR/marker
  hosts=("-oProxyCommand=touch $marker" "--before=touch $marker" $'127.0.0.2\ntouch '"$marker" $'web1\x7f' $'web1\r')
  shown=("\"-oProxyCommand=touch $marker\"" "\"--before=touch $marker\"" "\"127.0.0.2\\ntouch $marker\""
    '"web1\x7f"' '"web1\r"')
  reasons=('begins with "-"' 'begins with "-"' 'holds a control character' 'holds a control character'
    'holds a control character')
  # (bats' run uses $i of its own)
  for h in "${!hosts[@]}"; do
    for form in command dir; do
      if [ $form = command ]; then
        run --separate-stderr zembo -- "${hosts[h]}" true
      else
        run --separate-stderr zembo --dir "$BATS_TEST_TMPDIR" -- "${hosts[h]}" true
      fi
      [ "$status" -eq 1 ] || { echo "$h $form: $status $stderr"; false; }
      [ "$stderr" = "zembo: invalid host ${shown[h]}: ${reasons[h]}" ] ||
        { echo "$h $form: [$stderr] [${shown[h]}] [${reasons[h]}]"; false; }
    done
  done
  [ ! -e "$marker" ]
  [ ! -s "$E2E_DIR/ssh.log" ]
}

@test "kestrane runs nothing when an inventory target reads as an option or splits a line" {
  kestrane_setup
  kestrane_log_zembo
  cat >dyn.sh <<SCRIPT
#!/bin/sh
case "\$1" in
  --list) cat <<'JSON' ;;
{"app": {"hosts": ["good", "-CX=touch $K_DIR/m1", "nl", "dashuser", "dashaddr"]},
 "_meta": {"hostvars": {"good": {"ansible_host": "127.0.0.2"},
                        "-CX=touch $K_DIR/m1": {},
                        "nl": {"ansible_host": "127.0.0.2\ntouch $K_DIR/m2"},
                        "dashuser": {"ansible_host": "127.0.0.2", "ansible_user": "-oProxyCommand=touch $K_DIR/m3"},
                        "dashaddr": {"ansible_host": "-oProxyCommand=touch $K_DIR/m4"}}}}
JSON
  *) echo '{}' ;;
esac
SCRIPT
  chmod 755 dyn.sh
  export ANSIBLE_INVENTORY=$K_DIR/dyn.sh
  run --separate-stderr kestrane app -- echo ran
  [ "$status" -eq 1 ] || { echo "$status $output $stderr"; false; }
  for part in "invalid host \"-CX=touch $K_DIR/m1\": name begins with \"-\"" \
    'invalid host "nl": ansible_host holds a control character' \
    'invalid host "dashuser": ansible_user begins with "-"' \
    'invalid host "dashaddr": ansible_host begins with "-"'; do
    [[ "$stderr" == "Error: "*"$part"* ]] || { echo "missing [$part] in: $stderr"; false; }
  done
  [ "$(grep -c . <<<"$stderr")" -eq 1 ] || { echo "$stderr"; false; }  # one error, line breaks quoted
  [ -z "$output" ]
  [ ! -s zembo.log ]
  for m in m1 m2 m3 m4; do [ ! -e "$K_DIR/$m" ] || { echo "$m ran"; false; }; done
}

@test "kestrane runs nothing when an inventory target reads as one of parallel's separators" {
  kestrane_setup
  kestrane_log_zembo
  printf 'SECRET-LINE-1\n' >secret
  # "::::" before a readable path would have parallel read that file's lines
  # as targets; ":::" would merge the hosts around it into one run.
  cat >dyn.sh <<SCRIPT
#!/bin/sh
case "\$1" in
  --list) cat <<'JSON' ;;
{"app": {"hosts": ["good", ":::", "::::", "$K_DIR/secret", "plus", "userplus", "joined"]},
 "_meta": {"hostvars": {"good": {"ansible_host": "127.0.0.2"},
                        ":::": {}, "::::": {}, "$K_DIR/secret": {"ansible_host": "127.0.0.2"},
                        "plus": {"ansible_host": ":::+"},
                        "userplus": {"ansible_host": "127.0.0.2", "ansible_user": "::::+"},
                        "joined": {"ansible_user": "", "ansible_host": ":::"}}}}
JSON
  *) echo '{}' ;;
esac
SCRIPT
  chmod 755 dyn.sh
  export ANSIBLE_INVENTORY=$K_DIR/dyn.sh
  for form in shared per-host; do
    if [ $form = shared ]; then
      run --separate-stderr kestrane app -- echo ran
    else
      run --separate-stderr kestrane --jobs 2 --summary app -- echo ran
    fi
    [ "$status" -eq 1 ] || { echo "$form: $status $output $stderr"; false; }
    for part in 'invalid host ":::": name is GNU parallel'"'"'s separator ":::"' \
      'invalid host "::::": name is GNU parallel'"'"'s separator "::::"' \
      'invalid host "plus": ansible_host is GNU parallel'"'"'s separator ":::+"' \
      'invalid host "userplus": ansible_user is GNU parallel'"'"'s separator "::::+"' \
      'invalid host "joined": ansible_host is GNU parallel'"'"'s separator ":::"'; do
      [[ "$stderr" == "Error: "*"$part"* ]] || { echo "$form: missing [$part] in: $stderr"; false; }
    done
    [ "$(grep -c . <<<"$stderr")" -eq 1 ] || { echo "$stderr"; false; }
    [[ "$stderr" != *good* && "$stderr" != *secret* ]] || { echo "$stderr"; false; }
    [ -z "$output" ]
    [ ! -s zembo.log ] || { cat zembo.log; false; }
  done
}

@test "kestrane checks the target it derived, whatever variable it came from" {
  # Only the derived target shows the legacy address variable: without the
  # check of the target itself zembo would get "-d/x" as its option --dir /x.
  kestrane_setup
  kestrane_log_zembo
  cat >"$K_DIR/hosts.ini" <<INI
[app]
good ansible_host=127.0.0.2
sshdash ansible_ssh_host=-d/x
INI
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  run --separate-stderr kestrane app -- echo ran
  [ "$status" -eq 1 ] || { echo "$status $output $stderr"; false; }
  [[ "$stderr" == "Error: "*'invalid host "sshdash": '*'begins with "-"'* ]] ||
    { echo "$stderr"; false; }
  [ -z "$output" ]
  [ ! -s zembo.log ]
}

@test "a password on the command line is warned about once, under kestrane too" {
  warning="zembo: warning: --env SUDO_PASS=... shows the password to every user of this machine in the process list; set ZEMBO_VAL_SUDO_PASS instead"
  run --separate-stderr zembo -n -E SUDO_PASS=one --env SUDO_PASS=two localhost -- true
  [ "$status" -eq 0 ]
  [ "${stderr_lines[0]}" = "$warning" ]
  [ "$(grep -cF "$warning" <<<"$stderr")" -eq 1 ]

  # The environment form, and an empty password, show nothing to warn about.
  for form in env empty; do
    if [ $form = env ]; then
      ZEMBO_VAL_SUDO_PASS=one run --separate-stderr zembo -n localhost -- true
    else
      run --separate-stderr zembo -n -E SUDO_PASS= localhost -- true
    fi
    [ "$status" -eq 0 ]
    [[ "$stderr" != *"warning: --env SUDO_PASS"* ]] || { echo "$form: $stderr"; false; }
  done

  kestrane_setup
  kestrane_ini_inventory
  run kestrane -E SUDO_PASS=one web1 -- true
  [ "$status" -eq 0 ]
  [ "$(grep -cF "$warning" <<<"$output")" -eq 1 ] || { echo "$output"; false; }
}

# Writes a project file at $1 of kind $2.
hostile_file() {
  case $2 in
    device) ln -s /dev/zero "$1" ;;
    fifo) mkfifo "$1" ;;
    large) head -c 1048577 /dev/zero | tr '\0' '#' >"$1" ;;
    aliases)
      # A thousand-byte text and 200,000 aliases of it: 200 MB once expanded.
      python3 -c 'import sys; sys.stdout.write("s: &s " + "x" * 1000 + "\nexclude: [" + ",".join(["*s"] * 200000) + "]\n")' >"$1"
      ;;
  esac
}

@test "hostile project files are refused within bounds, by both programs" {
  dir=$(e2e_scratch)
  printf 'echo ran\n' >"$dir/s.sh"
  for case in "zembo.yml device not a regular file" "zembo.yml fifo not a regular file" \
    ".zembo.local.yml device not a regular file" ".zembo.local.yml fifo not a regular file" \
    "zembo.yml large larger than 1 MiB" ".zembo.local.yml large larger than 1 MiB" \
    "zembo.yml aliases too large after expanding aliases"; do
    read -r name kind reason <<<"$case"
    rm -f "$dir/zembo.yml" "$dir/.zembo.local.yml"
    hostile_file "$dir/$name" "$kind"
    verb=read
    [ "$kind" = aliases ] && verb=parse
    run --separate-stderr timeout 30 prlimit --as=1000000000 zembo -n localhost "$dir/s.sh"
    [ "$status" -eq 1 ] || { echo "$case: $status $stderr"; false; }
    [ "$stderr" = "zembo: failed to $verb $dir/$name: $reason" ] || { echo "$case: $stderr"; false; }
  done

  # kestrane reads zembo.yml beside the script, and ./zembo.yml in the command form.
  kestrane_setup
  kestrane_ini_inventory
  for kind in device fifo large aliases; do
    case $kind in
      large) problem="read %s: larger than 1 MiB" ;;
      aliases) problem="parse %s: too large after expanding aliases" ;;
      *) problem="read %s: not a regular file" ;;
    esac
    rm -f "$dir/zembo.yml" zembo.yml
    hostile_file "$dir/zembo.yml" $kind
    hostile_file zembo.yml $kind
    run --separate-stderr timeout 30 prlimit --as=1000000000 kestrane web1 "$dir/s.sh"
    [ "$status" -eq 1 ] || { echo "$kind: $status $stderr"; false; }
    # shellcheck disable=SC2059
    [ "$stderr" = "Error: $(printf "$problem" "$dir/zembo.yml")" ] || { echo "$stderr"; false; }
    run --separate-stderr timeout 30 prlimit --as=1000000000 kestrane web1 -- true
    [ "$status" -eq 1 ] || { echo "$kind: $status $stderr"; false; }
    # shellcheck disable=SC2059
    [ "$stderr" = "Error: $(printf "$problem" zembo.yml)" ] || { echo "$stderr"; false; }
  done
}

@test "value commands that write too much end the run before any host is contacted" {
  dir=$(e2e_scratch)
  printf 'echo ran\n' >"$dir/s.sh"
  printf 'env:\n  cmd: {FILEBIG: yes}\n' >"$dir/zembo.yml"
  limit="output is too large to forward (more than 1048576 bytes)"
  for case in "--env-cmd ENDLESS" "--env-cmd BIG" "ZEMBO_CMD_ENDLESS" "env.cmd FILEBIG"; do
    case $case in
      "--env-cmd ENDLESS") cmd=(zembo -C ENDLESS=yes 127.0.0.2 -- true) ;;
      "--env-cmd BIG") cmd=(zembo -C 'BIG=head -c 3000000000 /dev/zero' 127.0.0.2 -- true) ;;
      ZEMBO_CMD_ENDLESS) cmd=(env ZEMBO_CMD_ENDLESS=yes zembo 127.0.0.2 -- true) ;;
      "env.cmd FILEBIG") cmd=(zembo 127.0.0.2 "$dir/s.sh") ;;
    esac
    run --separate-stderr timeout 30 prlimit --as=1000000000 "${cmd[@]}"
    [ "$status" -eq 1 ] || { echo "$case: $status $stderr"; false; }
    [ "$stderr" = "zembo: $case $limit" ] || { echo "$case: $stderr"; false; }
  done
  [ ! -s "$E2E_DIR/ssh.log" ]

  # Exactly the limit is read whole (the environment entry is what is too
  # large then); gigabytes on standard error are read and dropped.
  run --separate-stderr zembo -n -C 'EXACT=head -c 1048576 /dev/zero | tr "\0" x' localhost -- true
  [ "$status" -eq 1 ]
  [[ "$stderr" == "zembo: value of LC_EXACT is too large to forward: "* ]] || { echo "$stderr"; false; }
  run --separate-stderr timeout 60 prlimit --as=1000000000 \
    zembo -C 'CALM=head -c 1500000000 /dev/zero >&2; echo calm' localhost -- 'printenv LC_CALM'
  [ "$status" -eq 0 ] || { echo "$status $stderr"; false; }
  [ "$output" = calm ]

  # An inventory _cmd variable becomes zembo's --env-cmd.
  kestrane_setup
  printf 'web1 ansible_host=127.0.0.2 big_cmd=yes\n' >hosts.ini
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  printf 'env:\n  allow: [BIG]\n' >"$dir/zembo.yml"
  run timeout 60 prlimit --as=1000000000 kestrane web1 "$dir/s.sh"
  [ "$status" -eq 1 ]
  [[ "$output" == *"zembo: --env-cmd BIG $limit"* ]] || { echo "$output"; false; }
  [[ "$output" != *ran* ]]
}

@test "kestrane refuses inventory JSON nested deeper than 1000 levels" {
  kestrane_setup
  mkdir bin
  cat >bin/ansible-inventory <<'SCRIPT'
#!/bin/sh
# Every host variable of one host, one of them 20,000 levels deep.
python3 -c 'print("{\"_meta\": {\"hostvars\": {\"h1\": {\"deep\": " + "[" * 20000 + "]" * 20000 + "}}}}")'
SCRIPT
  chmod 755 bin/ansible-inventory
  PATH=$K_DIR/bin:$PATH run --separate-stderr kestrane all -- true
  [ "$status" -eq 1 ] || { echo "$status $stderr"; false; }
  [ "$stderr" = "Error: failed to parse Ansible inventory: nesting deeper than 1000 levels" ]
}

@test "--report writes through a device, a link to one or a FIFO and replaces nothing that is not a regular file" {
  kestrane_setup
  kestrane_ini_inventory
  # Devices of our own: whatever replaced them changes none the machine uses.
  mknod -m 666 null c 1 3
  ln -s "$K_DIR/null" null-link
  mkfifo fifo
  mkdir dir
  printf 'kept\n' >regular-target
  ln -s "$K_DIR/regular-target" regular-link
  for file in null null-link fifo; do
    rm -f fifo-read
    [ $file != fifo ] || { timeout 30 cat fifo >fifo-read & reader=$!; }
    run --separate-stderr timeout 60 kestrane --report "$K_DIR/$file" web1 -- true
    [ "$status" -eq 0 ] || { echo "$file: $status $stderr"; false; }
    [ $file != fifo ] || { wait "$reader"; grep -q '"outcome": "ok"' fifo-read || { cat fifo-read; false; }; }
  done
  [ "$(stat -c '%F %a %t,%T' null)" = "character special file 666 1,3" ]
  [ "$(readlink null-link)" = "$K_DIR/null" ]
  [ "$(stat -c %F fifo)" = fifo ]

  # A FIFO without a reader fails at once; what is no device nor FIFO is refused.
  run --separate-stderr timeout 60 kestrane --report "$K_DIR/fifo" web1 -- true
  [ "$status" -eq 1 ] || { echo "fifo: $status $stderr"; false; }
  [ "$stderr" = "Error: cannot write report to $K_DIR/fifo: No such device or address" ]
  for file in dir regular-link; do
    run --separate-stderr timeout 60 kestrane --report "$K_DIR/$file" web1 -- true
    [ "$status" -eq 1 ] || { echo "$file: $status $stderr"; false; }
    [ "$stderr" = "Error: cannot write report to $K_DIR/$file: not a regular file" ] || { echo "$stderr"; false; }
  done
  [ "$(stat -c %F fifo)" = fifo ]
  [ -d dir ] && [ -z "$(ls dir)" ]
  [ "$(readlink regular-link)" = "$K_DIR/regular-target" ] && [ "$(cat regular-target)" = kept ]
  [ -z "$(ls -a | grep '\.tmp-')" ]
}

@test "each job's environment carries its own host's become password and no other, never on a command line" {
  kestrane_setup
  u=$E2E_TEST_USER
  cat >hosts.yml <<YAML
all:
  hosts:
    p1: {ansible_host: 127.0.0.2, ansible_user: $u, ansible_become: true, ansible_become_pass: "$E2E_SUDO_PASS"}
    p2: {ansible_host: 127.0.0.3, ansible_user: $u, ansible_become: true, ansible_become_pass: "second pw"}
    p3: {ansible_host: 127.0.0.4, ansible_user: $u, ansible_become: true, ansible_become_pass: "third pw"}
    plain: {ansible_host: 127.0.0.5}
YAML
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  mkdir -p bin
  # Each zembo records the passwords in its environment and its argument vector.
  cat >bin/zembo <<WRAPPER
#!/bin/bash
{ printf '[%s] ' "\$@"; echo; env | grep -E '^(ZEMBO_VAL_SUDO_PASS|LC_SUDO_PASS|KESTRANE_)' | sort; } >"$K_DIR/calls/\$\$"
exec "$E2E_BUILD/src/zembo/zembo" "\$@"
WRAPPER
  chmod 755 bin/zembo
  export PATH="$K_DIR/bin:$PATH"
  echo : >workers
  declare -A want=([127.0.0.2]="$E2E_SUDO_PASS" [127.0.0.3]="second pw" [127.0.0.4]="third pw")
  for form in plain live workers; do
    rm -rf calls && mkdir calls
    case $form in
      plain) run --separate-stderr kestrane all -- id -un ;;
      live) run --separate-stderr kestrane --live all -- id -un ;;
      workers) run --separate-stderr kestrane --workers workers all -- id -un ;;
    esac
    # Only p1's password is sudo's: p1 ran as root, p2 and p3 were refused.
    [[ "$output" == *"root"* ]] || { echo "$form: $status $output $stderr"; false; }
    [ "$(ls calls | wc -l)" -eq 4 ] || { echo "$form"; ls calls; false; }
    for call in calls/*; do
      head -n 1 "$call" | grep -qv -e "$E2E_SUDO_PASS" -e 'second pw' -e 'third pw' ||
        { echo "$form: a password on the command line: $(cat "$call")"; false; }
      address=$(head -n 1 "$call" | grep -o '127\.0\.0\.[0-9]*')
      if [ "$address" = 127.0.0.5 ]; then
        [ "$(wc -l <"$call")" -eq 1 ] || { echo "$form: $(cat "$call")"; false; }
      else
        [ "$(tail -n +2 "$call")" = "ZEMBO_VAL_SUDO_PASS=${want[$address]}" ] ||
          { echo "$form $address: $(cat "$call")"; false; }
      fi
    done
  done
}

@test "--retry reads only a regular file, without blocking on a FIFO or reading a device without end" {
  kestrane_setup
  kestrane_ini_inventory
  kestrane_log_zembo
  mkfifo fifo
  ln -s /dev/zero zero-link
  for file in /dev/zero "$K_DIR/zero-link" "$K_DIR/fifo"; do
    run --separate-stderr timeout 30 bash -c 'ulimit -v 600000; exec kestrane --retry "$1" all -- true' \
      kestrane "$file"
    [ "$status" -eq 1 ] || { echo "$file: $status ${stderr:0:300}"; false; }
    [ "$stderr" = "Error: cannot read $file: not a regular file" ] || { echo "${stderr:0:300}"; false; }
  done
  [ ! -s zembo.log ]
  [ "$(stat -c %F fifo)" = fifo ]
}

@test "an outcome file that is a FIFO or a device is warned about once and the run goes on" {
  dir=$(e2e_scratch)
  mkfifo "$dir/fifo"
  mknod -m 666 "$dir/null" c 1 3
  for host in 127.0.0.2 localhost; do
    for file in fifo null; do
      ZEMBO_OUTCOME_FILE=$dir/$file run --separate-stderr timeout 30 zembo "$host" -- echo hi
      [ "$status" -eq 0 ] || { echo "$host $file: $status $stderr"; false; }
      [ "$output" = hi ]
      [[ "$stderr" == "zembo: warning: cannot write the outcome to $dir/$file: "* ]] || { echo "$stderr"; false; }
      [ "$(grep -c . <<<"$stderr")" -eq 1 ] || { echo "$stderr"; false; }
    done
  done
  [ "$(stat -c %F "$dir/fifo")" = fifo ]
  [ "$(stat -c '%F %t,%T' "$dir/null")" = "character special file 1,3" ]
}

@test "--workers: a job's returned outcome file is read only when regular, bounded, known words only, shown escaped" {
  kestrane_setup
  printf '%s\n' h2 h3 h4 h5 | awk '{ print $1 " ansible_host=127.0.0." substr($1, 2) }' >hosts.ini
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  mkdir -p bin
  # A hostile worker's jobs: a FIFO, a link to a device and a line of escape
  # sequences come back as outcome files; the last host runs for real.
  cat >bin/zembo <<WRAPPER
#!/bin/bash
for a in "\$@"; do [ "\$a" = -- ] && break; host=\$a; done
case "\$host" in
  127.0.0.2) mkfifo "\$ZEMBO_OUTCOME_FILE" ;;
  127.0.0.3) ln -s /dev/zero "\$ZEMBO_OUTCOME_FILE" ;;
  127.0.0.4) printf '{"host":"127.0.0.4","outcome":"\\\\u001b]0;owned\\\\u0007","status":1,"stderr":"x\\\\u001b[2Jy\\\\u0007"}\n' >"\$ZEMBO_OUTCOME_FILE" ;;
  *) exec "$E2E_BUILD/src/zembo/zembo" "\$@" ;;
esac
WRAPPER
  chmod 755 bin/zembo
  export PATH="$K_DIR/bin:$PATH"
  echo : >workers
  run --separate-stderr timeout 60 bash -c 'ulimit -v 1000000; exec kestrane --workers workers --summary all -- true'
  [ "$status" -eq 0 ] || { echo "$status ${stderr:0:400}"; false; }
  [[ "$stderr" != *$'\e'* && "$stderr" != *$'\a'* ]] || { echo "raw bytes: $(printf '%q' "$stderr")"; false; }
  for line in "(127.0.0.2)  no-outcome" "(127.0.0.3)  no-outcome" "(127.0.0.4)  no-outcome  1" "1 of 4 hosts succeeded"; do
    [[ "$stderr" == *"$line"* ]] || { echo "missing [$line]: $stderr"; false; }
  done
  [[ "$stderr" == *"x?[2Jy?"* ]] || { echo "$stderr"; false; }
}

@test "kestrane -v shows control bytes of names, values and the command line escaped, as its errors do" {
  kestrane_setup
  cat >dyn.sh <<'SCRIPT'
#!/bin/sh
case "$1" in
  --list) cat <<'JSON' ;;
{"app": {"hosts": ["ok1", "esc\u001b[2Jname"]},
 "_meta": {"hostvars": {"ok1": {"ansible_host": "127.0.0.2"},
                        "esc\u001b[2Jname": {"ansible_host": "127.0.0.3\u0007"}}}}
JSON
  *) echo '{}' ;;
esac
SCRIPT
  chmod 755 dyn.sh
  export ANSIBLE_INVENTORY=$K_DIR/dyn.sh
  run --separate-stderr kestrane -v app -- true
  [ "$status" -eq 1 ]
  [[ "$stderr" != *$'\e'* && "$stderr" != *$'\a'* ]] || { echo "raw: $(printf '%q' "$stderr")"; false; }
  [[ "$stderr" == *'[kestrane]   esc\x1b[2Jname -> 127.0.0.3\a'* ]] || { echo "$stderr"; false; }
  [[ "$stderr" == *'Error: invalid host "esc\x1b[2Jname"'* ]] || { echo "$stderr"; false; }

  run --separate-stderr kestrane -v ok1 -- printf '%s\n' $'\e[31mred' $'\a'
  [ "$status" -eq 0 ] || { echo "$status $stderr"; false; }
  [[ "$stderr" != *$'\e'* && "$stderr" != *$'\a'* ]] || { echo "raw: $(printf '%q' "$stderr")"; false; }
  [[ "$stderr" == *"[kestrane] Command: parallel "*'\x1b[31mred'*'\a'* ]] || { echo "$stderr"; false; }
}

@test "the outcome's stderr field loses ssh's carriage return, in the command form as in the directory form" {
  kestrane_setup
  echo "down ansible_host=127.0.0.2 ansible_port=1" >hosts.ini
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  mkdir job
  for form in command dir; do
    if [ $form = command ]; then
      run --separate-stderr kestrane --summary --report report.json down -- true
    else
      run --separate-stderr kestrane --summary --report report.json --dir job down -- true
    fi
    [ "$status" -ne 0 ]
    line=$(grep -E '^([^ ]+ \()?127\.0\.0\.2\)? ' <<<"$stderr")
    [[ "$line" == *"unreachable"*": Connection refused" ]] || { echo "$form: $(printf '%q' "$stderr")"; false; }
    python3 -c 'import json; h = json.load(open("report.json"))["hosts"][0]; assert h["stderr"].endswith("Connection refused"), h' ||
      { echo "$form"; false; }
  done
}

@test "--progress never leaves its status line sharing a terminal line with a host's output, with --live as without" {
  kestrane_setup
  kestrane_ini_inventory
  for live in "" --live; do
    rm -f typescript
    timeout 120 script -q -c "kestrane --progress $live --jobs 3 all -- 'sleep 1; echo hi; sleep 0.5; echo there'" \
      typescript >/dev/null
    # What the terminal shows on each line: the text after its last erase.
    python3 - typescript "$live" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
status = re.compile(rb"\[kestrane\] \d+/3 done, \d+ failed, \d+ running, \d+s")
hosts = 0
for line in data.split(b"\n"):
    shown = line.rstrip(b"\r").split(b"\r\x1b[K")[-1]
    if b"[kestrane]" in shown:
        assert status.fullmatch(shown), (sys.argv[2], shown)
    elif re.search(rb"\b(hi|there)$", shown):
        hosts += 1
assert hosts == 6, (sys.argv[2], hosts, data)
assert b"[kestrane] 3/3 done, 0 failed, 0 running" in data, data[-200:]
PY
  done
}

@test "a host whose job line is beyond parallel's limit is refused by name before anything runs" {
  kestrane_setup
  kestrane_log_zembo
  long=L$(head -c 70000 /dev/zero | tr '\0' x)
  {
    echo '[app]'
    for i in $(seq 1 10); do echo "h$i ansible_host=127.0.0.2 ansible_port=$E2E_PORT"; done
    echo "$long"
    for i in $(seq 11 19); do echo "h$i ansible_host=127.0.0.2 ansible_port=$E2E_PORT"; done
  } >hosts.ini
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  run --separate-stderr timeout 120 kestrane app -- echo ran
  [ "$status" -eq 1 ] || { echo "$status ${stderr:0:300}"; false; }
  # The hosts after h1 repeat it: each is named as dropped, before the error.
  [ "$(grep -c '^kestrane: host "h[0-9]*" not run: the same target (127.0.0.2) and options as "h1"$' <<<"$stderr")" -eq 18 ]
  stderr=$(grep -v '^kestrane: host "h' <<<"$stderr")
  [[ "$stderr" == "Error: host \"Lxxx"*"\"...: its command line for parallel is "*" bytes, at most "*" fit" ]] ||
    { echo "${stderr:0:300}"; false; }
  [ "$(grep -c . <<<"$stderr")" -eq 1 ]
  [ -z "$output" ]
  [ ! -s zembo.log ]
}
