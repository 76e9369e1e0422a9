/*
 * libstatebroker.so stand-in: the card's system-state service.
 *
 * An owner (warden) registers three callbacks for its resource. Init opens
 * the service's control endpoint, a pipelink server named "statebroker" in
 * domain 1 whose socket file has mode 0660 and the group STATEBROKER_GROUP
 * (a group name or number; default: the group "statebroker" when it exists,
 * else the process's own group). Every call on it carries one text command
 * and gets one text answer:
 *
 *   Q                                   "1 name name ..." or "0 name ..."
 *   C [stop=a,b] [start=c] [restart=d]  "1 a:0 b:0 ..."  (the bool, then every
 *                                       result in the order the callback gave)
 *   S STATE                             "1" or "0"
 *
 * Errors: "E no-callback" (nothing registered for that command),
 * "E exception <what>" (the callback threw; the process goes on),
 * "E bad-request <why>" (unknown or malformed command).
 * Callbacks run on the endpoint's dispatch thread, one at a time.
 */
#ifndef STATEBROKER_SS_TO_OWNER_SERVER_H
#define STATEBROKER_SS_TO_OWNER_SERVER_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct AppInfoForServer {
    std::string appName;  // the only member an owner reads
};

struct AppChangeInfo {
    std::string appName;
    int32_t result;
};

using QueryAppListCallBack = std::function<bool(std::vector<std::string> &appNames)>;
using SsChangeAppCallBack =
    std::function<bool(const std::vector<AppInfoForServer> &stopApps, const std::vector<AppInfoForServer> &startApps,
                       const std::vector<AppInfoForServer> &restartApps, std::vector<AppChangeInfo> &results)>;
using SetSystemStateCallBack = std::function<bool(int state)>;

class SsToOwnerServer {
  public:
    static SsToOwnerServer &GetInstance();

    virtual ~SsToOwnerServer();
    SsToOwnerServer(const SsToOwnerServer &) = delete;
    SsToOwnerServer &operator=(const SsToOwnerServer &) = delete;

    // Opens the control endpoint; 0, or a negative errno. A second call
    // after a successful one returns 0 and opens nothing.
    virtual int Init();

    // Each stores the callback for the resource (a later registration
    // replaces an earlier one); 0, or -EINVAL for an empty callback.
    int RegQueryAppListCallBack(QueryAppListCallBack callback, const std::string &resName);
    int RegSsChangeAppCallBack(SsChangeAppCallBack callback, const std::string &resName);
    int RegSetSystemStateCallBack(SetSystemStateCallBack callback, const std::string &resName);

    // Runs one control command and returns its answer (the endpoint's
    // receive callback calls this for every request).
    std::string Execute(const std::string &command);

  protected:
    SsToOwnerServer() = default;

  private:
    std::mutex mu_;  // guards the members below; never held while a callback runs
    QueryAppListCallBack queryAppList_;
    SsChangeAppCallBack changeApps_;
    SetSystemStateCallBack setSystemState_;
    int controlFd_ = -1;
    bool opening_ = false;  // an Init is opening the endpoint
};

#endif
