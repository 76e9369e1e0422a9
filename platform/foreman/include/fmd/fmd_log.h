/* Task-scheduling daemon library (stand-in): the daemon's error record. */
#ifndef FMD_FMD_LOG_H
#define FMD_FMD_LOG_H

template <typename T>
class NoDestructor;

namespace fmd {

class FMDLog {
  public:
    static FMDLog *GetInstance();

    // Keeps the text of an error line (without the log prefix) together with
    // where it was raised.
    int RestoreErrorMsg(const char *function, const char *file, int line, const char *format, ...)
        __attribute__((format(printf, 5, 6)));

    FMDLog(const FMDLog &) = delete;
    FMDLog &operator=(const FMDLog &) = delete;

  private:
    friend class ::NoDestructor<FMDLog>;
    FMDLog() = default;
    ~FMDLog() = default;
};

}  // namespace fmd

#endif
