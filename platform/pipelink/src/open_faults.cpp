/*
 * Makes chosen opens fail on purpose, driven by an environment variable that is read again on each
 * call. The text is split at commas, each piece is parsed afresh, and the first entry that matches
 * the name and still has uses left supplies the code. The use counts are the only state kept
 * between calls, shared by all threads under one mutex.
 */
#include "open_faults.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "nodestructor/no_destructor.h"

namespace pipelink {
namespace {

struct Entry {
    std::string name;
    long code = 0;
    long count = -1;  // -1: every time
};

bool ParseEntry(const std::string &text, Entry *out) {
    // Splits at the last '=', so the name itself may contain one: "A=B=-5" gives name "A=B" and
    // code -5.
    size_t eq = text.rfind('=');
    if (eq == std::string::npos || eq == 0) {
        return false;
    }
    Entry e;
    e.name = text.substr(0, eq);
    const char *p = text.c_str() + eq + 1;
    char *end = nullptr;
    e.code = strtol(p, &end, 10);
    if (end == p) {
        return false;
    }
    if (*end == ':') {
        const char *c = end + 1;
        e.count = strtol(c, &end, 10);
        if (end == c || e.count < 0) {
            return false;
        }
    }
    if (*end != '\0') {
        return false;
    }
    *out = e;
    return true;
}

}  // namespace

bool TakeInjectedOpenFault(const std::string &name, int *code) {
    const char *spec = getenv("PIPELINK_FAIL_OPEN");
    if (spec == nullptr || spec[0] == '\0') {
        return false;
    }
    // Counts are kept per entry text, so a changed setting starts afresh.
    // Never destroyed: an open on another thread may still count during exit.
    struct Counts {
        std::mutex mu;
        std::map<std::string, long> used;
    };
    static NoDestructor<Counts> counts;
    std::string all = spec;
    size_t start = 0;
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        std::string text = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? all.size() + 1 : comma + 1;
        Entry e;
        if (!ParseEntry(text, &e) || e.name != name) {
            continue;
        }
        std::lock_guard<std::mutex> lock(counts->mu);
        // A new key starts at 0. With "X=-11:2,X=-5" the first two opens of X get -11, then the
        // spent entry is passed over and later ones get -5. Two entries with identical text share
        // one count.
        long &n = counts->used[text];
        if (e.count >= 0 && n >= e.count) {
            continue;
        }
        n++;
        *code = static_cast<int>(e.code);
        return true;
    }
    return false;
}

}  // namespace pipelink
