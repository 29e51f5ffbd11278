// setenv and unsetenv, which the number format tests call and Windows' C
// library spells _putenv_s. Forced into those tests' compilation only.
#pragma once

#include <stdlib.h>

inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
