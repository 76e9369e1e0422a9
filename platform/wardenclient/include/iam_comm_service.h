/*
 * Channel services of the client library: the command dispatcher of VFS
 * channels, replies, closing pipes and warden's own endpoint.
 */
#ifndef WARDENCLIENT_IAM_COMM_SERVICE_H
#define WARDENCLIENT_IAM_COMM_SERVICE_H

#include <cstdint>
#include <functional>
#include <memory>

#include "iam_comm_proto.h"
#include "pipelink.h"

namespace VuIam {

struct GenProcInfo;

// Handler of one command: descriptor the packet came in on, request id, the
// packet's first item (null without payload) and the channel's weak record.
using VfsCommandHandler = std::function<void(int fd, uint32_t requestId, const IamCommType *item,
                                             const std::weak_ptr<GenProcInfo> &proc)>;

// Sets the handler of a command (a later call for the same command replaces it).
void RegisterServiceHandleMethod(uint32_t command, VfsCommandHandler handler);

// Receive callback of a VFS channel. Checks the packet against the bytes
// received, hands it to the command's handler and contains whatever the
// handler throws: a throw on a library thread would end the process.
void IamCommServiceHandle(int fd, EzcomRequest *request, const std::weak_ptr<GenProcInfo> &proc);

// Sends header (32 bytes) as the answer to request requestId on fd.
int IamCommSendResponse(int fd, uint32_t requestId, const IamCommProto &header);

// Closes a channel's pipe; reason goes to the log. Negative fd: -EBADF.
int IamCommClosePipe(int fd, const char *reason);

// Group of a channel's pipe file: the application's group, or the own group
// when the application has none.
int32_t GetChannelGidForLink(uint32_t appGid, uint32_t ownGid);

// Opens warden's own endpoint for its record (only its own pid may connect);
// the descriptor (> 0) or a negative errno.
int GetEzcomFdToLocalIamSelf(const std::shared_ptr<GenProcInfo> &self);

// The descriptor of this process's endpoint towards warden; fd > 0 sets it.
// -ENOTCONN when none is known.
int GetEzcomFdToLocalIam(int fd);

// True when a received request cannot be read: null, no data or no bytes.
bool CheckRequestMsgParaInvaild(const EzcomRequest *request);

}  // namespace VuIam

#endif
