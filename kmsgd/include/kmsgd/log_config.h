/* The key-value configuration file shared with the device logging system. */
#ifndef KMSGD_LOG_CONFIG_H
#define KMSGD_LOG_CONFIG_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEFAULT_CONFIG_PATH "/var/log/npu/conf/trove/trove.conf"
/* Replaces DEFAULT_CONFIG_PATH, so tests never touch the machine's file. */
#define CONFIG_PATH_ENV "KMSGD_CONFIG_PATH"
#define CONFIG_FILE_NAME "trove.conf"
#define CONFIG_PATH_BUFFER 4112U

#define CONF_NAME_MAX_LEN 63U
#define CONF_VALUE_MAX_LEN 1023U
#define CONF_LINE_BUFFER 1088U

/* Result codes of the configuration functions. */
enum {
    CONF_OK = 0,
    CONF_ARGS_ERROR = 1,
    CONF_PATH_ERROR = 2,
    CONF_OPEN_FILE_ERROR = 3,
    CONF_MALLOC_ERROR = 4,
    CONF_STR_COPY_ERROR = 7,
    CONF_VALUE_NOT_STORED = 20,
    CONF_NOT_FOUND = 21,
};

typedef struct ConfigItem {
    char name[CONF_NAME_MAX_LEN + 1];
    char value[CONF_VALUE_MAX_LEN + 1];
    struct ConfigItem *next;
} ConfigItem;

int InitConfig(void);
int LoadConfigList(const char *path);
int OpenConfigFile(FILE **file, const char *path);
int ParseConfigLine(const char *line, char *name, unsigned int nameLimit, char *value,
                    unsigned int valueLimit);
int GetConfigValue(const char *name, size_t nameLen, char *value, unsigned int valueLimit);
void FreeConfigList(void);

#ifdef __cplusplus
}
#endif

#endif
