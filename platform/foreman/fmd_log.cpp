/* Stand-in of the daemon's error record: each kept message becomes the
 * journal line "foreman RestoreErrorMsg function=.. file=.. line=.. text=..". */
#include "fmd/fmd_log.h"

#include <cstdarg>
#include <cstdio>

#include "nodestructor/no_destructor.h"
#include "stubkit/stubkit.h"

namespace fmd {

FMDLog *FMDLog::GetInstance() {
    // Never destroyed: daemon threads may still log during exit.
    static NoDestructor<FMDLog> instance;
    return instance.get();
}

int FMDLog::RestoreErrorMsg(const char *function, const char *file, int line, const char *format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    if (n < 0) {
        return -1;
    }
    char escaped[STUB_JOURNAL_LINE_MAX / 2];
    stub_journal("foreman", "RestoreErrorMsg", "function=%s file=%s line=%d text=%s", function, file, line,
                 stub_escape(escaped, sizeof(escaped), text));
    return 0;
}

}  // namespace fmd
