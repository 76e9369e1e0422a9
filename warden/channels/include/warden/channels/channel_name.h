// The name check of every channel operation.
#ifndef WARDEN_CHANNELS_CHANNEL_NAME_H
#define WARDEN_CHANNELS_CHANNEL_NAME_H

#include <string>

namespace VuIam {

// CheckInputName with the channel-name limit 255; a failure is logged under
// the caller's source file and line and returned.
int CheckChannelName(const std::string &name, const char *sourceFile = __builtin_FILE(),
                     int sourceLine = __builtin_LINE());

}  // namespace VuIam

#endif
