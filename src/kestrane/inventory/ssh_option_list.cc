/*
 * Holds two constant tables and the checks that join them: one gives each permitted option key a
 * kind of value, the other gives each kind a predicate and the words for a misfit. A caller first
 * looks up the key with findListedSshOption, then passes the kind it finds, with the value, to
 * sshValueProblem. The predicates judge the text alone and keep no state. An empty value fits none
 * of them.
 */
#include "kestrane/inventory/ssh_option_list.h"

#include <algorithm>
#include <cctype>

namespace kestrane {

namespace {

// Off the list, among others: what runs a command or loads code here
// (ProxyCommand, LocalCommand, PermitLocalCommand, KnownHostsCommand,
// RemoteCommand, Match, Include, PKCS11Provider, SecurityKeyProvider), what
// reads or writes a path here (IdentityFile, CertificateFile, IdentityAgent,
// UserKnownHostsFile, GlobalKnownHostsFile, ControlPath, RevokedHostKeys),
// what decides what goes into the known-hosts files (HostKeyAlias,
// UpdateHostKeys, HashKnownHosts), what forwards (ForwardAgent, ForwardX11,
// LocalForward, RemoteForward, DynamicForward, Tunnel, StreamLocalBindUnlink,
// GSSAPIDelegateCredentials), what hands the environment over (SendEnv,
// SetEnv) and what names another host (HostName, CanonicalizeHostname).
constexpr listedSshOption kListed[] = {
    {"AddressFamily", sshValue::word, "which IP version to connect over"},
    {"CheckHostIP", sshValue::word,
     "also looks the address up in the operator's own known-hosts files"},
    {"Ciphers", sshValue::algorithms, "which ciphers the connection may use"},
    {"Compression", sshValue::word, "compresses the connection"},
    {"ConnectionAttempts", sshValue::count, "how often to try to connect, a second apart"},
    {"ConnectTimeout", sshValue::time, "how long one attempt to connect may take"},
    {"ControlMaster", sshValue::controlMaster,
     "zembo gives its own first and ssh keeps the first value (ask, which starts a program "
     "here, is not taken)"},
    {"ControlPersist", sshValue::controlPersist,
     "zembo gives its own first and ssh keeps the first value"},
    {"GSSAPIAuthentication", sshValue::no,
     "switches off the login with a Kerberos ticket, a common speed-up; switching it on would "
     "offer the operator's ticket to any host"},
    {"HostKeyAlgorithms", sshValue::algorithms, "which host key types to accept, in order"},
    {"IdentitiesOnly", sshValue::word, "offers only the keys zembo names, never others"},
    {"IPQoS", sshValue::word, "the type of service the packets carry"},
    {"KexAlgorithms", sshValue::algorithms, "which key exchanges the handshake may use"},
    {"LogLevel", sshValue::logLevel,
     "how much ssh itself writes to the run's error output; the DEBUG levels, which show the "
     "forwarded values, are not taken"},
    {"MACs", sshValue::algorithms, "which message authentication codes the connection may use"},
    {"Port", sshValue::port, "the host's port"},
    {"PreferredAuthentications", sshValue::algorithms,
     "the order of the login methods; BatchMode keeps every one from prompting"},
    {"ProxyJump", sshValue::jumpHosts,
     "reaches the host through others with ssh itself; the names go on that ssh's command "
     "line, so plain names only"},
    {"PubkeyAcceptedAlgorithms", sshValue::algorithms, "which signature types a login key may use"},
    {"PubkeyAcceptedKeyTypes", sshValue::algorithms, "the older name of PubkeyAcceptedAlgorithms"},
    {"ServerAliveCountMax", sshValue::count,
     "how many unanswered keep-alive probes end the connection"},
    {"ServerAliveInterval", sshValue::time, "the time between keep-alive probes"},
    {"StrictHostKeyChecking", sshValue::word,
     "what to do with a host key not yet known; only the operator's own known-hosts files are "
     "read and written, and zembo's accept-new comes first when it is on"},
    {"TCPKeepAlive", sshValue::word, "whether TCP keep-alive messages are sent"},
    {"User", sshValue::userName,
     "the login name on the host; a plain name, as newer ssh expands % and ${...} in it"},
};

// The four-iterator std::equal also compares lengths, so a prefix such as "Port" against "PortX"
// does not match. The casts matter because std::tolower is undefined for negative char values.
bool sameKey(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// True when each character is a letter, a digit or one of those in extra. Empty text is refused
// explicitly, as std::all_of alone would accept it.
bool allOf(std::string_view text, std::string_view extra) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return isAlnum(c) || extra.find(c) != std::string_view::npos;
  });
}

// Nine digits at most, so the largest accepted count, 999999999, fits a 32-bit int.
bool isCount(std::string_view text) {
  return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), isDigit);
}

bool isPort(std::string_view text) {
  // Checking digits and length first keeps std::stoi from throwing. "65536" passes this line and
  // is refused by the range below.
  if (!isCount(text) || text.size() > 5) return false;
  const int port = std::stoi(std::string(text));
  return port >= 1 && port <= 65535;
}

// Numbers, each with an optional unit: 30, 90s, 1h30m.
bool isTime(std::string_view text) {
  // A number must come first, so "s5" fails here.
  if (text.empty() || !isDigit(text[0]) || text.size() > 20) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (isDigit(text[i])) continue;
    if (std::string_view("sSmMhHdDwW").find(text[i]) == std::string_view::npos) return false;
    // A unit must end the text or be followed by another number: "1h30m" fits, "5ms" does not. The
    // last number may go without a unit, as in "1m30".
    if (i + 1 < text.size() && !isDigit(text[i + 1])) return false;
  }
  return true;
}

// allOf has to come first: it refuses empty text, which makes text[0] valid.
bool isUserName(std::string_view text) { return allOf(text, "._-") && text[0] != '-'; }

// Each part of a text split at sep is non-empty and no option.
bool partsAreNoOptions(std::string_view text, char sep) {
  size_t start = 0;
  while (true) {
    size_t end = text.find(sep, start);
    // For the last part end is npos, and substr cuts the oversized length to what is left. After a
    // trailing separator start equals text.size(), which substr allows; the part is then empty and
    // refused, so "b1," fails.
    std::string_view part = text.substr(start, end - start);
    if (part.empty() || part.starts_with("-")) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// [user@]host[:port] or ssh://[user@]host[:port]: its user and its host go on
// the command line of the ssh that ssh starts for it.
bool isJumpHost(std::string_view entry) {
  if (entry.starts_with("ssh://")) entry.remove_prefix(6);
  return partsAreNoOptions(entry, '@');
}

bool isJumpHosts(std::string_view text) {
  if (!allOf(text, "@:._-[]/,") || !partsAreNoOptions(text, ',')) return false;
  size_t start = 0;
  while (true) {
    size_t end = text.find(',', start);
    if (!isJumpHost(text.substr(start, end - start))) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Compares whole words in any letter case, so "No" fits "no" but "DEBUG3 x" fits nothing.
bool isOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return sameKey(text, w); });
}

// Checks the shape only, not whether the option knows the word: "af21" fits, "af21 cs1" fails on
// its blank.
bool isWord(std::string_view text) { return allOf(text, "-"); }

// Unlike isUserName, this accepts a leading hyphen, since "-*sha1" is a valid list.
bool isNameList(std::string_view text) { return allOf(text, "@.,+-^*?!_"); }

bool isControlMaster(std::string_view text) { return isOneOf(text, {"yes", "no", "auto"}); }

bool isControlPersist(std::string_view text) {
  return isOneOf(text, {"yes", "no"}) || isTime(text);
}

bool isLogLevel(std::string_view text) {
  return isOneOf(text, {"QUIET", "FATAL", "ERROR", "INFO", "VERBOSE"});
}

bool isNo(std::string_view text) { return isOneOf(text, {"no"}); }

struct valueForm {
  sshValue kind;
  // Must refuse whatever the kind does not allow, as sshValueProblem makes no other check.
  bool (*fits)(std::string_view);
  // Placed after the key and the quoted value in the caller's message, as in: Port "22x" is not a
  // port.
  const char* problem;
};

// Rows are found by kind, not by position, so their order is free, but a new sshValue needs a row
// here before any value of it can be accepted.
constexpr valueForm kForms[] = {
    {sshValue::count, isCount, "is not a number"},
    {sshValue::port, isPort, "is not a port"},
    {sshValue::time, isTime, "is not a time"},
    {sshValue::word, isWord, "is not one plain word"},
    {sshValue::algorithms, isNameList, "is not a list of names"},
    {sshValue::jumpHosts, isJumpHosts, "is not a list of hosts"},
    {sshValue::userName, isUserName, "is not a plain user name"},
    {sshValue::controlMaster, isControlMaster, "is not yes, no or auto"},
    {sshValue::controlPersist, isControlPersist, "is not yes, no or a time"},
    {sshValue::logLevel, isLogLevel, "is not QUIET, FATAL, ERROR, INFO or VERBOSE"},
    {sshValue::no, isNo, "is not no"},
};

}  // namespace

// The result points into kListed, which lasts as long as the program, so callers need not free or
// copy it. A nullptr makes checkSshOption decide by trust alone.
const listedSshOption* findListedSshOption(std::string_view key) {
  for (const auto& option : kListed) {
    if (sameKey(key, option.key)) return &option;
  }
  return nullptr;
}

std::optional<std::string> sshValueProblem(sshValue kind, std::string_view value) {
  for (const auto& form : kForms) {
    if (form.kind == kind) {
      if (form.fits(value)) return std::nullopt;
      return std::string(form.problem);
    }
  }
  // Reached only for a kind without a row in kForms; it refuses the value instead of letting it
  // through unchecked.
  return "has no known form";
}

}  // namespace kestrane
