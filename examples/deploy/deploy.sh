#!/bin/bash
# Installs the site that build.sh made as a new release below $LC_APP_ROOT
# and switches "current" to it; "deploy.sh status" shows what is live.
# zembo runs it in a copy of this directory on the host.
set -euo pipefail

root=${LC_APP_ROOT:-/srv/hello-app}
action=${1:-install}
keep_releases=5

status() {
  if [ -L "$root/current" ]; then
    echo "$LC_ZEMBO_HOST: live release $(basename "$(readlink "$root/current")")," \
      "version $(cat "$root/current/VERSION")"
  else
    echo "$LC_ZEMBO_HOST: nothing deployed in $root"
  fi
}

install() {
  : "${LC_DEPLOY_TOKEN:?DEPLOY_TOKEN is required}"
  local release=$root/releases/$LC_RELEASE
  if [ "${LC_ZEMBO_DRYRUN:-}" = 1 ]; then
    echo "dry run: would install version $(cat dist/VERSION) as $release" \
      "(color ${LC_APP_COLOR:-white}) and point $root/current at it"
    return
  fi
  mkdir -p "$release"
  cp -R dist/. "$release/"
  sed -i "s/@COLOR@/${LC_APP_COLOR:-white}/g" "$release/index.html"
  (umask 077 && printf '%s\n' "$LC_DEPLOY_TOKEN" >"$release/.token")
  ln -sfn "$release" "$root/current.new"
  mv -T "$root/current.new" "$root/current"
  echo "$LC_RELEASE $(cat dist/VERSION) by ${LC_DEPLOYED_BY:-?}" >>"$root/deploys.log"
  # Old releases go, the newest ones stay for a quick way back.
  ls -1d "$root"/releases/* | sort | head -n -"$keep_releases" | xargs -r rm -rf
  status
}

case $action in
  install) install ;;
  status) status ;;
  *) echo "usage: deploy.sh [install|status]" >&2; exit 2 ;;
esac
