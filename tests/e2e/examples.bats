#!/usr/bin/env bats
# The examples the README walks through: the deploy project run through the
# test sshd, and the two example inventories.

load lib/common
bats_require_minimum_version 1.5.0

setup() {
  e2e_clear_ssh_log
  # A copy, so that the build step does not write into the source tree.
  PROJECT=$(e2e_scratch)/deploy
  cp -R "$E2E_TOP/examples/deploy" "$PROJECT"
  rm -rf "$PROJECT/dist"
  APP=$(e2e_scratch)/app
  export DEPLOY_TOKEN=s3cret
}

# The deploy example needs project files, forwarded values and the transfer;
# its tests wait for them.
require_full_zembo() {
  local out
  out=$(env -u DEPLOY_TOKEN zembo localhost "$PROJECT/deploy.sh" status 2>&1) || true
  [[ "$out" == *"missing required environment variables: DEPLOY_TOKEN"* ]] ||
    skip "this zembo does not read project files yet"
  local probe
  probe=$(e2e_scratch)
  touch "$probe/copied"
  zembo --dir "$probe" localhost -- test -f copied 2>/dev/null ||
    skip "this zembo does not transfer directories yet"
}

@test "the deploy example builds, transfers, installs a release and reports it" {
  require_full_zembo
  cd "$PROJECT"
  run zembo -E APP_ROOT="$APP" -E APP_COLOR=teal 127.0.0.2 ./deploy.sh
  [ "$status" -eq 0 ] || { echo "$output"; false; }
  [ "${lines[0]}" = "built hello-app 1.4.2 into dist/" ]
  [[ "${lines[-1]}" == "127.0.0.2: live release "*", version 1.4.2" ]]
  release=$(readlink "$APP/current")
  [ "$(dirname "$release")" = "$APP/releases" ]
  grep -qF 'background: teal' "$release/index.html"
  grep -qF '<title>hello-app 1.4.2</title>' "$release/index.html"
  [ "$(cat "$release/.token")" = s3cret ]
  [ "$(stat -c %a "$release/.token")" = 600 ]
  [ "$(cat "$APP/deploys.log")" = "$(basename "$release") 1.4.2 by $(id -un)" ]

  # A plain dry run is allowed to run the script, which only reports.
  run zembo -n -E APP_ROOT="$APP" 127.0.0.2 ./deploy.sh
  [ "$status" -eq 0 ] || { echo "$output"; false; }
  [[ "$output" == *"dry run: would install version 1.4.2 as $APP/releases/"* ]]
  [ "$(ls "$APP/releases")" = "$(basename "$release")" ]
  run zembo -n -E APP_ROOT="$APP" 127.0.0.2 ./deploy.sh status
  [ "$status" -eq 0 ] || { echo "$output"; false; }
  [ "${lines[-1]}" = "127.0.0.2: live release $(basename "$release"), version 1.4.2" ]
}

@test "the deploy example leaves its build inputs behind and needs its token" {
  require_full_zembo
  cd "$PROJECT"
  # Not on the dry-run allow lists: only the plan, in a kept work directory.
  run --separate-stderr zembo -n -k 127.0.0.2 ./deploy.sh rollback
  [ "$status" -eq 0 ] || { echo "$output"; false; }
  [ "${lines[0]}" = "built hello-app 1.4.2 into dist/" ]
  [ "${lines[1]}" = "Would execute:" ]
  workdir=$(sed -n 's/.*cd \(\/tmp\/zembo-[A-Za-z0-9]*\) .*/\1/p' <<<"$output")
  [ -n "$workdir" ]
  files=$(cd "$workdir" && find . -type f ! -name '.zembo-*' | sort | tr '\n' ' ')
  rm -rf "$workdir"
  [ "$files" = "./VERSION ./deploy.sh ./dist/VERSION ./dist/index.html ./dist/style.css ./site/style.css ./zembo.yml " ] || { echo "$files"; false; }

  e2e_clear_ssh_log
  run env -u DEPLOY_TOKEN zembo 127.0.0.2 ./deploy.sh
  [ "$status" -eq 1 ]
  [ "$output" = "zembo: missing required environment variables: DEPLOY_TOKEN" ]
  [ "$(e2e_ssh_calls)" -eq 0 ]
}

@test "the INI and YAML example inventories hold the same hosts, groups and variables" {
  for format in ini yml; do
    ansible-inventory -i "$E2E_TOP/examples/inventory/hosts.$format" --list >"$BATS_TEST_TMPDIR/$format.json"
  done
  python3 - "$BATS_TEST_TMPDIR/ini.json" "$BATS_TEST_TMPDIR/yml.json" <<'EOF'
import json, sys
ini, yml = (json.load(open(path)) for path in sys.argv[1:])
def groups(inventory):
    return {name: (sorted(group.get("hosts", [])), sorted(group.get("children", [])))
            for name, group in inventory.items() if name not in ("_meta", "all")}
assert ini["_meta"] == yml["_meta"], (ini["_meta"], yml["_meta"])
assert groups(ini) == groups(yml), (groups(ini), groups(yml))
hostvars = ini["_meta"]["hostvars"]
# What kestrane turns into options must have the kinds it reads.
assert hostvars["web1"]["ansible_become"] is True
assert hostvars["web2"]["ansible_port"] == 2222
assert hostvars["web1"]["app_color"] == "lightblue"
EOF
}
