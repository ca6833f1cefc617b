#!/usr/bin/env bats
# The test server itself: reachable on several loopback hosts, as root and as the test user.

load lib/common

@test "test sshd serves several loopback hosts through the wrapper" {
  run ssh 127.0.0.2 echo hello
  [ "$status" -eq 0 ]
  [ "$output" = hello ]
  run ssh "$E2E_TEST_USER@127.0.0.3" id -un
  [ "$output" = "$E2E_TEST_USER" ]
  grep -qF "[$E2E_TEST_USER@127.0.0.3]" "$E2E_DIR/ssh.log"
}
