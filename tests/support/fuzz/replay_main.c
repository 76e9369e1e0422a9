/* Runs a fuzz target over files and folders of inputs (its seeds), so every
 * build replays them as an ordinary test under its sanitizers. A target that
 * needs set-up (silencing its logs, say) defines LLVMFuzzerInitialize. */
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Walks each command-line path depth first and hands every file's whole content to the target in
   one call. Failures to find or read an input are OR-ed up to the exit status, so one bad path
   does not stop the rest. */
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
/* Weak, so its address is null when the target does not define it; main tests that before calling. */
int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

static int ReplayFile(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (f == NULL) {
        fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    size_t cap = 4096;
    size_t len = 0;
    uint8_t *buf = malloc(cap);
    size_t n;
    while (buf != NULL && (n = fread(buf + len, 1, cap - len, f)) > 0) {
        len += n;
        /* Growing at once keeps cap - len above zero; a zero-length fread would return 0 and look
           like end of file. A 5000-byte file reads 4096, doubles to 8192, then reads 904. */
        if (len == cap) {
            uint8_t *bigger = realloc(buf, cap * 2);
            if (bigger == NULL) {
                free(buf);
                buf = NULL;
                break;
            }
            buf = bigger;
            cap *= 2;
        }
    }
    fclose(f);
    if (buf == NULL) {
        return 1;
    }
    (void)LLVMFuzzerTestOneInput(buf, len);
    free(buf);
    return 0;
}

static int Replay(const char *path, int *count)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        fprintf(stderr, "missing input %s\n", path);
        return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
        (*count)++;
        return ReplayFile(path);
    }
    DIR *d = opendir(path);
    if (d == NULL) {
        return 1;
    }
    int failed = 0;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        /* Skips "." and "..", which would recurse endlessly, and hidden files too. */
        if (e->d_name[0] == '.') {
            continue;
        }
        char child[4096];
        snprintf(child, sizeof(child), "%s/%s", path, e->d_name);
        failed |= Replay(child, count);
    }
    closedir(d);
    return failed;
}

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize != NULL) {
        (void)LLVMFuzzerInitialize(&argc, &argv);
    }
    int failed = 0;
    int count = 0;
    for (int i = 1; i < argc; i++) {
        failed |= Replay(argv[i], &count);
    }
    printf("replayed %d inputs\n", count);
    /* Replaying nothing also fails, so an empty seed folder cannot pass. */
    return failed != 0 || count == 0;
}
