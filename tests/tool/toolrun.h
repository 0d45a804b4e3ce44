// Running the orvicb and orvicb-sim programs from tests: bounded runs with captured output, and simulator processes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tooltest {

struct SRunResult {
    int nExit = -1;         // exit status; 128 + signal when killed
    bool bTimedOut = false;
    std::string szOut;
    std::string szErr;
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

// Runs the program with the arguments and extra environment; kills it after nTimeoutMs.
SRunResult RunProgram(const std::string& szProgram, const std::vector<std::string>& vetArgs, const EnvList& vetEnv,
                      int nTimeoutMs);

// A simulator program serving one or more devices; stopped (and waited for) on destruction.
class CSimProcess {
public:
    CSimProcess(const std::vector<std::string>& vetArgs, int nDevices);
    ~CSimProcess();
    CSimProcess(const CSimProcess&) = delete;
    CSimProcess& operator=(const CSimProcess&) = delete;

    // True once every device said it is serving.
    bool IsReady() const { return m_bReady; }
    const std::string& Output() const { return m_szOutput; }

private:
    int m_nPid = -1;
    int m_nOutFd = -1;
    bool m_bReady = false;
    std::string m_szOutput;
};

std::string OrvicbPath();
std::string SimPath();

} // namespace tooltest
