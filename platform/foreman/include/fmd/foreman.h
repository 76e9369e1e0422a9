/* Task-scheduling daemon library (stand-in): the process-wide daemon object. */
#ifndef FMD_FOREMAN_H
#define FMD_FOREMAN_H

#include <cstdint>

template <typename T>
class NoDestructor;

namespace fmd {

class Foreman {
  public:
    static Foreman *GetInstance();

    int SetLogLevel() const;
    int Start();
    int JoinProcess();
    int Destroy();

    // Written by the entry from its options; the initial values are the
    // library's own and recognisable, so a stray write shows.
    uint32_t vDeviceId = kInitialVDeviceId;
    bool isVfMode = false;
    int32_t schedPolicy = kInitialSchedPolicy;

    static constexpr uint32_t kInitialVDeviceId = 0xA5A5A5A5U;
    static constexpr int32_t kInitialSchedPolicy = -0x5A5A5A5A;

    Foreman(const Foreman &) = delete;
    Foreman &operator=(const Foreman &) = delete;

  private:
    friend class ::NoDestructor<Foreman>;
    Foreman() = default;
    ~Foreman() = default;
};

}  // namespace fmd

#endif
