// Reading back the plain device-log file in the trove stand-in's tests.
#ifndef TESTS_PLATFORM_TROVE_TEST_UTIL_H
#define TESTS_PLATFORM_TROVE_TEST_UTIL_H

#include <fstream>
#include <string>
#include <vector>

namespace trove_test {

inline std::vector<std::string> ReadLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace trove_test

#endif
