// The engineering tool's XML commands and the replies built for them.
#pragma once

#include <string>

namespace lmp {

// Parses one command text, acts on the mirror or the pending master command, and puts the reply
// document into reply; reply is left empty when the command builds none (ResetRTU, DelLogicCfg,
// an unknown Cmd, a text that does not parse). client is the peer's address for the lines
// printed on commands that change state (nullptr prints nothing).
void lmpAnalysCommand(const char *command, std::string &reply, const char *client);

}  // namespace lmp
