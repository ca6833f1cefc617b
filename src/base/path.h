// Lexical operations on "/"-separated paths; nothing here touches the file system.
//
//   cleanPath("./deploy//x/../install/") -> "deploy/install"
//   dirName("./deploy/install")          -> "deploy"       dirName("install") -> "."
//   baseName("deploy/install/")          -> "install"
//   joinPath("deploy", "zembo.yml")      -> "deploy/zembo.yml"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Repeated "/" collapsed, "." elements dropped, "name/.." dropped, no trailing
// "/"; ".." at the start of a relative path stays, at the root it goes. The
// empty path becomes ".".
std::string cleanPath(std::string_view path);

// Everything before the last "/", cleaned; "." when there is no "/".
std::string dirName(std::string_view path);

// The last element, trailing "/" ignored; "." for the empty path, "/" for only slashes.
std::string baseName(std::string_view path);

// a + "/" + b, cleaned; an empty side is left out.
std::string joinPath(std::string_view a, std::string_view b);

// target relative to base, both cleaned first; nullopt when it cannot be
// formed lexically (one absolute and the other not, or base climbs with "..").
std::optional<std::string> relativePath(std::string_view base, std::string_view target);

}  // namespace base
