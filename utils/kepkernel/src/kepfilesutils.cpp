// File helpers: writing whole files and naming files in the current directory.
#include "KepKernel.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace KepFilesUtils {

bool WriteFile(const char* szPath, const void* pData, int32_t nLength, bool bAppend)
{
    // A zero length with null data is accepted: the file is still opened, so "wb" leaves it
    // existing and empty.
    if (szPath == nullptr || nLength < 0 || (pData == nullptr && nLength > 0)) {
        return false;
    }
    std::FILE* pFile = std::fopen(szPath, bAppend ? "ab" : "wb");
    if (pFile == nullptr) {
        KepLogUtils::PrintLog(1, "File %s cannot be opened for writing", szPath);
        return false;
    }
    const size_t nWritten = nLength > 0 ? std::fwrite(pData, 1, static_cast<size_t>(nLength), pFile) : 0;
    // The result of fclose is checked because buffered bytes are written at close, and that write
    // can fail even after fwrite succeeded.
    const bool bClosed = std::fclose(pFile) == 0;
    if (nWritten != static_cast<size_t>(nLength) || !bClosed) {
        KepLogUtils::PrintLog(1, "File %s: write failed", szPath);
        return false;
    }
    return true;
}

bool MakeCurDirFileName(const char* szName, const char* szExt, char* szOut, int32_t nOutSize)
{
    if (szName == nullptr || szOut == nullptr || nOutSize <= 0) {
        return false;
    }
    // Cleared first, so each later failure, including a thrown exception, leaves an empty string.
    szOut[0] = '\0';
    try {
        std::error_code oError;
        const std::filesystem::path oDir = std::filesystem::current_path(oError);
        if (oError) {
            return false;
        }
        std::string szFile = szName;
        // A missing dot is added: ("log", "txt") and ("log", ".txt") both give <current
        // dir>/log.txt. A null or empty extension adds nothing.
        if (szExt != nullptr && szExt[0] != '\0') {
            if (szExt[0] != '.') {
                szFile += '.';
            }
            szFile += szExt;
        }
        const std::string szFull = (oDir / szFile).string();
        // The terminator needs one more byte, so a 20-character path needs an nOutSize of at least
        // 21.
        if (szFull.size() + 1 > static_cast<size_t>(nOutSize)) {
            return false;
        }
        std::memcpy(szOut, szFull.c_str(), szFull.size() + 1);
        return true;
    } catch (...) {
        szOut[0] = '\0';
        return false;
    }
}

} // namespace KepFilesUtils
