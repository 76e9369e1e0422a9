// Opens server endpoints of libpipelink in a process of its own, so that a
// test can run the opens as another user:
//
//   pipelink_open_host GID NAME...
//
// Each NAME is opened as a domain-1 server asking for group GID; one line per
// name, "NAME ok gid=G mode=M" (the socket file's group and mode, octal) or
// "NAME rc=N". The endpoints are closed before it exits (status 0).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pipelink.h"
#include "pipeopen/pipe_open.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pipelink_open_host GID NAME...\n");
        return 2;
    }
    const char *dir = std::getenv("PIPELINK_DIR");
    std::string folder = dir != nullptr ? dir : "";
    std::vector<int> open;
    for (int i = 2; i < argc; i++) {
        EzcomOpenAttr attr = PipeOpenAttr(argv[i]);
        attr.domain = 1;
        attr.gid = std::atoi(argv[1]);
        int fd = EzcomOpen(&attr);
        struct stat st;
        if (fd < 0) {
            std::printf("%s rc=%d\n", argv[i], fd);
        } else if (lstat((folder + argv[i]).c_str(), &st) != 0) {
            std::printf("%s ok gid=? mode=?\n", argv[i]);
        } else {
            std::printf("%s ok gid=%u mode=%o\n", argv[i], static_cast<unsigned>(st.st_gid),
                        static_cast<unsigned>(st.st_mode & 07777));
        }
        if (fd >= 0) {
            open.push_back(fd);
        }
    }
    std::fflush(stdout);
    for (int fd : open) {
        EzcomClose(fd);
    }
    return 0;
}
