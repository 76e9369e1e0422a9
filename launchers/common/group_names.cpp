/*
 * Cuts the text at commas with getline: "a,,b," appends "a", "" and "b".
 */
#include "launcher/group_names.h"

#include <sstream>

namespace launcher {

void SplitGroupNames(const std::string &text, std::vector<std::string> &list) {
    std::istringstream in(text);
    for (std::string piece; std::getline(in, piece, ',');) {
        list.push_back(piece);
    }
}

}  // namespace launcher
