// Helper processes of the intake benchmark: a simulator or a raw stream writer in a child process, so the
// host side's heap allocations and CPU are measured alone, and a raw loopback reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace intakebench {

// Runs fnChild in a child process that ends when fnChild returns or when StopChild is called. -1 on failure.
// Call before the benchmark starts any thread.
int StartChild(const std::function<void()>& fnChild);
void StopChild(int nChild);

// In the child: serves szAddress:nPort and writes nMessageBytes-sized messages to each connected reader until
// it leaves; returns when nRunMs pass.
void RunRawWriter(const char* szAddress, uint16_t nPort, size_t nMessageBytes, uint32_t nRunMs);

// A reader of the raw stream: connects with the receive buffer the SDK's TCP client uses.
class CRawReader {
public:
    CRawReader() = default;
    ~CRawReader();
    CRawReader(const CRawReader&) = delete;
    CRawReader& operator=(const CRawReader&) = delete;

    bool Connect(const char* szAddress, uint16_t nPort, uint32_t nTimeoutMs);
    bool WriteAll(const std::vector<uint8_t>& vetBytes);
    // Reads exactly nBytes into pBuffer; false when the stream ended.
    bool ReadExactly(uint8_t* pBuffer, size_t nBytes);

private:
    int m_nFd = -1;
};

} // namespace intakebench
