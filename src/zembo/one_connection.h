// A run over one ssh connection and one session (--one-connection): one ssh
// client, no control master. The host's shell (zembo/one_session/one_session_script.h)
// makes the work directory, receives the archive in frames ahead of the
// command's own standard input, places the helpers, runs the command and
// removes what it made (a run without a directory or sudo makes nothing: the
// shell decodes the values itself and the command reads the input from its
// start); its records on standard error say how far it got,
// and are taken out of the stream before anyone sees it. When the shell did
// not confirm its end (the connection died, the run was stopped), one bounded
// call over a fresh connection ends what is left of it and removes the
// directory.
//
//   if (oneConnectionServes(cfg, env)) return runOneConnection(cfg, env, record);
#pragma once

#include "base/environment.h"
#include "base/error.h"
#include "zembo/inputs/config.h"
#include "zembo/outcome/outcome.h"

namespace zembo {

// Whether the run goes over one connection: asked for, a host reached over
// ssh, and no sudo that asks for its password on a terminal (whose input
// could not carry the archive); those runs take the default path.
bool oneConnectionServes(const config& cfg, const base::environment& env);

// The run after its environment `env` is gathered, the before-only path
// excluded; every child of the run is given env.
base::maybeError runOneConnection(const config& cfg, const base::environment& env,
                                  runRecord& record);

}  // namespace zembo
