// Reader of the laser-line replay text file.
#include "keplaserreplay.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr int kLineBufferSize = 512;

// Reads one line without its end into szLine. False at the end of the file or for a line that does not fit.
bool ReadLine(FILE* pFile, char (&szLine)[kLineBufferSize])
{
    int nLength = 0;
    int c = 0;
    while ((c = std::fgetc(pFile)) != EOF) {
        if (c == '\n') {
            break;
        }
        if (nLength == kLineBufferSize - 1) {
            return false;
        }
        szLine[nLength++] = static_cast<char>(c);
    }
    if (c == EOF && nLength == 0) {
        return false;
    }
    if (nLength > 0 && szLine[nLength - 1] == '\r') {
        --nLength;
    }
    szLine[nLength] = '\0';
    return true;
}
} // namespace

bool KepReplayLaserFile(const char* szFileName, const std::function<void(uint32_t)>& fnSample)
{
    if (szFileName == nullptr) {
        return false;
    }
    FILE* pFile = std::fopen(szFileName, "r");
    if (pFile == nullptr) {
        return false;
    }
    // Fields that do not scan keep the values of the line before, as the file format expects.
    unsigned nRawTimeStamp = 0;
    int nPointCount = 0;
    int nLineNo = 0;
    char szLine[kLineBufferSize];
    while (ReadLine(pFile, szLine)) {
        if (szLine[0] == '{' || std::strstr(szLine, "Line_") == nullptr) {
            continue;
        }
        std::sscanf(szLine, "Line_%u_%d__LineNO:%d", &nRawTimeStamp, &nPointCount, &nLineNo);
        if (fnSample) {
            fnSample(nRawTimeStamp);
        }
    }
    std::fclose(pFile);
    return true;
}
