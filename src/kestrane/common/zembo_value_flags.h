// zembo's options that take their value in the next argument: what the split
// of a fleet run's command line and the checks of zembo options both need to
// know to tell an option's value from the next option.
#pragma once

#include <array>
#include <string_view>

namespace kestrane {

// zembo's options that take their value in the next argument, long and short.
inline constexpr std::array<std::string_view, 22> kZemboValueFlags = {
    "--before",     "-b",          "--dir",       "-d",           "--env",
    "-E",           "--env-cmd",   "-C",          "--exclude",    "-e",
    "--remote-dir", "-r",          "--port",      "-p",           "--identity",
    "-i",           "--sudo-user", "--sudo-flag", "--ssh-option", "--connect-timeout",
    "--timeout",    "--ssh-config"};

// True for the whole arguments "--env", "-E" and the other members of
// kZemboValueFlags; "-nE" or "--env=x" are not members.
bool isZemboValueFlag(std::string_view arg);

}  // namespace kestrane
