/* File reader and context adapter of the client library. */
#ifndef WARDENCLIENT_PERM_UTILS_H
#define WARDENCLIENT_PERM_UTILS_H

#include <memory>
#include <sstream>
#include <string>

namespace VuIam {

class BaseUtils {
  public:
    virtual ~BaseUtils() = default;
    // Reads the whole file into out: 0, or a negative errno (out untouched).
    virtual int FileRead(const std::string &path, std::stringstream &out) = 0;
    // The context to keep for one written in a context file.
    virtual std::string GetCmacCon(const std::string &context) = 0;
    virtual std::string AdaptProcNameToContext(const std::string &name, bool sea) = 0;
};

// Stands in once the shared PermUtils is gone: reads nothing, knows nothing.
class NullUtils : public BaseUtils {
  public:
    int FileRead(const std::string &path, std::stringstream &out) override;
    std::string GetCmacCon(const std::string &context) override;
    std::string AdaptProcNameToContext(const std::string &name, bool sea) override;
};

class PermUtils : public BaseUtils {
  public:
    // The shared instance, or a NullUtils after it was released at exit.
    static std::shared_ptr<BaseUtils> GetInstance();

    int FileRead(const std::string &path, std::stringstream &out) override;
    // In the second OS domain a full context becomes its bare type; else kept.
    std::string GetCmacCon(const std::string &context) override;
    std::string AdaptProcNameToContext(const std::string &name, bool sea) override;
};

}  // namespace VuIam

#endif
