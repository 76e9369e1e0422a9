/*
 * The configuration entry list. New entries go to the head, so a lookup
 * finds the last definition of a name first.
 */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "kmsgd/log_config.h"
#include "kmsgd/log_print.h"
#include "kmsgd/log_sys_tool.h"
#include "safestr.h"

/* Room for one line: at most 1086 characters are kept. */
#define CONF_READ_CHARS (CONF_LINE_BUFFER - 2U)
/* The buffer takes the rest of a line after '='. At most 1022 characters are accepted, line ending
   and trailing comment included, because the limit is applied before they are removed. */
#define CONF_VALUE_BUFFER 1024U
#define CONF_VALUE_COPY_MAX 1022U

/* Head of the list, null when nothing is loaded. The list owns its items: AddConfigItem allocates
   them and FreeConfigList releases them. Lookups hand out copies of values, not pointers into the
   list. */
static ConfigItem *g_configList = NULL;
static pthread_mutex_t g_configListLock = PTHREAD_MUTEX_INITIALIZER;

static void LockConfigList(void) {
    if (ToolMutexLock(&g_configListLock) != 0) {
        SELF_LOG_WARN("can not lock, strerr=%s\n", strerror(errno));
    }
}

static void UnlockConfigList(void) {
    if (ToolMutexUnlock(&g_configListLock) != 0) {
        SELF_LOG_WARN("can not unlock, strerr=%s\n", strerror(errno));
    }
}

/* Takes the text before '=' without the spaces that precede it; leading blanks are already gone
   when TakeConfigLine is the source. strncpy_s also needs room for the terminator, so the longest
   name that is stored has nameLimit - 1 characters. */
static int ParseConfigName(const char *line, const char *equal, char *name, unsigned int nameLimit) {
    size_t len = (size_t)(equal - line);
    while (len > 0 && line[len - 1] == ' ') {
        len--;
    }
    if (len == 0 || len > nameLimit) {
        SELF_LOG_WARN("config item has no config name.\n");
        return CONF_NOT_FOUND;
    }
    int ret = strncpy_s(name, nameLimit, line, len);
    if (ret != 0) {
        SELF_LOG_ERROR("strncpy_s config name failed, result=%d, strerr=%s.\n", ret, strerror(errno));
        return CONF_NOT_FOUND;
    }
    return CONF_OK;
}

/* Cleans the text after '=' in a local buffer and copies it to value only when something is left.
   A value that is empty, blank or only a comment gives CONF_NOT_FOUND, one too long for the buffer
   CONF_STR_COPY_ERROR, and one too long for the caller CONF_VALUE_NOT_STORED. */
static int ParseConfigValue(const char *start, const char *name, char *value, unsigned int valueLimit) {
    start += strspn(start, " \t");
    if (*start == '\0') {
        SELF_LOG_ERROR("handle invalid value failed, confName=%s.\n", name);
        return CONF_NOT_FOUND;
    }
    char buf[CONF_VALUE_BUFFER] = {0};
    /* A longer rest of the line is refused, not cut: a cut value (a path)
     * would name something else. */
    int ret = strcpy_s(buf, CONF_VALUE_COPY_MAX + 1U, start);
    if (ret != 0) {
        SELF_LOG_ERROR("strcpy_s config value to buffer failed, result=%d, strerr=%s.\n", ret,
                       strerror(errno));
        return CONF_STR_COPY_ERROR;
    }
    size_t len = strlen(buf);
    /* The line ending has to go first, because the space trimming further down looks only at the
       last character before the cut. */
    while (len > 0 && strchr("\r\n\t", buf[len - 1]) != NULL) {
        buf[--len] = '\0';
    }
    if (len == 0) {
        SELF_LOG_ERROR("handle invalid value failed, confName=%s.\n", name);
        return CONF_NOT_FOUND;
    }
    /* The value ends at the first '#' or tab, and spaces before that point are dropped. " a b #
       note\n" arrives here as "a b # note", is cut to "a b " and stored as "a b"; inner spaces
       survive. */
    len = strcspn(buf, "#\t");
    while (len > 0 && buf[len - 1] == ' ') {
        len--;
    }
    buf[len] = '\0';
    if (len == 0) {
        SELF_LOG_ERROR("handle invalid value failed, confName=%s.\n", name);
        return CONF_NOT_FOUND;
    }
    ret = strcpy_s(value, valueLimit, buf);
    if (ret != 0) {
        SELF_LOG_ERROR("copy config value failed, result=%d, strerr=%s.\n", ret, strerror(errno));
        return CONF_VALUE_NOT_STORED;
    }
    return CONF_OK;
}

/* Splits at the first '=', so "a=b=c" gives the name "a" and the value "b=c". The name is written
   before the value is parsed, so name may be filled even when the result is an error; callers must
   use the outputs only after CONF_OK. */
int ParseConfigLine(const char *line, char *name, unsigned int nameLimit, char *value,
                    unsigned int valueLimit) {
    if (line == NULL) {
        SELF_LOG_WARN("[input] one line is null from config file.\n");
        return CONF_NOT_FOUND;
    }
    if (name == NULL) {
        SELF_LOG_WARN("[output] config name is null.\n");
        return CONF_NOT_FOUND;
    }
    if (nameLimit > CONF_NAME_MAX_LEN) {
        SELF_LOG_WARN("[input] config name length is invalid, length=%u, max_length=%d.\n", nameLimit,
                      (int)CONF_NAME_MAX_LEN);
        return CONF_NOT_FOUND;
    }
    if (value == NULL || valueLimit == 0) {
        SELF_LOG_WARN("[output] config value is null.\n");
        return CONF_NOT_FOUND;
    }
    const char *equal = strchr(line, '=');
    if (equal == NULL) {
        SELF_LOG_WARN("config item has no symbol(=).\n");
        return CONF_NOT_FOUND;
    }
    int ret = ParseConfigName(line, equal, name, nameLimit);
    if (ret != CONF_OK) {
        return ret;
    }
    return ParseConfigValue(equal + 1, name, value, valueLimit);
}

/* Links the item only after both copies succeeded, so the list holds no half-filled entry.
   Duplicates are not looked for: an older entry of the same name stays in the list, hidden behind
   the new one. */
static int AddConfigItem(const char *name, const char *value) {
    ConfigItem *item = LogMalloc(sizeof(*item));
    if (item == NULL) {
        SELF_LOG_ERROR("malloc failed, strerr=%s.\n", strerror(errno));
        return CONF_MALLOC_ERROR;
    }
    int nameRet = strcpy_s(item->name, sizeof(item->name), name);
    int valueRet = strcpy_s(item->value, sizeof(item->value), value);
    if (nameRet != 0 || valueRet != 0) {
        SELF_LOG_ERROR("strcpy_s failed, errno_1=%d, errno_2=%d.\n", nameRet, valueRet);
        LogFree(item);
        return CONF_STR_COPY_ERROR;
    }
    item->next = g_configList;
    g_configList = item;
    return CONF_OK;
}

/* The brackets may stand anywhere in the line, so "mode=[a]" counts as a section line too. */
static int IsSectionLine(const char *line) {
    return strchr(line, '[') != NULL && strchr(line, ']') != NULL;
}

/* Stores one raw line as an entry. A line that cannot be parsed or stored is logged and dropped,
   and since nothing is returned, the load goes on with the next line. */
static void TakeConfigLine(const char *raw) {
    char line[CONF_LINE_BUFFER] = {0};
    const char *start = raw + strspn(raw, " \t");
    int ret = strcpy_s(line, sizeof(line), start);
    if (ret != 0) {
        SELF_LOG_ERROR("strcpy_s config item failed, result=%d, strerr=%s.\n", ret, strerror(errno));
        return;
    }
    char name[CONF_NAME_MAX_LEN + 1] = {0};
    char value[CONF_VALUE_MAX_LEN + 1] = {0};
    /* The limits are one less than the buffers. ParseConfigLine refuses a name limit above
       CONF_NAME_MAX_LEN, so passing sizeof(name) would reject every line. */
    ret = ParseConfigLine(line, name, CONF_NAME_MAX_LEN, value, CONF_VALUE_MAX_LEN);
    if (ret != CONF_OK) {
        SELF_LOG_WARN("parse one line config item failed, result=%d, strerr=%s.\n", ret, strerror(errno));
        return;
    }
    ret = AddConfigItem(name, value);
    if (ret != CONF_OK) {
        SELF_LOG_ERROR("init config list failed, result=%d, strerr=%s.\n", ret, strerror(errno));
    }
}

/* Reads one line into raw (at most size - 1 characters, its line feed
 * included when it fits) and drops the rest of a longer line: a tail read as
 * a line of its own could set any key. 0 at the end of the file. */
static int ReadConfigLine(FILE *fp, char *raw, size_t size) {
    size_t len = 0;
    /* Must be an int: stored in a char, EOF could not be told apart from a valid byte. */
    int ch = EOF;
    while ((ch = getc(fp)) != EOF) {
        /* Keeps one place for the terminator while reading continues to the line feed. With size
           4, "abcdef\n" leaves "abc" and the next call starts on the following line. */
        if (len + 1U < size) {
            raw[len++] = (char)ch;
        }
        if (ch == '\n') {
            break;
        }
    }
    raw[len] = '\0';
    /* A last line without a line feed still counts, because len is above 0. An empty line is "\n"
       with length 1, so it does not look like the end of the file. */
    return len > 0 || ch != EOF;
}

static void PrintConfigList(void) {
    SELF_LOG_INFO("============= config list=========\n");
    for (const ConfigItem *item = g_configList; item != NULL; item = item->next) {
        SELF_LOG_INFO("%s = %s\n", item->name, item->value);
    }
    SELF_LOG_INFO("====================================\n");
}

/* Reads entries up to the first section line or the end of the file; later sections are ignored.
   Only a failed open is an error, always reported as CONF_OPEN_FILE_ERROR, while bad lines leave
   the result at CONF_OK. A second load adds to the existing entries, and its values win. The list
   is changed without the lock here, so loading must be finished before other threads look anything
   up. */
int LoadConfigList(const char *path) {
    FILE *fp = NULL;
    int ret = OpenConfigFile(&fp, path);
    if (ret != CONF_OK) {
        SELF_LOG_ERROR("open config file failed, file=%s, result=%d, strerr=%s.\n",
                       path != NULL ? path : "(null)", ret, strerror(errno));
        return CONF_OPEN_FILE_ERROR;
    }
    char raw[CONF_LINE_BUFFER];
    while (ReadConfigLine(fp, raw, CONF_READ_CHARS + 1U)) {
        if (raw[0] == '\n' || raw[0] == '\r' || raw[0] == '#') {
            continue;
        }
        if (IsSectionLine(raw)) {
            break;
        }
        TakeConfigLine(raw);
    }
    (void)fclose(fp);
    PrintConfigList();
    return CONF_OK;
}

/* nameLen is only checked against the maximum; the match compares whole strings, so name must be
   terminated. valueLimit counts the terminator: a value of valueLimit characters does not fit and
   gives CONF_STR_COPY_ERROR, not a shortened copy. */
int GetConfigValue(const char *name, size_t nameLen, char *value, unsigned int valueLimit) {
    if (name == NULL) {
        SELF_LOG_WARN("[input] config name is null.\n");
        return CONF_ARGS_ERROR;
    }
    if (value == NULL) {
        SELF_LOG_WARN("[output] config value is null.\n");
        return CONF_ARGS_ERROR;
    }
    if (nameLen > CONF_NAME_MAX_LEN) {
        SELF_LOG_WARN("[input] config name length is invalid, length=%zu, max_length=%d.\n", nameLen,
                      (int)CONF_NAME_MAX_LEN);
        return CONF_ARGS_ERROR;
    }
    if (valueLimit > CONF_VALUE_MAX_LEN) {
        SELF_LOG_WARN("[input] config value length is invalid, length=%u, max_length=%d.\n", valueLimit,
                      (int)CONF_VALUE_MAX_LEN);
        return CONF_ARGS_ERROR;
    }
    /* Held until the value is copied, so FreeConfigList cannot release the item in between. */
    LockConfigList();
    int ret = CONF_NOT_FOUND;
    for (const ConfigItem *item = g_configList; item != NULL; item = item->next) {
        if (strcmp(item->name, name) == 0) {
            ret = strcpy_s(value, valueLimit, item->value);
            if (ret != 0) {
                SELF_LOG_ERROR("strcpy_s config value failed, result=%d, strerr=%s.\n", ret, strerror(errno));
                ret = CONF_STR_COPY_ERROR;
            }
            break;
        }
    }
    UnlockConfigList();
    return ret;
}

void FreeConfigList(void) {
    LockConfigList();
    ConfigItem *item = g_configList;
    g_configList = NULL;
    while (item != NULL) {
        /* Read before the item is freed, since the link lives inside it. */
        ConfigItem *next = item->next;
        LogFree(item);
        item = next;
    }
    UnlockConfigList();
    /* A statically initialised mutex needs no destruction, and keeping it
     * valid lets a later load and lookup (tests) use it again. */
}
