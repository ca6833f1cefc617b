#!/usr/bin/env bats
# Dry runs end to end: the plan on standard output byte for byte in both
# modes, what happens on the host meanwhile, and allowed commands executing
# with LC_ZEMBO_DRYRUN.

load lib/common
bats_require_minimum_version 1.5.0

setup() {
  e2e_clear_ssh_log
  SRC=$(e2e_scratch)
  echo data >"$SRC/file.txt"
}

# The work directory named in the plan.
plan_dir() { grep -o '/tmp/zembo-[A-Za-z0-9]\{6\}' <<<"$output" | head -n 1; }

@test "without a directory only the plan is printed and no host is contacted" {
  local cases=(
    "127.0.0.2 -- ls -la|  ssh -o SendEnv=LC_* -o ConnectTimeout=10 -o ServerAliveInterval=15 -o ServerAliveCountMax=4 127.0.0.2 /tmp/.zembo-decode-env-\$\$ 'ls -la'"
    "-p 2222 -i /k/id --sudo u@web1 -- echo it's|  ssh -o SendEnv=LC_* -o ConnectTimeout=10 -o ServerAliveInterval=15 -o ServerAliveCountMax=4 -p 2222 -i /k/id -t u@web1 sudo -E /tmp/.zembo-decode-env-\$\$ 'echo it'\\''s'"
    "--sudo -E SUDO_PASS=pw web1 -- id|  ssh -o SendEnv=LC_* -o ConnectTimeout=10 -o ServerAliveInterval=15 -o ServerAliveCountMax=4 web1 SUDO_ASKPASS=/tmp/.zembo-askpass-\$\$ sudo -E -A /tmp/.zembo-decode-env-\$\$ 'id'"
    "-E SUDO_PASS=pw localhost -- echo \"a\"|  sh -c \"/tmp/.zembo-decode-env-\$\$ 'echo \\\"a\\\"'\""
    "--sudo ::1 -- true|  sh -c \"sudo -E /tmp/.zembo-decode-env-\$\$ 'true'\""
  )
  local c args
  for c in "${cases[@]}"; do
    read -ra args <<<"${c%%|*}"
    run --separate-stderr zembo --dry-run "${args[@]}"
    [ "$status" -eq 0 ] || { echo "case: $c"; false; }
    [ "$output" = "Would execute:
${c#*|}" ] || { echo "case: $c"; echo "got: $output"; false; }
  done
  [ -z "$(e2e_ssh_log)" ]
}

@test "the listing precedes the plan on standard error and shows LC_ZEMBO_DRYRUN" {
  run --separate-stderr zembo -n -E A=1 localhost -- true
  [ "$stderr" = "[zembo] Environment variables (LC_*):
[zembo]   LC_A
[zembo]   LC_ZEMBO_HOST
[zembo]   LC_ZEMBO_ARGS
[zembo]   LC_ZEMBO_DRYRUN" ]
}

@test "in directory mode the work directory is created, filled, shown and removed" {
  run --separate-stderr zembo --dry-run --dir "$SRC" 127.0.0.2 -- make all
  [ "$status" -eq 0 ]
  dir=$(plan_dir)
  [ -n "$dir" ]
  [ "$output" = "
Would execute:
  ssh -o SendEnv=LC_* -o ConnectTimeout=10 -o ServerAliveInterval=15 -o ServerAliveCountMax=4 127.0.0.2 cd $dir && $dir/.zembo-decode-env 'make all'" ]
  grep -qF "[127.0.0.2] [mktemp] [-d] [/tmp/zembo-XXXXXX]" "$E2E_DIR/ssh.log"
  grep -F "[tar xpf - -C " "$E2E_DIR/ssh.log" | grep -qF "$dir"
  grep -qF "[rm] [-rf] [$dir]" "$E2E_DIR/ssh.log"
  [ ! -e "$dir" ]
  # No helper is installed for a plan.
  run ! grep -qF ".zembo-decode-env]" "$E2E_DIR/ssh.log"

  run --separate-stderr zembo --dry-run --keep --sudo -E SUDO_PASS=pw --dir "$SRC" localhost -- ls
  [ "$status" -eq 0 ]
  dir=$(plan_dir)
  [ "$output" = "
Would execute:
  sh -c \"cd $dir && SUDO_ASKPASS=$dir/.zembo-askpass sudo -E -A $dir/.zembo-decode-env 'ls'\"" ]
  [ -d "$dir" ]
  [ "$(cat "$dir/file.txt")" = data ]
  [ ! -e "$dir/.zembo-decode-env" ]
  rm -rf "$dir"
}

@test "an allowed command executes with LC_ZEMBO_DRYRUN decoding to 1" {
  cat >"$SRC/zembo.yml" <<'YML'
dry-run-allow: [echo exact]
dry-run-regex-allow: ['(unclosed', '^printf ']
YML
  for host in 127.0.0.2 localhost; do
    run --separate-stderr zembo --dry-run --verbose --dir "$SRC" "$host" -- \
      'printf "%s|%s\n" "$LC_ZEMBO_DRYRUN" "$PWD"'
    [ "$status" -eq 0 ]
    [[ "$output" == 1\|/tmp/zembo-?????? ]] || { echo "$host: $output"; false; }
    [ ! -e "${output#1|}" ]
    grep -qxF '[zembo] command matches dry-run pattern, executing with LC_ZEMBO_DRYRUN=1' <<<"$stderr"
    grep -qxF "zembo: warning: invalid dry-run-regex-allow pattern \"(unclosed\": error parsing regexp: missing closing ): \`(unclosed\`" <<<"$stderr"
  done

  # An exact entry matches the whole text only, and wins before any pattern is compiled.
  run --separate-stderr zembo -n --dir "$SRC" localhost -- echo exact
  [ "$output" = exact ]
  [[ "$stderr" != *warning* ]]
  run --separate-stderr zembo -n --dir "$SRC" localhost -- echo exact too
  [[ "$output" == *"Would execute:"* ]]
  [[ "$stderr" == *"warning: invalid dry-run-regex-allow pattern"* ]]
}

@test "an allowed command in the command form is still only printed" {
  cd "$SRC"
  printf 'dry-run-allow: [true]\n' >zembo.yml
  run --separate-stderr zembo -n 127.0.0.2 -- true
  [ "$output" = "Would execute:
  ssh -o SendEnv=LC_* -o ConnectTimeout=10 -o ServerAliveInterval=15 -o ServerAliveCountMax=4 127.0.0.2 /tmp/.zembo-decode-env-\$\$ 'true'" ]
  [ -z "$(e2e_ssh_log)" ]
}
