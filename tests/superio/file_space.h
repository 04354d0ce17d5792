// A byte register file behind a register space, for the monitor classes'
// tests: reads of `failing` registers fail, unlisted registers read 0xFF
// and every write is logged.
#pragma once

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "sdk/core/codes.h"
#include "sdk/core/regspace.h"
#include "sdk/core/request.h"

namespace superiotest {

class FileSpace : public CRegisterSpace {
public:
    FileSpace() : CRegisterSpace(nullptr, REGSPACE_LPC, ACCESS_MUTEX_NONE, 0) {}
    int Process(CIORequest* r) override {
        const int reg = r->index & 0xFF;
        if ((r->code & REQUEST_OPERATION_MASK) == REQUEST_WRITE) {
            writes.emplace_back(reg, r->value & 0xFF);
            regs[reg] = static_cast<uint8_t>(r->value);
            return 1;
        }
        if (failing.count(reg)) return 0;
        auto it = regs.find(reg);
        r->value = it != regs.end() ? it->second : 0xFF;
        return 1;
    }
    std::map<int, uint8_t> regs;
    std::set<int> failing;
    std::vector<std::pair<int, int>> writes;
};

}  // namespace superiotest
