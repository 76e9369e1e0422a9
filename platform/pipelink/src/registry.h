// The table of open descriptors. Descriptors are positive and never reused,
// so a stale one can never reach another pipe.
#ifndef PIPELINK_REGISTRY_H
#define PIPELINK_REGISTRY_H

#include <memory>

namespace pipelink {

class Endpoint;

// The next descriptor, or -EMFILE once the numbers are used up.
int ReserveDescriptor();
void InsertEndpoint(int fd, const std::shared_ptr<Endpoint> &endpoint);
std::shared_ptr<Endpoint> FindEndpoint(int fd);
std::shared_ptr<Endpoint> RemoveEndpoint(int fd);

}  // namespace pipelink

#endif
