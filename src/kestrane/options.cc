// The leading-option loop of kestrane.
#include "kestrane/options.h"

#include <charconv>

#include "base/shell_quote.h"

namespace kestrane {

namespace {

// from_chars skips no leading space, takes no plus sign and reports overflow through ec, so " 5",
// "+5" and "99999999999" are all refused.
base::result<int> positiveCount(const std::string& option, const std::string& text) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // For "2x" the 2 is read but end stops at the x; comparing end with the end of the text is what
  // refuses trailing characters.
  if (ec != std::errc() || end != text.data() + text.size() || n <= 0) {
    return base::error(option + " needs a positive integer, not " + base::goQuote(text));
  }
  return n;
}

// Sets the flag the argument names; false when it names none.
bool takeFlag(const std::string& arg, fleetOptions& opts) {
  // The assignment yields true, so one statement both sets the flag and reports the argument as
  // taken.
  if (arg == "-v" || arg == "--verbose") return opts.verbose = true;
  if (arg == "-V" || arg == "--version") return opts.version = true;
  if (arg == "-h" || arg == "--help") return opts.help = true;
  if (arg == "--summary") return opts.summary = true;
  if (arg == "--live") return opts.live = true;
  if (arg == "--progress") return opts.progress = true;
  if (arg == "--trust-inventory-commands") return opts.trustInventoryCommands = true;
  if (arg == "--gather") return opts.gather = true;
  if (arg == "--all-or-nothing") return opts.allOrNothing = true;
  if (arg == "--json") return opts.json = true;
  return false;
}

// Must agree with the branches of takeValue: an option added here alone would fall into its last
// branch and be stored as the canary count.
bool takesValue(const std::string& arg) {
  return arg == "--report" || arg == "--retry" || arg == "--jobs" || arg == "--workers" ||
         arg == "--canary" || arg == "--batch" || arg == "--max-fail" || arg == "--output-dir" ||
         arg == "--junit";
}

// A repeated option overwrites the value it had before.
base::maybeError takeValue(const std::string& option, const std::string& value,
                           fleetOptions& opts) {
  if (option == "--report") {
    opts.reportPath = value;
  } else if (option == "--retry") {
    opts.retryPath = value;
  } else if (option == "--workers") {
    opts.workersPath = value;
  } else if (option == "--output-dir") {
    opts.outputDir = value;
  } else if (option == "--junit") {
    opts.junitPath = value;
  } else if (option == "--batch" || option == "--max-fail") {
    // The third argument is true for --max-fail alone, where 0 is a valid limit, while a batch of
    // 0 is refused.
    auto share = parseHostShare(option, value, option == "--max-fail");
    if (!share) return share.err();
    (option == "--batch" ? opts.batch : opts.maxFail) = *share;
  } else {
    // Of the options takesValue accepts, --jobs and --canary are the ones left here.
    auto n = positiveCount(option, value);
    if (!n) return n.err();
    (option == "--jobs" ? opts.jobs : opts.canary) = *n;
  }
  return std::nullopt;
}

// Options that cannot go together: --gather prints after the run what --live
// prints at once, and the files of --gather and --output-dir are written where
// the job runs, which on workers is not this machine.
base::maybeError checkCombination(const fleetOptions& opts) {
  if (opts.gather && opts.live) return base::error("--gather and --live exclude each other");
  // --json owns standard output and keeps the hosts' output in the run's directory.
  if (opts.json &&
      (opts.live || opts.gather || opts.reportPath == "-" || !opts.workersPath.empty())) {
    return base::error("--json cannot be used with --live, --gather, --report - or --workers");
  }
  // With --json set, the check above has already refused this pair; this one covers the runs
  // without it.
  if (!opts.workersPath.empty() && opts.gather) {
    return base::error("--gather cannot be used with --workers");
  }
  if (!opts.workersPath.empty() && !opts.outputDir.empty()) {
    return base::error("--output-dir cannot be used with --workers");
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> ownOptionNames() {
  return {"--verbose",
          "--version",
          "--help",
          "--summary",
          "--live",
          "--progress",
          "--trust-inventory-commands",
          "--gather",
          "--report",
          "--retry",
          "--jobs",
          "--workers",
          "--canary",
          "--batch",
          "--max-fail",
          "--output-dir",
          "--junit"};
}

// Stops at the first word that is neither a flag nor an option with a value, so "--summary web
// --live" leaves "web" and "--live" in rest.
base::result<fleetOptions> parseFleetOptions(const std::vector<std::string>& args) {
  fleetOptions opts;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (takeFlag(arg, opts)) continue;
    if (!takesValue(arg)) break;
    // Must come before args[i + 1] is read, which lies past the end when the option is the last
    // word.
    if (i + 1 == args.size()) return base::error(arg + " needs a value");
    // In fleetOptions an empty path means the option was not given, so an empty value could not be
    // told from none.
    if (args[i + 1].empty()) return base::error(arg + " needs a non-empty value");
    // The value is taken whatever it looks like: "--report --live" sets the report path to
    // "--live". The increment steps onto the value, and the loop's own increment steps past it.
    if (auto failed = takeValue(arg, args[++i], opts)) return *failed;
  }
  // Here i is the index of the word that ended the loop, or args.size() when none did, which
  // leaves rest empty.
  opts.rest.assign(args.begin() + static_cast<long>(i), args.end());
  // Options may come in any order, so a clash can be judged only once they have all been read.
  if (auto clash = checkCombination(opts)) return *clash;
  return opts;
}

}  // namespace kestrane
