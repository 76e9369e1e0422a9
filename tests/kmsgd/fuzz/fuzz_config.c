/* Fuzz target: a configuration file, through the line reader and the entry
 * list (LoadConfigList, GetConfigValue), and the input as one line through
 * ParseConfigLine. Lines may be longer than the read buffer. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fuzz_check.h"
#include "kmsgd/log_config.h"

static char g_dir[64];
static char g_path[96];

static void RemoveFile(void) {
    (void)unlink(g_path);
    (void)rmdir(g_dir);
}

int LLVMFuzzerInitialize(int *argc, char ***argv) {
    (void)argc;
    (void)argv;
    /* Self-log lines go nowhere: no real folder is touched. */
    setenv("KMSGD_LOG_ROOT", "/nonexistent/kmsgd-fuzz", 1);
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    (void)snprintf(g_dir, sizeof(g_dir), "%s/kmsgd_fuzz_XXXXXX", base);
    CHECK(mkdtemp(g_dir) != NULL);
    (void)snprintf(g_path, sizeof(g_path), "%s/fuzz.conf", g_dir);
    atexit(RemoveFile);
    return 0;
}

/* 1 when text occurs in data at the start of a line, after blanks. */
static int StartsALine(const uint8_t *data, size_t size, const char *text) {
    size_t len = strlen(text);
    size_t i = 0;
    while (i < size) {
        size_t j = i;
        while (j < size && (data[j] == ' ' || data[j] == '\t')) j++;
        if (size - j >= len && memcmp(data + j, text, len) == 0) {
            return 1;
        }
        const uint8_t *nl = memchr(data + i, '\n', size - i);
        if (nl == NULL) {
            break;
        }
        i = (size_t)(nl - data) + 1;
    }
    return 0;
}

static void LoadAndLookUp(const uint8_t *data, size_t size) {
    FILE *fp = fopen(g_path, "wb");
    CHECK(fp != NULL);
    CHECK(fwrite(data, 1, size, fp) == size);
    CHECK(fclose(fp) == 0);
    CHECK(LoadConfigList(g_path) == CONF_OK);
    static const char *const keys[] = {"logAgentFileDir", "logWorkspace"};
    for (size_t i = 0; i < sizeof(keys) / sizeof(keys[0]); i++) {
        char value[CONF_VALUE_MAX_LEN + 1];
        if (GetConfigValue(keys[i], strlen(keys[i]), value, CONF_VALUE_MAX_LEN) == CONF_OK) {
            /* An entry comes from a line that starts with its name: never
             * from the tail of a longer line. */
            CHECK(StartsALine(data, size, keys[i]));
            CHECK(value[0] != '\0' && memmem(data, size, value, strlen(value)) != NULL);
        }
    }
    FreeConfigList();
}

static void ParseOneLine(const uint8_t *data, size_t size) {
    char *line = malloc(size + 1);
    CHECK(line != NULL);
    memcpy(line, data, size);
    line[size] = '\0';
    char name[CONF_NAME_MAX_LEN + 1];
    char value[CONF_VALUE_MAX_LEN + 1];
    if (ParseConfigLine(line, name, CONF_NAME_MAX_LEN, value, CONF_VALUE_MAX_LEN) == CONF_OK) {
        size_t nameLen = strlen(name);
        size_t valueLen = strlen(value);
        CHECK(nameLen > 0 && nameLen < CONF_NAME_MAX_LEN && name[nameLen - 1] != ' ');
        CHECK(valueLen > 0 && valueLen <= CONF_VALUE_MAX_LEN - 1U);
        CHECK(strpbrk(value, "#\t") == NULL && value[valueLen - 1] != ' ');
        CHECK(strstr(line, value) != NULL);
    }
    free(line);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    LoadAndLookUp(data, size);
    ParseOneLine(data, size);
    return 0;
}
