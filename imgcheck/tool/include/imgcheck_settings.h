/* Build-time locations of imgcheck's files. Tests that run the tool's code
 * in-process point them at a private folder with ImgcheckSettingsOverride. */
#ifndef IMGCHECK_SETTINGS_H
#define IMGCHECK_SETTINGS_H

#ifdef __cplusplus
extern "C" {
#endif

const char *ImgcheckPssCfgPath(void);
const char *ImgcheckLogDir(void);
/* <log dir>/upgrade_crl.log and <log dir>/upgrade_crl.lock */
const char *ImgcheckLogPath(void);
const char *ImgcheckLockPath(void);

/* Replaces both locations (a null argument keeps its value); returns 0, or -1
 * when a path does not fit. The program never calls it. */
int ImgcheckSettingsOverride(const char *pssCfgPath, const char *logDir);

#ifdef __cplusplus
}
#endif

#endif
