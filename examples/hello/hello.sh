#!/bin/bash
# A tiny script that zembo copies to a host together with its directory.
echo "hello from $(hostname) in $PWD"
echo "files beside me: $(ls -A | tr '\n' ' ')"
echo "my arguments: $*"
echo "LC_GREETING (forwarded with --env GREETING=...): ${LC_GREETING:-<unset>}"
echo "LC_ZEMBO_HOST: $LC_ZEMBO_HOST"
exit 3
