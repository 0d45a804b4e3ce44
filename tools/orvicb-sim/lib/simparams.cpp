// Full simulated device: the parameter catalogue as one table, the fixed answers, and pushed messages.
#include "simparams.h"

#include <cstdio>
#include <cstring>

namespace orvicbsim {

namespace {

// Action value carried by every fixed answer, push and device event built in this file; catalogue
// rows carry their own reply action instead.
constexpr int32_t SIM_REPORT = 4;

// How a stored setting becomes the reply payload.
enum class ESimShape {
    eRaw,        // the stored bytes, zero-filled or cut to the reply length
    eAddressText // 4 stored address bytes as a dotted text in a zero-filled field of the reply length
};

// One catalogue entry ties a set to the get that reads it back: the set stores its payload under
// the set's group and item, and the get looks the bytes up there and answers under the get's own
// group and item.
struct SimParamRow {
    int32_t nSetGroup, nSetItem, nSetAction;
    int32_t nGetGroup, nGetItem;
    int32_t nReplyAction; // the reply carries the get's group and item
    // Exact reply payload size; Shaped pads or cuts the stored bytes to it, so row 4-16 answers
    // its get 4-18 with 8 bytes whatever length the set carried.
    int32_t nReplyLength;
    ESimShape eShape;
};

// Every set whose value a get reads back.
constexpr SimParamRow s_arrRows[] = {
    {4, 15, 1, 4, 15, 4, 4, ESimShape::eRaw},
    {4, 16, 1, 4, 18, 4, 8, ESimShape::eRaw},
    {3, 15, 1, 3, 15, 4, 4, ESimShape::eRaw},
    {6, 17, 1, 6, 17, 4, 4, ESimShape::eRaw},
    {4, 13, 1, 4, 13, 4, 4, ESimShape::eRaw},
    {1, 11, 3, 1, 11, 4, 4, ESimShape::eRaw},
    {6, 36, 1, 6, 37, 4, 4, ESimShape::eRaw},
    {2, 2, 1, 2, 2, 4, 8, ESimShape::eRaw},
    {7, 19, 1, 7, 18, 2, 4, ESimShape::eRaw},
    {4, 17, 1, 4, 17, 4, 4, ESimShape::eRaw},
    {7, 21, 1, 7, 20, 2, 4, ESimShape::eRaw},
    {7, 23, 1, 7, 22, 2, 4, ESimShape::eRaw},
    {7, 32, 1, 7, 32, 4, 64, ESimShape::eRaw},
    {7, 1, 3, 7, 1, 4, 16, ESimShape::eAddressText},
    {7, 10, 3, 7, 10, 4, 4, ESimShape::eRaw},
    {7, 3, 1, 7, 3, 4, 1, ESimShape::eRaw},
    {6, 22, 1, 6, 22, 4, 4, ESimShape::eRaw},
    {6, 23, 1, 6, 23, 4, 4, ESimShape::eRaw},
    {3, 14, 1, 3, 14, 4, 4, ESimShape::eRaw},
    {6, 32, 1, 6, 32, 4, 128, ESimShape::eRaw},
    {2, 5, 1, 2, 5, 4, 4, ESimShape::eRaw},
    {6, 24, 1, 6, 24, 4, 12, ESimShape::eRaw},
    {7, 33, 1, 7, 33, 4, 24, ESimShape::eRaw},
    {6, 11, 1, 6, 11, 4, 4, ESimShape::eRaw},
    {6, 34, 1, 6, 34, 4, 4, ESimShape::eRaw},
    {6, 35, 1, 6, 35, 4, 4, ESimShape::eRaw},
    {6, 1, 1, 6, 1, 4, 8, ESimShape::eRaw},
};

// Settings that no get reads back are still kept, so a test can look at them.
constexpr int32_t s_arrStoreOnly[][3] = {
    {1, 128, 1}, {6, 16, 1}, {6, 19, 1}, {6, 18, 1}, {8, 8, 1}, {8, 18, 1}, {6, 21, 1}, {8, 22, 1}, {6, 33, 3},
    {6, 1, 3},   {3, 3, 1},  {3, 4, 1},  {3, 5, 1},  {7, 2, 3}, {7, 5, 3},  {2, 3, 1},  {6, 25, 1},
};

// Builds an outgoing package with no unique id set here; whether it becomes an answer or a push
// depends on where the caller puts it.
SimPackage Reply(int32_t nGroup, int32_t nItem, int32_t nAction, std::vector<uint8_t> byPayload)
{
    SimPackage sPackage;
    sPackage.nCmd = nGroup;
    sPackage.nItem = nItem;
    sPackage.nAction = nAction;
    sPackage.byPayload = std::move(byPayload);
    return sPackage;
}

// The result always has nReplyLength bytes. eRaw copies min(stored, length) bytes and leaves the
// rest zero: a 2-byte setting read through a 4-byte reply gets two trailing zeros, a 10-byte one
// is cut to 4, and nothing stored gives all zeros.
std::vector<uint8_t> Shaped(const SimParamRow& sRow, const std::vector<uint8_t>& byStored)
{
    std::vector<uint8_t> byOut(static_cast<size_t>(sRow.nReplyLength), 0);
    if (sRow.eShape == ESimShape::eAddressText) {
        uint8_t byIP[4] = {};
        // Fewer than 4 stored bytes leave the remaining octets 0; bytes past the fourth are
        // ignored.
        if (!byStored.empty()) {
            std::memcpy(byIP, byStored.data(), byStored.size() < 4 ? byStored.size() : 4);
        }
        // The longest text, four three-digit octets with dots, is 15 characters, so 32 bytes are
        // enough.
        char szText[32];
        std::snprintf(szText, sizeof(szText), "%d.%d.%d.%d", byIP[0], byIP[1], byIP[2], byIP[3]);
        // The terminating zero is not copied; the zero-filled tail of byOut ends the text, e.g.
        // the 16-byte reply of row 7-1 keeps at least one zero after a 15-character address.
        std::memcpy(byOut.data(), szText, std::strlen(szText));
        return byOut;
    }
    const size_t nCopy = byStored.size() < byOut.size() ? byStored.size() : byOut.size();
    if (nCopy > 0) {
        std::memcpy(byOut.data(), byStored.data(), nCopy);
    }
    return byOut;
}

std::vector<uint8_t> Bytes(const uint8_t* p, size_t n)
{
    return std::vector<uint8_t>(p, p + n);
}

// Reverses the byte order of a 4-byte address: {4,3,2,1} becomes {1,2,3,4}.
void Reverse4(const uint8_t* pIn, uint8_t* pOut)
{
    for (int i = 0; i < 4; ++i) {
        pOut[i] = pIn[3 - i];
    }
}

} // namespace

// Returns a copy taken under the lock, so handlers on the connection thread never see a config
// half-replaced by a concurrent Set.
SimParamConfig SimParamModel::Get() const
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    return m_sConfig;
}

void SimParamModel::Set(const SimParamConfig& sConfig)
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    m_sConfig = sConfig;
}

// Each text becomes a zero-filled 100-byte record with at most 99 characters copied, so every
// record keeps a terminating zero; three texts give 300 bytes, an empty list an empty payload, and
// the count is not limited here.
std::vector<uint8_t> SimVersionPayload(const std::vector<std::string>& vetVersions)
{
    std::vector<uint8_t> byOut;
    for (const std::string& szText : vetVersions) {
        std::vector<uint8_t> byRecord(100, 0);
        std::memcpy(byRecord.data(), szText.data(), szText.size() < 99 ? szText.size() : 99);
        byOut.insert(byOut.end(), byRecord.begin(), byRecord.end());
    }
    return byOut;
}

std::shared_ptr<SimParamModel> SimInstallParams(SimDevice& oDevice, const SimParamConfig& sConfig)
{
    // The model is shared: the returned pointer lets the test change answers while handlers keep
    // their own copy of the pointer.
    auto pModel = std::make_shared<SimParamModel>();
    pModel->Set(sConfig);

    // Keys the stored payload by the command's group and item only, not its action, and adds
    // nothing to the reply.
    const auto fnStore = [](SimDevice& oDev, const SimPackage& sCommand, SimReply&) {
        oDev.SetParam(sCommand.nCmd, sCommand.nItem, sCommand.byPayload);
    };
    for (const SimParamRow& sRow : s_arrRows) {
        oDevice.RegisterHandler(sRow.nSetGroup, sRow.nSetItem, sRow.nSetAction, fnStore);
        // Every get is registered with action 2; the row is captured by value so the handler does
        // not depend on the loop variable.
        oDevice.RegisterHandler(sRow.nGetGroup, sRow.nGetItem, 2,
                                [sRow](SimDevice& oDev, const SimPackage&, SimReply& sReply) {
                                    std::vector<uint8_t> byStored;
                                    // The result of GetParam is not checked; Shaped zero-fills
                                    // whatever byStored lacks.
                                    oDev.GetParam(sRow.nSetGroup, sRow.nSetItem, &byStored);
                                    sReply.vetPackages.push_back(Reply(sRow.nGetGroup, sRow.nGetItem,
                                                                       sRow.nReplyAction, Shaped(sRow, byStored)));
                                });
    }
    // These sets have no matching get, yet their payloads are kept for the test and for the fixed
    // queries below that read them.
    for (const auto& arrKey : s_arrStoreOnly) {
        oDevice.RegisterHandler(arrKey[0], arrKey[1], arrKey[2], fnStore);
    }

    // Initialisation and fixed queries.
    oDevice.RegisterHandler(1, 1, 1, [](SimDevice& oDev, const SimPackage& sCommand, SimReply& sReply) {
        // Initialisation keeps its payload under 1-1 and answers with an empty report.
        oDev.SetParam(1, 1, sCommand.byPayload);
        sReply.vetPackages.push_back(Reply(1, 1, SIM_REPORT, {}));
    });
    // The model is read at call time, so a test's Set changes the very next answer.
    oDevice.RegisterHandler(1, 12, 2, [pModel](SimDevice&, const SimPackage&, SimReply& sReply) {
        std::vector<uint8_t> byPayload;
        SimPutI32(byPayload, pModel->Get().nSystemStatus);
        sReply.vetPackages.push_back(Reply(1, 12, SIM_REPORT, byPayload));
    });
    oDevice.RegisterHandler(2, 7, 3, [pModel](SimDevice& oDev, const SimPackage&, SimReply& sReply) {
        std::vector<uint8_t> byRegions;
        // A regions setting stored under 2-3 is used only when it is exactly 32 bytes; otherwise
        // the configured left and right regions answer.
        if (!oDev.GetParam(2, 3, &byRegions) || byRegions.size() != 32) {
            const SimParamConfig sConf = pModel->Get();
            byRegions = Bytes(sConf.byRegions.data(), sConf.byRegions.size());
        }
        sReply.vetPackages.push_back(Reply(2, 7, SIM_REPORT, byRegions));
    });
    oDevice.RegisterHandler(8, 3, 2, [pModel](SimDevice&, const SimPackage&, SimReply& sReply) {
        const SimParamConfig sConf = pModel->Get();
        sReply.vetPackages.push_back(Reply(8, 3, SIM_REPORT, Bytes(sConf.byQMatrix.data(), sConf.byQMatrix.size())));
    });
    oDevice.RegisterHandler(7, 11, 2, [pModel](SimDevice&, const SimPackage&, SimReply& sReply) {
        const SimParamConfig sConf = pModel->Get();
        // A configured raw payload is sent as is; otherwise the version texts are turned into
        // records.
        sReply.vetPackages.push_back(
            Reply(7, 11, SIM_REPORT, sConf.byVersionPayload ? *sConf.byVersionPayload : SimVersionPayload(sConf.vetVersions)));
    });
    oDevice.RegisterHandler(3, 16, 2, [pModel](SimDevice&, const SimPackage&, SimReply& sReply) {
        std::vector<uint8_t> byPayload;
        SimPutI32(byPayload, pModel->Get().nRightOffsetX);
        sReply.vetPackages.push_back(Reply(3, 16, SIM_REPORT, byPayload));
    });

    // Wireless list: the configured text, else one line made of the last setting ("ssid\tpw\tmac\tcipher\t").
    oDevice.RegisterHandler(7, 5, 2, [pModel](SimDevice& oDev, const SimPackage&, SimReply& sReply) {
        const SimParamConfig sConf = pModel->Get();
        std::string szList;
        // A configured list wins over any stored wireless setting.
        if (sConf.szWifiList) {
            szList = *sConf.szWifiList;
        } else {
            std::vector<uint8_t> byStored;
            // Reads what the store-only set 7-5 kept; with nothing stored the list stays empty and
            // falls through to the newline below.
            oDev.GetParam(7, 5, &byStored);
            szList.assign(byStored.begin(), byStored.end());
        }
        if (szList.empty()) {
            szList = "\n"; // the device never sends an empty list
        }
        sReply.vetPackages.push_back(Reply(7, 5, SIM_REPORT, std::vector<uint8_t>(szList.begin(), szList.end())));
    });

    // Network record: head address, box address, head hardware address; addresses arrive reversed.
    oDevice.RegisterHandler(1, 124, 2, [pModel](SimDevice& oDev, const SimPackage&, SimReply& sReply) {
        const SimParamConfig sConf = pModel->Get();
        uint8_t byHead[4], byBox[4], byMAC[6];
        std::memcpy(byHead, sConf.byHeadIP.data(), 4);
        std::memcpy(byBox, sConf.byBoxIP.data(), 4);
        std::memcpy(byMAC, sConf.byHeadMAC.data(), 6);
        std::vector<uint8_t> byStored;
        // A stored head address (set 3-3) is used only when exactly 4 bytes, reversed on the way,
        // so stored {4,3,2,1} is sent as {1,2,3,4}; otherwise the configured address stays.
        if (oDev.GetParam(3, 3, &byStored) && byStored.size() == 4) {
            Reverse4(byStored.data(), byHead);
        }
        if (oDev.GetParam(3, 5, &byStored) && byStored.size() == 4) {
            Reverse4(byStored.data(), byBox);
        }
        // The hardware address (set 3-4) is copied unreversed and only when exactly 6 bytes.
        if (oDev.GetParam(3, 4, &byStored) && byStored.size() == 6) {
            std::memcpy(byMAC, byStored.data(), 6);
        }
        // 30-byte layout: head address at 0, box address at 4, hardware address at 8 to 13, box
        // address again at 20, every other byte zero.
        std::vector<uint8_t> byPayload(30, 0);
        std::memcpy(byPayload.data(), byHead, 4);
        std::memcpy(byPayload.data() + 4, byBox, 4);
        std::memcpy(byPayload.data() + 8, byMAC, 6);
        std::memcpy(byPayload.data() + 20, byBox, 4);
        sReply.vetPackages.push_back(Reply(1, 124, SIM_REPORT, byPayload));
    });

    // The reset command answers after a short while, as a device that restarts.
    oDevice.RegisterHandler(3, 10, 1, fnStore);
    return pModel;
}

// Payload is three 32-bit values, 12 bytes, sent as 1-16 with the report action; the result is
// whatever Push reports.
bool SimPushStatus(SimDevice& oDevice, int32_t nType, int32_t nSubType, int32_t nValue)
{
    std::vector<uint8_t> byPayload;
    SimPutI32(byPayload, nType);
    SimPutI32(byPayload, nSubType);
    SimPutI32(byPayload, nValue);
    return oDevice.Push(Reply(1, 16, SIM_REPORT, byPayload));
}

bool SimPushRebar(SimDevice& oDevice, const std::vector<uint8_t>& byPayload)
{
    return oDevice.Push(Reply(5, 7, SIM_REPORT, byPayload));
}

// Only builds the 5-nEvent package; sending it is left to the caller.
SimPackage SimDeviceEvent(int32_t nEvent, const std::vector<uint8_t>& byPayload)
{
    return Reply(5, nEvent, SIM_REPORT, byPayload);
}

// Fields are copied from memory as they are held, record by record in the order listed.
std::vector<uint8_t> SimRebarPayload(int32_t nProtocolVersion, bool bOldLayout, int32_t nLeading,
                                     const std::vector<SimRebarRecord>& vetRecords, const SimRebarPoint& sPoint,
                                     const std::array<uint8_t, 56>& byExtra, const std::vector<uint8_t>& byImage)
{
    std::vector<uint8_t> byOut;
    auto put = [&byOut](const void* p, size_t n) {
        const auto* pb = static_cast<const uint8_t*>(p);
        byOut.insert(byOut.end(), pb, pb + n);
    };
    // The cast makes a negative version count as 4 or above too, so it also gets the layout word.
    if (static_cast<uint32_t>(nProtocolVersion) >= 4) {
        SimPutU32(byOut, bOldLayout ? 0u : 0xFE000001u);
    }
    SimPutU32(byOut, static_cast<uint32_t>(vetRecords.size()));
    SimPutI32(byOut, nLeading);
    // A new-layout record is 4+4+4+8+4+4+4+24 = 56 bytes; the old layout drops fV3 and the zero
    // word, giving 48.
    for (const SimRebarRecord& s : vetRecords) {
        put(&s.nV1, 4);
        put(&s.nV2, 4);
        if (!bOldLayout) {
            put(&s.fV3, 4);
        }
        put(&s.dV4, 8);
        put(&s.nV5, 4);
        put(&s.nV6, 4);
        if (!bOldLayout) {
            // Four zero bytes follow nV6 in the new layout.
            SimPutI32(byOut, 0);
        }
        put(s.dV7, 24);
    }
    // 104-byte point record: id at 0, left pixel at 8 and 16, right pixel at 32 and 40, the three
    // 3D values at 56 to 79, every gap zero.
    std::vector<uint8_t> byPoint(104, 0);
    std::memcpy(byPoint.data(), &sPoint.nID, 4);
    std::memcpy(byPoint.data() + 8, &sPoint.dLeftX, 8);
    std::memcpy(byPoint.data() + 16, &sPoint.dLeftY, 8);
    std::memcpy(byPoint.data() + 32, &sPoint.dRightX, 8);
    std::memcpy(byPoint.data() + 40, &sPoint.dRightY, 8);
    std::memcpy(byPoint.data() + 56, sPoint.d3D, 24);
    put(byPoint.data(), byPoint.size());
    put(byExtra.data(), byExtra.size());
    // The image is appended raw, with no length word in front.
    put(byImage.data(), byImage.size());
    return byOut;
}

} // namespace orvicbsim
