// The group that may open the control endpoint.
#ifndef STATEBROKER_CONTROL_GROUP_H
#define STATEBROKER_CONTROL_GROUP_H

namespace statebroker {

// STATEBROKER_GROUP (a group name or number) when set; otherwise the group
// "statebroker" when it exists, else -1 (the socket file keeps the process's
// own group). Sets *gid and returns 0, or -ENOENT for a named group that
// does not exist: a mistyped setting must not open the endpoint wider.
int ControlGroupId(int *gid);

}  // namespace statebroker

#endif
