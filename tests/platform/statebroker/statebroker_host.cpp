// A stand-in owner of the system-state service for the tests: registers the
// callbacks its options ask for, opens the control endpoint and prints one
// line per callback run, until its stdin ends.
//
//   --skip query|change|state     register no such callback (repeatable)
//   --apps a,b  --query-result 0|1
//   --change-results a:0,b:2  --change-result 0|1
//   --state-result 0|1
//   --throw query|change|state|other   throw from that callback ("other": a non-std exception)
//   --sleep-ms N                  every callback takes this long
// Output: "init rc=N", then "query", "change stop=a,b start= restart=" or
// "state N", and "done" when the callback returns.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ss_to_owner_server.h"

namespace {

// The defaults stand for an owner that registers every callback, reports success at once and hands
// back empty lists. The two sets let a repeated option add to the earlier ones.
struct Options {
    std::set<std::string> skip;
    std::set<std::string> throwFrom;
    std::vector<std::string> apps;
    bool queryResult = true;
    std::vector<AppChangeInfo> changeResults;
    bool changeResult = true;
    bool stateResult = true;
    int sleepMs = 0;
};

// Empty text gives no items, but empty items beside a comma are kept: ",x" gives "" and "x", and
// "b," gives "b" and "". For "a,b" the first comma is at 1, so "a" is taken and the search goes on
// from 2. No further comma is found, and the then huge count makes substr take the rest, "b".
std::vector<std::string> Split(const std::string &text) {
    std::vector<std::string> out;
    size_t from = 0;
    while (!text.empty()) {
        size_t comma = text.find(',', from);
        out.push_back(text.substr(from, comma - from));
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
    return out;
}

std::string Join(const std::vector<AppInfoForServer> &apps) {
    std::string out;
    for (size_t i = 0; i < apps.size(); i++) {
        out += (i == 0 ? "" : ",") + apps[i].appName;
    }
    return out;
}

// The flush matters: a test reads these lines through a pipe while the host still runs, and
// unflushed text would sit in the buffer.
void Say(const std::string &line) {
    std::cout << line << std::endl;
}

// Each way out prints "done" first, the throws too, so a reader can count on two lines per
// callback run. The sleep comes before "done", so overlapping callbacks would show two opening
// lines in a row.
void Work(const Options &o, const std::string &which) {
    if (o.sleepMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(o.sleepMs));
    }
    if (o.throwFrom.count(which) != 0) {
        Say("done");
        throw std::runtime_error(which + " went wrong");
    }
    // "other" matches whichever callback is running, unlike the named case above. An int is thrown
    // because a handler for std::exception does not catch it.
    if (o.throwFrom.count("other") != 0) {
        Say("done");
        throw 42;
    }
    Say("done");
}

// Arguments are taken in pairs. An unknown key is skipped together with its value, and a last
// argument without a partner is ignored.
Options Parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        std::string value = argv[i + 1];
        if (key == "--skip") {
            o.skip.insert(value);
        } else if (key == "--throw") {
            o.throwFrom.insert(value);
        } else if (key == "--apps") {
            o.apps = Split(value);
        } else if (key == "--query-result") {
            o.queryResult = value == "1";
        } else if (key == "--change-results") {
            for (const auto &item : Split(value)) {
                size_t colon = item.find(':');
                // For "c:2" the colon is at 1, so the name is "c" and the number is read from
                // offset 2.
                o.changeResults.push_back(AppChangeInfo{item.substr(0, colon), atoi(item.c_str() + colon + 1)});
            }
        } else if (key == "--change-result") {
            o.changeResult = value == "1";
        } else if (key == "--state-result") {
            o.stateResult = value == "1";
        } else if (key == "--sleep-ms") {
            o.sleepMs = atoi(value.c_str());
        }
    }
    return o;
}

}  // namespace

int main(int argc, char **argv) {
    // Static storage lets the lambdas below use the options without capturing them.
    static const Options o = Parse(argc, argv);
    SsToOwnerServer &server = SsToOwnerServer::GetInstance();
    const std::string res = "/res/iam/ss";
    if (o.skip.count("query") == 0) {
        server.RegQueryAppListCallBack(
            [](std::vector<std::string> &names) {
                Say("query");
                Work(o, "query");
                // Set only after Work, so a throwing callback leaves the caller's list as it was.
                names = o.apps;
                return o.queryResult;
            },
            res);
    }
    if (o.skip.count("change") == 0) {
        server.RegSsChangeAppCallBack(
            [](const std::vector<AppInfoForServer> &stop, const std::vector<AppInfoForServer> &start,
               const std::vector<AppInfoForServer> &restart, std::vector<AppChangeInfo> &results) {
                Say("change stop=" + Join(stop) + " start=" + Join(start) + " restart=" + Join(restart));
                Work(o, "change");
                results = o.changeResults;
                return o.changeResult;
            },
            res);
    }
    if (o.skip.count("state") == 0) {
        server.RegSetSystemStateCallBack(
            [](int state) {
                Say("state " + std::to_string(state));
                Work(o, "state");
                return o.stateResult;
            },
            res);
    }
    // Opened after the registrations, so that the first client already finds the callbacks. A
    // failed Init is only printed; the process stays up either way.
    Say("init rc=" + std::to_string(server.Init()));
    char buf[256];
    // The input is discarded. The main thread just waits here while callbacks run on another
    // thread, and end of input or a read error ends the process.
    while (read(0, buf, sizeof(buf)) > 0) {
    }
    return 0;
}
