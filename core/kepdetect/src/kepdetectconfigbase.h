// Common part of the detection configuration objects: the attached device, the reserved slots and the command
// path.
#pragma once

#include "KepOrviCBDeviceIntf.h"
#include "KepOrviCBObjectResults.h"

#include <cstdint>
#include <initializer_list>

template <class I>
class CKepDetectConfigBase : public I {
public:
    ~CKepDetectConfigBase() override { Detach(); }

    bool Init() { return true; }

    int32_t ReservedOp1(void* /*p*/) override { return 0; }
    int32_t ReservedOp2(bool /*b*/) override { return -80000; }
    bool ReservedOp3() override { return false; }
    int32_t ReservedOp4(void* /*p*/) override { return -1; }
    void ReservedOp5(void* /*p*/) override {}
    void ReservedOp6() override {}
    int32_t ReservedOp7(void* /*p*/) override { return -59994; }

    // -1 when a device is attached already or pDevice is no detection device; else keeps one reference, 0.
    virtual int32_t Attach(IKepDevice* pDevice)
    {
        if (m_pIDevice != nullptr) {
            return -1;
        }
        auto* pIDetectDevice = dynamic_cast<IKepOrviCBDetectDevice*>(pDevice);
        if (pIDetectDevice == nullptr) {
            return -1;
        }
        pIDetectDevice->AddRef();
        m_pIDevice = pIDetectDevice;
        return 0;
    }
    virtual void Detach() { SafeRelease(m_pIDevice); }

protected:
    int32_t Send(EKepOrviCBDeviceCmd eCmd, const void* pData = nullptr, int32_t nLength = 0, bool bWait = true)
    {
        if (nLength < 0) {
            return -1; // a payload that could not be assembled is not sent
        }
        return m_pIDevice->ExecuteCommand(eCmd, nLength > 0 ? pData : nullptr, nLength, bWait, -1);
    }

    IKepOrviCBDetectDevice* m_pIDevice = nullptr;
};

// Assembles little-endian int32 payloads in a memory file.
class CKepCommandPayload {
public:
    explicit CKepCommandPayload(int32_t nCapacity) : m_oFile(nCapacity) { m_oFile.Open(CKepMemFile::eOpenWrite); }

    CKepCommandPayload& Reset()
    {
        m_oFile.Clear();
        m_bFailed = false;
        return *this;
    }
    CKepCommandPayload& Ints(std::initializer_list<int32_t> lstValues)
    {
        for (int32_t n : lstValues) {
            Bytes(&n, sizeof(n));
        }
        return *this;
    }
    CKepCommandPayload& Bytes(const void* pData, int32_t nLength)
    {
        if (nLength > 0 && m_oFile.Write(pData, nLength) != nLength) {
            m_bFailed = true;
        }
        return *this;
    }
    const uint8_t* Data() { return m_oFile.GetBuffer(0); }
    // -1 once a write failed (out of memory), which Send refuses: a count never goes out with fewer records
    // behind it.
    int32_t Size() const { return m_bFailed ? -1 : m_oFile.GetFileSize(); }

private:
    CKepMemFile m_oFile;
    bool m_bFailed = false;
};
