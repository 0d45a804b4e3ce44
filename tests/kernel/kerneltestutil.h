// Small helpers for the kernel tests: environment edits and a capturing log sink.
#pragma once

#include "KepKernel.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

// Sets or removes an environment variable. On POSIX a null value removes it and setenv is told to
// overwrite. On Windows null becomes an empty string, which _putenv_s treats as removal.
inline void KepTestSetEnv(const char* szName, const char* szValue)
{
#if defined(_WIN32)
    _putenv_s(szName, szValue != nullptr ? szValue : "");
#else
    if (szValue != nullptr) {
        setenv(szName, szValue, 1);
    } else {
        unsetenv(szName);
    }
#endif
}

// Milliseconds on the monotonic steady clock. Its epoch is unspecified, so only the difference
// between two readings means anything.
inline int64_t KepTestNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Installs itself as the log sink for its lifetime and keeps every line.
class CKepTestLogCapture {
public:
    struct SLine {
        int32_t nLevel;
        std::string szText;
    };

    // Registers the static Sink with this object as its user pointer. The destructor clears the
    // sink rather than restoring an earlier one, so two captures should not overlap.
    CKepTestLogCapture() { KepLogUtils::SetLogSink(&CKepTestLogCapture::Sink, this); }
    ~CKepTestLogCapture() { KepLogUtils::SetLogSink(nullptr, nullptr); }
    CKepTestLogCapture(const CKepTestLogCapture&) = delete;
    CKepTestLogCapture& operator=(const CKepTestLogCapture&) = delete;

    // Returns a copy taken under the lock, so callers can iterate while the sink keeps appending
    // from other threads.
    std::vector<SLine> Lines() const
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return m_vetLines;
    }

    bool Contains(int32_t nLevel, const std::string& szPart) const
    {
        for (const SLine& sLine : Lines()) {
            if (sLine.nLevel == nLevel && sLine.szText.find(szPart) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    // Runs on whichever thread logs. pUser is the object registered in the constructor.
    static void Sink(int32_t nLevel, const char* szLine, void* pUser)
    {
        auto* pSelf = static_cast<CKepTestLogCapture*>(pUser);
        std::lock_guard<std::mutex> oGuard(pSelf->m_oLock);
        pSelf->m_vetLines.push_back({nLevel, szLine});
    }

    // Mutable so that the const Lines can lock it.
    mutable std::mutex m_oLock;
    std::vector<SLine> m_vetLines;
};
