/*
 * Environment queries of warden's client library.
 *
 * Off the card the answers come from settings so tests can choose them:
 *   WARDEN_PROC_NAME   own process name (default: the program's short name)
 *   WARDEN_HOST_NAME   OS id, a decimal number (default 1; 2 serves the peer pipe)
 *   WARDEN_SEA_DOMAIN  "1" when this instance runs in the second OS domain
 */
#ifndef WARDENCLIENT_ENV_MANAGER_H
#define WARDENCLIENT_ENV_MANAGER_H

namespace VuIam {

class EnvManager {
  public:
    // Own process name; null when it cannot be told.
    static const char *ProcName();
    static int HostName();
    static bool IsSeaDomain();
};

}  // namespace VuIam

#endif
