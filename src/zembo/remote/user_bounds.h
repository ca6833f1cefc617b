// Where the user already bounds the connection to a host: their ssh
// configuration for it ("ssh -G HOST" prints what applies, and connects to
// nothing) or their own --ssh-option. zembo's ConnectTimeout, and its
// ServerAliveInterval and ServerAliveCountMax as one pair, are added only
// where the user set none, so that the user's values are the ones ssh uses.
//
//   ~/.ssh/config: Host web1 / ServerAliveInterval 2
//     -> {connectTimeout: false, serverAlive: true}: ours is ConnectTimeout only
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zembo/inputs/ssh_settings.h"

namespace zembo {

// From the output of "ssh -G": a connect timeout other than "none", a
// keep-alive interval other than 0 or a count other than ssh's default 3.
userBounds boundsInSshConfig(std::string_view text);

// From KEY=VALUE options, the key in any letter case.
userBounds boundsInOptions(const std::vector<std::string>& options);

// Both for the host of `ssh`, with its port and options; "ssh -G" runs only
// when the options leave something to find. A failed "ssh -G" finds nothing.
userBounds findUserBounds(const sshSettings& ssh);

// The seconds a host has to answer: the user's own bound where they set one,
// else ours (0: none).
int connectSeconds(const sshSettings& ssh);

}  // namespace zembo
