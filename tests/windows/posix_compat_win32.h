#pragma once
// The few POSIX calls that the portable suites use for scratch folders and environment
// variables, for the Windows build of those suites. Included into every Windows suite.

#ifdef __cplusplus
extern "C" {
#endif

int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
char* mkdtemp(char* pattern);

#ifdef __cplusplus
}
#endif
