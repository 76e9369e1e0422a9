// Reading and writing whole files in tests: journals, logs, configurations.
#ifndef TESTSUPPORT_FILES_H
#define TESTSUPPORT_FILES_H

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The bytes of the file; "" when it cannot be read.
inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// text cut at each newline, without the newlines; a last line needs none.
inline std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The lines of the file; none when it cannot be read.
inline std::vector<std::string> ReadLines(const std::string &path) {
    return SplitLines(ReadFile(path));
}

// The lines of the file that start with prefix (one program's journal lines).
inline std::vector<std::string> ReadLinesStartingWith(const std::string &path, const std::string &prefix) {
    std::vector<std::string> lines;
    for (std::string &line : ReadLines(path)) {
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// Replaces the file's content with text; false when it could not be written.
inline bool WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace testsupport

#endif
