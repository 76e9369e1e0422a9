/*
 * Turns one line of control text into a ControlCommand, and a callback's result back into answer
 * text. ParseControlCommand splits the text into words and picks the form by the first one; a
 * malformed command comes back as kInvalid with a reason instead of being thrown. Nothing is kept
 * between calls, so the functions need no lock.
 */
#include "control_command.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace statebroker {
namespace {

ControlCommand Invalid(const std::string &why) {
    ControlCommand c;
    c.error = why;
    return c;
}

std::vector<std::string> Words(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) {
        words.push_back(w);
    }
    return words;
}

// "a,b" -> {a, b}; "" -> {}. Empty pieces stay, so the owner sees (and
// refuses) a list the operator mistyped instead of a silently shorter one.
std::vector<AppInfoForServer> NameList(const std::string &value) {
    std::vector<AppInfoForServer> out;
    if (value.empty()) {
        return out;
    }
    size_t from = 0;
    for (;;) {
        size_t comma = value.find(',', from);
        // For the last piece comma is npos, so the count is huge and substr clamps it to the end
        // of the text. "a,,b" gives a, an empty name and b; "a," gives a and an empty name.
        out.push_back(AppInfoForServer{value.substr(from, comma - from)});
        if (comma == std::string::npos) {
            return out;
        }
        from = comma + 1;
    }
}

bool ParseInt(const std::string &word, int *out) {
    // strtol skips leading blanks and accepts a plus sign, so the first character is checked here:
    // "-5" passes, "+5" does not.
    if (word.empty() || (word[0] != '-' && (word[0] < '0' || word[0] > '9'))) {
        return false;
    }
    // strtol sets errno on overflow but does not clear it on success, so a stale value would
    // refuse a good number.
    errno = 0;
    char *end = nullptr;
    long v = strtol(word.c_str(), &end, 10);
    // A lone "-" leaves end at the start, and "12x" leaves it at the x. The INT limits matter
    // where long is wider than int.
    if (errno != 0 || end == word.c_str() || *end != '\0' || v < INT_MIN || v > INT_MAX) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

ControlCommand ParseChange(const std::vector<std::string> &words) {
    ControlCommand c;
    c.kind = CommandKind::kChange;
    bool seen[3] = {false, false, false};
    for (size_t i = 1; i < words.size(); i++) {
        size_t eq = words[i].find('=');
        // Only the first '=' splits the word. Without one, key is the whole word, so a bare "stop"
        // still gets slot 0 and only the eq test below refuses it.
        std::string key = words[i].substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : words[i].substr(eq + 1);
        int slot = key == "stop" ? 0 : key == "start" ? 1 : key == "restart" ? 2 : -1;
        if (eq == std::string::npos || slot < 0) {
            return Invalid("expected stop=, start= or restart=, got '" + words[i] + "'");
        }
        if (seen[slot]) {
            return Invalid("'" + key + "' given twice");
        }
        seen[slot] = true;
        (slot == 0 ? c.stop : slot == 1 ? c.start : c.restart) = NameList(value);
    }
    return c;
}

}  // namespace

ControlCommand ParseControlCommand(const std::string &text) {
    std::vector<std::string> words = Words(text);
    if (words.empty()) {
        return Invalid("empty command");
    }
    const std::string &verb = words[0];
    if (verb == "Q") {
        if (words.size() != 1) {
            return Invalid("Q takes no arguments");
        }
        ControlCommand c;
        c.kind = CommandKind::kQuery;
        return c;
    }
    if (verb == "C") {
        return ParseChange(words);
    }
    if (verb == "S") {
        ControlCommand c;
        if (words.size() != 2 || !ParseInt(words[1], &c.state)) {
            return Invalid("S takes one integer");
        }
        c.kind = CommandKind::kSetState;
        return c;
    }
    return Invalid("unknown command '" + verb + "'");
}

std::string FormatQueryAnswer(bool ok, const std::vector<std::string> &names) {
    std::string out = ok ? "1" : "0";
    for (const auto &name : names) {
        out += " " + name;
    }
    return out;
}

std::string FormatChangeAnswer(bool ok, const std::vector<AppChangeInfo> &results) {
    std::string out = ok ? "1" : "0";
    for (const auto &r : results) {
        out += " " + r.appName + ":" + std::to_string(r.result);
    }
    return out;
}

std::string FormatStateAnswer(bool ok) { return ok ? "1" : "0"; }

}  // namespace statebroker
