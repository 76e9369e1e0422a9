/* kmsgd's entry point: start-up, the main loop and the clean-up. */
#ifndef KMSGD_KLOGD_H
#define KMSGD_KLOGD_H

#ifdef __cplusplus
extern "C" {
#endif

/* The whole program; always 1. */
int KmsgdMain(int argc, char *argv[]);

#ifdef __cplusplus
}
#endif

#endif
