// The naming interpreter's logical-processor column: an exact count, any
// count, or a set of counts for rows that differ in that count alone.
#include <gtest/gtest.h>

#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_naming.h"

namespace {

constexpr int A = kNamingAny;

IntelNamingRow Row(int logical) {
    IntelNamingRow r{};
    r.model = A;
    r.logical = logical;
    r.cores = A;
    r.l3 = A;
    r.turbo = A;
    r.clock = A;
    r.name = "named";
    return r;
}

TEST(IntelNamingRows, LogicalCountsExactAnyAndSets) {
    struct Case {
        const char* what;
        int column;
        int logical;  // the record's count; -1 unknown
        bool applies;
    };
    const Case cases[] = {
        // what                            column            logical applies
        {"exact count",                    4,                4,      true},
        {"another count",                  4,                8,      false},
        {"any count",                      A,                6,      true},
        {"any, count unknown",             A,                -1,     true},
        {"set, first member",              Threads(4, 8),    4,      true},
        {"set, second member",             Threads(4, 8),    8,      true},
        {"set, a count between",           Threads(4, 8),    6,      false},
        {"set, a count below",             Threads(4, 8),    2,      false},
        {"set, count unknown",             Threads(4, 8),    -1,     false},
        {"set, no count",                  Threads(4, 8),    0,      false},
        // A count beyond the set's bits is no member, however its bits fall.
        {"set, count of 36",               Threads(4, 8),    36,     false},
        {"set, count of 30 (the mark bit)", Threads(4, 8),   30,     false},
        {"set of three, third member",     Threads(2, 4, 16), 16,    true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const IntelNamingRow rows[] = {Row(c.column)};
        IntelNamingFacts facts;
        facts.logical = c.logical;
        CCPUThread record;
        EXPECT_EQ(ApplyIntelNaming(rows, facts, &record) != nullptr, c.applies);
    }
}

}  // namespace
