/*
 * Stand-in of the heartbeat library: records what it is asked and answers
 * 0 unless a test forces another result.
 */
#include "pulsecheck.h"

#include <stdio.h>

#include "stubkit/stubkit.h"

static int forced_or(const char *func, int fallback) {
    long value = 0;
    /* Only a forced value replaces the fallback; any other answer from stub_forced_result leaves
       it in place. */
    if (stub_forced_result(func, &value) == STUB_FORCED_VALUE) {
        return (int)value;
    }
    return fallback;
}

/* A name of the given length, escaped for the journal. */
static const char *token(char *out, size_t out_size, const char *text, uint32_t len) {
    char raw[256];
    if (text == NULL) {
        return "(null)";
    }
    /* The text need not be terminated: at most len bytes are read, capped at 255 to leave room for
       the NUL, and copying ends early at a NUL. With len 3, "abcdef" becomes "abc". */
    size_t n = len < sizeof(raw) - 1 ? len : sizeof(raw) - 1;
    size_t i = 0;
    for (; i < n && text[i] != '\0'; i++) {
        raw[i] = text[i];
    }
    raw[i] = '\0';
    return stub_escape(out, out_size, raw);
}

int RegisterSendHeartBeat(const char *name, uint32_t nameLen, const char *target, uint32_t targetLen,
                          const SendHeartBeatParam *param) {
    /* Both escaped names are arguments of the same journal call, so each needs its own buffer. */
    char n[512];
    char t[512];
    stub_journal("pulsecheck", "RegisterSendHeartBeat",
                 "name=%s name_len=%u target=%s target_len=%u param=%u,%u",
                 token(n, sizeof(n), name, nameLen), nameLen, token(t, sizeof(t), target, targetLen),
                 targetLen, param != NULL ? param->interval : 0u, param != NULL ? param->count : 0u);
    return forced_or("RegisterSendHeartBeat", 0);
}

int DisableAllCheckHeartBeat(void) {
    stub_journal("pulsecheck", "DisableAllCheckHeartBeat", "-");
    /* The journal entry is written before the result is looked up, so a call forced to fail is
       recorded too. */
    return forced_or("DisableAllCheckHeartBeat", 0);
}

int UnregisterSendHeartBeat(void) {
    stub_journal("pulsecheck", "UnregisterSendHeartBeat", "-");
    return forced_or("UnregisterSendHeartBeat", 0);
}
