// Name and path checks exported from the warden executable, so that code
// loaded into the process can call them.
#ifndef WARDEN_BASE_IAM_CHECK_H
#define WARDEN_BASE_IAM_CHECK_H

#include <sstream>
#include <string>

// 0 when name is non-null, 1..maxLength bytes long and holds no zero byte
// before length; -EINVAL otherwise (logged with log type 1).
int CheckInputName(const char *name, unsigned long length, unsigned long maxLength);

// Resolves path in place; a negative errno value leaves it unchanged.
int TransferToRealPath(std::string &path);

// Appends the whole text of the file to out; 0, or a negative value.
int LoadFile(const std::string &path, std::stringstream &out);

#endif
