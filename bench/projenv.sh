#!/bin/bash
# What reading project files and preparing forwarded values cost a run, side
# by side on the local host (dry runs, so only mktemp, tar and rm are started):
# a directory without project files against the same directory with a large
# zembo.yml, and twenty --env values against the same twenty through --env-cmd.
#
#   bench/projenv.sh [runs]      (default 20; needs a built tree)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-20}
# shellcheck disable=SC2154 # set by lib.sh
export PATH="$bench_build/src/zembo:$PATH"

plain=$(mktemp -d /tmp/bench-plain.XXXXXX)
big=$(mktemp -d /tmp/bench-big.XXXXXX)
trap 'rm -rf "$plain" "$big"' EXIT
{
  echo "exclude:"
  for i in $(seq 1 2000); do echo "  - \"build-$i/**\""; done
  echo "env:"
  echo "  value:"
  for i in $(seq 1 500); do echo "    NAME_$i: \"value $i with: colon\""; done
  echo "dry-run-regex-allow: ['^never\$']"
} >"$big/zembo.yml"
envs=() cmds=()
for i in $(seq 1 20); do envs+=(-E "V$i=x"); cmds+=(-C "V$i=echo x"); done

time_runs() {  # time_runs CMD...: total milliseconds for $runs runs
  local t0 t1
  t0=$(bench_now_ms)
  for _ in $(seq 1 "$runs"); do "$@" >/dev/null 2>&1; done
  t1=$(bench_now_ms)
  echo $((t1 - t0))
}

no_file=$(time_runs zembo -n --dir "$plain" localhost -- true)
with_file=$(time_runs zembo -n --dir "$big" localhost -- true)
env_values=$(time_runs zembo -n "${envs[@]}" localhost -- true)
env_cmds=$(time_runs zembo -n "${cmds[@]}" localhost -- true)

echo "runs: $runs"
echo "dry run, no project file         $((no_file / runs)) ms"
echo "dry run, zembo.yml of $(wc -l <"$big/zembo.yml") lines  $((with_file / runs)) ms"
echo "20 x --env                       $((env_values / runs)) ms"
echo "20 x --env-cmd                   $((env_cmds / runs)) ms"
echo "large project file / none:       $(bench_ratio "$with_file" "$no_file")"
echo "--env-cmd / --env:               $(bench_ratio "$env_cmds" "$env_values")"
