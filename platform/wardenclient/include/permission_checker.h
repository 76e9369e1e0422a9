/* Access decision of a client context on a service context (class "file"). */
#ifndef WARDENCLIENT_PERMISSION_CHECKER_H
#define WARDENCLIENT_PERMISSION_CHECKER_H

#include <cstdint>
#include <string>

namespace VuIam {

class PermissionChecker {
  public:
    // Bits of the access vector that CheckAccess answers.
    static constexpr uint32_t opOpen = 1u << 0;
    static constexpr uint32_t opRead = 1u << 1;
    static constexpr uint32_t opWrite = 1u << 2;
    static constexpr uint32_t opIoctl = 1u << 3;

    // The permissions the loaded policy grants; 0 whenever no decision can
    // be had (unknown class or permission, a failed query).
    static uint32_t CheckAccess(const std::string &clientContext, const std::string &serviceContext);
};

}  // namespace VuIam

#endif
