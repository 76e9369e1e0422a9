/*
 * Passes the arguments to KmsgdMain and returns its result as exit status.
 */
#include "kmsgd/klogd.h"

int main(int argc, char *argv[]) {
    return KmsgdMain(argc, argv);
}
