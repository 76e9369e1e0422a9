/* Reading the signature type from the pss.cfg file. */
#include "psscfg.h"

#include <string.h>
#include <unistd.h>

#include "cmsv_errors.h"
#include "cmsv_hooks.h"
#include "imgcheck_settings.h"
#include "op_log.h"
#include "safestr.h"

/* Turns the pss.cfg setting into a signature type. get_psscfg asks get_psscfg_by_local_file for
   the text of the setting, which opens the file and lets search_pss_config walk it line by line to
   the first usable "pkcs=value" entry. Only "on" and "off" are accepted at the end. A missing file
   counts as "on", whereas an existing file without the key is an error. */
#define PSSCFG_KEY "pkcs"
#define PSSCFG_DELIM "="
#define DEFAULT_PKCS_CONF "on"

/* Reads one line without its newline: at most capacity - 1 characters are
 * kept and the rest of a longer line is dropped with it, so that its tail is
 * never read as a line of its own. -1 at the end of the file. */
static int read_config_line(FILE *file, char *line, size_t capacity) {
    size_t kept = 0;
    int c = getc(file);
    /* c stays an int so that EOF differs from every byte value. Only EOF before the first
       character ends the file: a last line without a newline is still returned, and an empty line
       gives 0 with nothing stored. */
    if (c == EOF) {
        return -1;
    }
    for (; c != EOF && c != '\n'; c = getc(file)) {
        /* No terminator is written here: the last byte is left alone, and the caller must pass a
           zeroed buffer for the text to end. */
        if (kept + 1 < capacity) {
            line[kept++] = (char)c;
        }
    }
    return 0;
}

uint32_t search_pss_config(FILE *file, const char *delim, const char *key, char *out, uint32_t len) {
    if (len < 1 || len > PSSCFG_BUF_LEN) {
        OPLOG_MAJOR("The variable len is invalid. (len=%d)\n\n", (int)len);
        return CMSV_ERR_PARAM;
    }
    if (file == NULL || delim == NULL || key == NULL || out == NULL) {
        return CMSV_ERR_PARAM;
    }
    char line[PSSCFG_BUF_LEN];
    for (;;) {
        (void)memset_s(line, sizeof(line), 0, sizeof(line));
        if (read_config_line(file, line, sizeof(line)) != 0) {
            return CMSV_ERR_FILE_READ;
        }
        if (strstr(line, key) == NULL) {
            continue;
        }
        char *save = NULL;
        /* "pkcs=off" is cut into the name "pkcs" and the value "off". "xpkcs=on" gets past strstr
           but fails this exact comparison, and so does "pkcs =on", because blanks are not trimmed. */
        const char *name = strtok_r(line, delim, &save);
        if (name == NULL || strcmp(name, key) != 0) {
            continue;
        }
        /* "pkcs=" has no second token, so the search goes on with the next line instead of
           returning an empty value. */
        const char *value = strtok_r(NULL, delim, &save);
        if (value == NULL) {
            continue;
        }
        if (strcpy_s(out, len, value) != 0) {
            OPLOG_MAJOR("Failed to invoke strcpy_s to copy the variable right.\n\n");
            return CMSV_ERR_SAFE_COPY;
        }
        return CMSV_OK;
    }
}

uint32_t get_psscfg_by_local_file(char *content, uint32_t len) {
    if (content == NULL || len < 1 || len > PSSCFG_BUF_LEN) {
        OPLOG_MAJOR("The variable content or len is invalid. (len=%d)\n\n", (int)len);
        return CMSV_ERR_PARAM;
    }
    const char *path = ImgcheckPssCfgPath();
    if (access(path, F_OK) != 0) {
        if (strcpy_s(content, len, DEFAULT_PKCS_CONF) != 0) {
            OPLOG_MAJOR("Failed to invoke strcpy_s to copy the variable DEFAULT_PKCS_CONF.\n\n");
            return CMSV_ERR_SAFE_COPY;
        }
        OPLOG_SUGGESTION("The pss.cfg doesn't exist. (content=\"%s\")\n\n", content);
        return CMSV_OK;
    }
    FILE *file = CmsvFileOpen(path, "r");
    if (file == NULL) {
        OPLOG_MAJOR("Failed to open pss.cfg.\n\n");
        return CMSV_ERR_FILE_READ;
    }
    char value[PSSCFG_BUF_LEN] = {0};
    /* The file is closed before ret is checked, so a failed search does not leak it. */
    uint32_t ret = search_pss_config(file, PSSCFG_DELIM, PSSCFG_KEY, value, sizeof(value));
    (void)CmsvFileClose(file);
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("Failed to search pss configuration.\n\n");
        return ret;
    }
    if (strcpy_s(content, len, value) != 0) {
        OPLOG_MAJOR("Failed to invoke strcpy_s to copy the variable pss_conf.\n\n");
        return CMSV_ERR_FILE_READ;
    }
    OPLOG_SUGGESTION("The pss.cfg does exist. (content=\"%s\")\n\n", content);
    return CMSV_OK;
}

uint32_t get_psscfg(uint32_t *sign_type) {
    if (sign_type == NULL) {
        OPLOG_MAJOR("The variable sign is NULL.\n\n");
        return CMSV_ERR_PARAM;
    }
    char content[PSSCFG_BUF_LEN] = {0};
    uint32_t ret = get_psscfg_by_local_file(content, sizeof(content));
    if (ret != CMSV_OK) {
        OPLOG_MAJOR("Failed to invoke get_psscfg_by_local_file.\n\n");
        return ret;
    }
    if (strcmp(content, "on") == 0) {
        *sign_type = SIGN_TYPE_PKCS1;
    } else if (strcmp(content, "off") == 0) {
        *sign_type = SIGN_TYPE_PSS;
    } else {
        OPLOG_MAJOR("The configuration in pss.cfg is invalid.\n\n");
        return CMSV_ERR_PARAM;
    }
    return CMSV_OK;
}
