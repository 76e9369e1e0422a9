#ifndef LAUNCHER_GROUP_NAMES_H
#define LAUNCHER_GROUP_NAMES_H

#include <string>
#include <vector>

namespace launcher {

// Appends the pieces of text between ',' to list, in order: an empty piece
// between two commas counts, a trailing comma adds none, an empty text
// adds nothing.
void SplitGroupNames(const std::string &text, std::vector<std::string> &list);

}  // namespace launcher

#endif
