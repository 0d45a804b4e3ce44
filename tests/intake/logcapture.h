// Collects the library's log lines during a test.
#pragma once

#include "KepKernel.h"

#include <mutex>
#include <string>
#include <vector>

// The destructor clears the sink outright instead of restoring an earlier one, so an inner capture
// that ends also ends an outer one's collecting.
class CLogCapture {
public:
    CLogCapture()
    {
        m_nOldLevel = KepLogUtils::GetLogLevel();
        KepLogUtils::SetLogLevel(2);
        KepLogUtils::SetLogSink(&CLogCapture::Sink, this);
    }
    ~CLogCapture()
    {
        KepLogUtils::SetLogSink(nullptr, nullptr);
        KepLogUtils::SetLogLevel(m_nOldLevel);
    }
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    // Counts lines containing sNeedle, each line at most once; an empty needle matches every line.
    int Count(const std::string& sNeedle) const
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        int n = 0;
        for (const auto& s : m_vetLines) {
            if (s.find(sNeedle) != std::string::npos) {
                ++n;
            }
        }
        return n;
    }

private:
    // The mutex, mutable so the const Count can lock it, guards lines that may arrive while Count
    // reads them.
    static void Sink(int32_t, const char* szLine, void* pUser)
    {
        auto* pThis = static_cast<CLogCapture*>(pUser);
        std::lock_guard<std::mutex> lock(pThis->m_oLock);
        pThis->m_vetLines.emplace_back(szLine);
    }

    mutable std::mutex m_oLock;
    std::vector<std::string> m_vetLines;
    int32_t m_nOldLevel = 2;
};
