// The text commands of the control endpoint: parsing a request into the
// lists and values a callback takes, and formatting the callback's answer.
#ifndef STATEBROKER_CONTROL_COMMAND_H
#define STATEBROKER_CONTROL_COMMAND_H

#include <string>
#include <vector>

#include "ss_to_owner_server.h"

namespace statebroker {

enum class CommandKind { kInvalid, kQuery, kChange, kSetState };

struct ControlCommand {
    CommandKind kind = CommandKind::kInvalid;
    std::vector<AppInfoForServer> stop;
    std::vector<AppInfoForServer> start;
    std::vector<AppInfoForServer> restart;
    int state = 0;
    std::string error;  // why the text is not a command (kInvalid only)
};

// "Q", "C [stop=a,b] [start=..] [restart=..]" (each key once, a comma-separated
// list, "key=" for an empty one) or "S <int>"; words are separated by blanks.
ControlCommand ParseControlCommand(const std::string &text);

std::string FormatQueryAnswer(bool ok, const std::vector<std::string> &names);
std::string FormatChangeAnswer(bool ok, const std::vector<AppChangeInfo> &results);
std::string FormatStateAnswer(bool ok);

}  // namespace statebroker

#endif
