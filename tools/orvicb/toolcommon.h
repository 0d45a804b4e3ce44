// Shared pieces of the orvicb tool: failures in words, a reference holder, the pools, address texts, a watchdog.
#pragma once

#include "KepOrviCBDevice.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvicb {

// A failure the tool reports in words and ends with a non-zero exit. Thrown inside the tool only; the SDK
// itself answers status codes.
class CToolError : public std::runtime_error {
public:
    explicit CToolError(const std::string& szText) : std::runtime_error(szText) {}
};

[[noreturn]] void Fail(const std::string& szText);

// "the TCP connection to the device failed (status -69999)"; a code the SDK does not define is the device's own.
std::string StatusWords(int32_t nStatus);

// Fails with "<szWhat>: <words>" unless nStatus is 0.
void CheckStatus(int32_t nStatus, const std::string& szWhat);

// Holds one reference of an SDK object and releases it on destruction.
template <class T>
class CRef {
public:
    CRef() = default;
    ~CRef() { SafeRelease(m_p); }
    CRef(const CRef&) = delete;
    CRef& operator=(const CRef&) = delete;

    T** Out()
    {
        SafeRelease(m_p);
        return &m_p;
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void Reset() { SafeRelease(m_p); }

private:
    T* m_p = nullptr;
};

// The two pools every device needs; one pair serves the whole process.
class CPools {
public:
    CPools();
    IKepSurfacePool* Surfaces() const { return m_pISurfaces.Get(); }
    IKepMemBlockPool* Blocks() const { return m_pIBlocks.Get(); }

private:
    CRef<IKepSurfacePool> m_pISurfaces;
    CRef<IKepMemBlockPool> m_pIBlocks;
};

// Dotted IPv4 text to its four numbers (text order); false for anything else.
bool ParseIPv4(const std::string& szText, uint8_t byOut[4]);
std::string IPv4Text(const uint8_t byIP[4]);
// "aa:bb:cc:dd:ee:ff" (also with '-') to six bytes; false for anything else.
bool ParseMAC(const std::string& szText, uint8_t byOut[6]);
std::string MACText(const uint8_t byMAC[6]);

// A fixed-width text field of a device record, safe when it lacks its terminator.
template <size_t N>
std::string FieldText(const char (&szField)[N])
{
    size_t n = 0;
    while (n < N && szField[n] != '\0') {
        ++n;
    }
    return std::string(szField, n);
}

// Bounds each blocking SDK call: a device that never answers must not hang the tool. When the armed time passes,
// the tool prints what it was waiting for and exits with status 1.
class CWatchdog {
public:
    static void SetLimitSeconds(double dSeconds); // 0 switches it off
    static double GetLimitSeconds();
    // Arms the watchdog for the lifetime of the guard.
    class CGuard {
    public:
        explicit CGuard(const std::string& szWhat);
        explicit CGuard(const std::string& szWhat, double dSeconds);
        ~CGuard();
        CGuard(const CGuard&) = delete;
        CGuard& operator=(const CGuard&) = delete;
    };
};

// True when the stream goes to a terminal (progress lines are shown only there).
bool IsTerminal(bool bStdErr);

} // namespace orvicb
