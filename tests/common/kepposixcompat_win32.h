// The few POSIX calls the tests make (environment edits, temporary folders), for the Windows build of the tests.
#pragma once

#if defined(_WIN32)
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <direct.h>
#include <io.h>

inline int setenv(const char* szName, const char* szValue, int bOverwrite)
{
    if (bOverwrite == 0 && std::getenv(szName) != nullptr) {
        return 0;
    }
    return _putenv_s(szName, szValue) == 0 ? 0 : -1;
}

// An empty value removes the variable on Windows.
inline int unsetenv(const char* szName)
{
    return _putenv_s(szName, "") == 0 ? 0 : -1;
}

inline char* mkdtemp(char* szTemplate)
{
    for (int nTry = 0; nTry < 16; ++nTry) {
        char szCopy[260];
        const size_t nLength = std::strlen(szTemplate);
        if (nLength >= sizeof szCopy) {
            return nullptr;
        }
        std::memcpy(szCopy, szTemplate, nLength + 1);
        if (_mktemp_s(szCopy, nLength + 1) != 0) {
            return nullptr;
        }
        if (_mkdir(szCopy) == 0) {
            std::memcpy(szTemplate, szCopy, nLength + 1);
            return szTemplate;
        }
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}
#endif
