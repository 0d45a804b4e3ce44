// Laser-object result: collects profiles while they rise above the threshold and hands out the ended run.
#include "kepdetectlaserobjectresult.h"

void CKepDetectLaserObjectResult::ReleaseProfiles()
{
    // Releasing a profile may return it to its pool; the list is emptied first so nothing sees it half-cleared.
    std::vector<IKepDetectLaserResult*> vetProfiles;
    vetProfiles.swap(m_vetProfiles);
    m_vetProfileTable.clear();
    for (IKepDetectLaserResult*& pIProfile : vetProfiles) {
        SafeRelease(pIProfile);
    }
}

void CKepDetectLaserObjectResult::Reset()
{
    ReleaseProfiles();
    m_nTimeStamp = 0;
    m_bReservedFlag = false;
    m_bInObject = false;
}

int32_t CKepDetectLaserObjectResult::AddLaserResult(IKepDetectLaserResult* pILaserResult)
{
    try {
        if (pILaserResult == nullptr) {
            Reset();
            return 0;
        }
        int32_t nCount = 0;
        const SDax3DPosition* pPoints = pILaserResult->Get3DPositions(0, &nCount);
        if (pPoints == nullptr || nCount <= 0) {
            Reset();
            return 0;
        }
        if (!m_bInObject) {
            Reset(); // a new object starts with this profile
        }
        bool bAbove = false;
        for (int32_t i = 0; i < nCount && !bAbove; ++i) {
            bAbove = pPoints[i].dZ > m_dHeightThreshold;
        }
        m_bInObject = bAbove;
        if (m_vetProfiles.size() <= kMaxProfiles) {
            m_vetProfiles.push_back(pILaserResult);
            pILaserResult->AddRef();
        }
    } catch (...) {
        // Out of memory while appending: the profile is simply not kept.
    }
    return 0;
}

const SKepLaserObjectProfile* CKepDetectLaserObjectResult::GetObjectProfiles(int32_t* pnCount)
{
    if (pnCount != nullptr) {
        *pnCount = 0;
    }
    if (m_vetProfiles.empty() || m_bInObject || m_vetProfiles.size() <= 4) {
        return nullptr;
    }
    try {
        m_vetProfileTable.resize(m_vetProfiles.size());
    } catch (...) {
        return nullptr;
    }
    for (size_t i = 0; i < m_vetProfiles.size(); ++i) {
        SKepLaserObjectProfile& sProfile = m_vetProfileTable[i];
        sProfile.pPoints = m_vetProfiles[i]->Get3DPositions(0, &sProfile.nPointCount);
        sProfile.llTimeStamp = m_vetProfiles[i]->GetTimeStamp();
    }
    if (pnCount != nullptr) {
        *pnCount = static_cast<int32_t>(m_vetProfileTable.size());
    }
    return m_vetProfileTable.data();
}
