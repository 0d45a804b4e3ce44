// Global settings read from the environment: the network-card filter and the debug profile.
#include "KepKernel.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

class CKepDebugProfile final : public IKepDebugProfile {
public:
    // Read through the IKepDebugProfile pointer while a Reload on another thread may store into
    // it, so the flag is atomic.
    bool IsSaveErrorImages() const override { return m_bSaveErrorImages.load(); }
    void SetSaveErrorImages(bool bSave) { m_bSaveErrorImages.store(bSave); }

private:
    std::atomic<bool> m_bSaveErrorImages{false};
};

// Never destroyed: threads still running at exit may ask for settings.
struct SKepSettingsState {
    std::mutex oLock;
    bool bLoaded = false;
    bool bNetCardsSet = false;
    std::vector<SKepNetCardFilter> vetNetCards;
    CKepDebugProfile oDebugProfile;
    SKepGlobalSetting sSetting{};
};

SKepSettingsState& SettingsState()
{
    // Built on the first call. The language makes that construction happen once even when several
    // threads call at the same time.
    static SKepSettingsState* s_pState = new SKepSettingsState;
    return *s_pState;
}

// Only spaces and tabs are trimmed, at both ends.
std::string_view Trim(std::string_view sv)
{
    while (!sv.empty() && (sv.front() == ' ' || sv.front() == '\t')) {
        sv.remove_prefix(1);
    }
    while (!sv.empty() && (sv.back() == ' ' || sv.back() == '\t')) {
        sv.remove_suffix(1);
    }
    return sv;
}

// Decimal digits only, at most nMaxDigits, value not above nMax.
bool ParseNumber(std::string_view sv, size_t nMaxDigits, uint32_t nMax, uint32_t* pValue)
{
    // Leading zeros count as digits: "007" gives 7 under a three-digit limit, but "0008" fails it.
    // The digit cap also keeps the arithmetic far below the uint32_t limit.
    if (sv.empty() || sv.size() > nMaxDigits) {
        return false;
    }
    uint32_t nValue = 0;
    for (char c : sv) {
        if (c < '0' || c > '9') {
            return false;
        }
        nValue = nValue * 10 + static_cast<uint32_t>(c - '0');
    }
    if (nValue > nMax) {
        return false;
    }
    *pValue = nValue;
    return true;
}

// "a.b.c.d/prefix"; a bare address stands for a single host (/32).
bool ParseNetCardItem(std::string_view svItem, SKepNetCardFilter* pFilter)
{
    std::string_view svAddress = svItem;
    uint32_t nPrefix = 32;
    const size_t nSlash = svItem.find('/');
    if (nSlash != std::string_view::npos) {
        svAddress = svItem.substr(0, nSlash);
        // "/8" and "/32" pass. An empty prefix, a three-digit prefix or a prefix above 32 rejects
        // the whole item.
        if (!ParseNumber(svItem.substr(nSlash + 1), 2, 32, &nPrefix)) {
            return false;
        }
    }
    uint32_t nAddress = 0;
    for (int nOctet = 0; nOctet < 4; ++nOctet) {
        const size_t nDot = svAddress.find('.');
        const bool bLast = nOctet == 3;
        // A dot must follow each of the first three octets and must not follow the fourth, so
        // "1.2.3" and "1.2.3.4.5" are both rejected.
        if (bLast != (nDot == std::string_view::npos)) {
            return false;
        }
        uint32_t nValue = 0;
        if (!ParseNumber(svAddress.substr(0, nDot), 3, 255, &nValue)) {
            return false;
        }
        nAddress = (nAddress << 8) | nValue;
        if (!bLast) {
            svAddress.remove_prefix(nDot + 1);
        }
    }
    pFilter->nAddress = nAddress;
    pFilter->nPrefix = static_cast<int32_t>(nPrefix);
    return true;
}

// Malformed items are collected and logged by the caller once the lock is gone, so a log sink may read settings.
void LoadLocked(SKepSettingsState& sState, std::vector<std::string>& vetMalformed)
{
    // Cleared first, so a forced reload replaces the filter list instead of adding to it.
    sState.vetNetCards.clear();
    const char* szNetCards = std::getenv("KEP_NETCARDS");
    // This flag separates an unset variable (the count is -1) from one that is set but yields no
    // filters (the count is 0).
    sState.bNetCardsSet = szNetCards != nullptr;
    if (szNetCards != nullptr) {
        std::string_view svRest(szNetCards);
        while (true) {
            const size_t nComma = svRest.find(',');
            const std::string_view svItem = Trim(svRest.substr(0, nComma));
            if (!svItem.empty()) {
                SKepNetCardFilter sFilter{};
                if (ParseNetCardItem(svItem, &sFilter)) {
                    sState.vetNetCards.push_back(sFilter);
                } else {
                    vetMalformed.emplace_back(svItem);
                }
            }
            if (nComma == std::string_view::npos) {
                break;
            }
            svRest.remove_prefix(nComma + 1);
        }
    }
    const char* szErrorImages = std::getenv("KEP_DEBUG_ERROR_IMAGES");
    // Only the exact value "1" turns saving on. "true" or " 1" leave it off.
    sState.oDebugProfile.SetSaveErrorImages(szErrorImages != nullptr && std::string_view(szErrorImages) == "1");
    sState.sSetting.pIDebugProfile = &sState.oDebugProfile;
    sState.bLoaded = true;
}

void LogMalformed(const std::vector<std::string>& vetMalformed)
{
    for (const std::string& szItem : vetMalformed) {
        KepLogUtils::PrintLog(1, "KEP_NETCARDS: ignoring malformed item \"%s\"", szItem.c_str());
    }
}

void Load(bool bForce)
{
    SKepSettingsState& sState = SettingsState();
    std::vector<std::string> vetMalformed;
    {
        std::lock_guard<std::mutex> oGuard(sState.oLock);
        // The environment is parsed once. bForce parses it again on every call.
        if (sState.bLoaded && !bForce) {
            return;
        }
        LoadLocked(sState, vetMalformed);
    }
    LogMalformed(vetMalformed);
}

SKepSettingsState& LoadedState(std::unique_lock<std::mutex>& oGuard)
{
    // Load takes and drops the lock itself, so the lock is taken again here and moved into the
    // caller's guard. The caller holds it until it returns.
    Load(false);
    SKepSettingsState& sState = SettingsState();
    oGuard = std::unique_lock<std::mutex>(sState.oLock);
    return sState;
}

} // namespace

namespace KepGlobalSetting {

const SKepGlobalSetting* GetSetting()
{
    try {
        std::unique_lock<std::mutex> oGuard;
        // The lock is released on return, but the pointer stays valid because the state is never
        // freed. A later Reload may rewrite what it points to.
        return &LoadedState(oGuard).sSetting;
    } catch (...) {
        return nullptr;
    }
}

int32_t GetNetCardFilterCount()
{
    try {
        std::unique_lock<std::mutex> oGuard;
        const SKepSettingsState& sState = LoadedState(oGuard);
        // Returns -1 when KEP_NETCARDS is unset or when anything throws.
        return sState.bNetCardsSet ? static_cast<int32_t>(sState.vetNetCards.size()) : -1;
    } catch (...) {
        return -1;
    }
}

bool GetNetCardFilter(int32_t nIndex, SKepNetCardFilter* pFilter)
{
    try {
        std::unique_lock<std::mutex> oGuard;
        const SKepSettingsState& sState = LoadedState(oGuard);
        // Valid indices run from 0 to the count minus one. A null output or an out-of-range index
        // gives false.
        if (pFilter == nullptr || nIndex < 0 || static_cast<size_t>(nIndex) >= sState.vetNetCards.size()) {
            return false;
        }
        *pFilter = sState.vetNetCards[static_cast<size_t>(nIndex)];
        return true;
    } catch (...) {
        return false;
    }
}

void Reload()
{
    try {
        // Any exception is swallowed, so callers need no handler.
        Load(true);
    } catch (...) {
    }
}

} // namespace KepGlobalSetting
