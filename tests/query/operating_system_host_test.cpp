// On this machine the report's operating-system answers are the host's
// own names, as /etc/os-release and the kernel give them.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/machine.h"
#include "sdk/core/root.h"
#include "sdk/software/software_interface.h"
#include "tests/query/query_parser.h"

namespace {

TEST(QueryOperatingSystem, TheHostsNameAndKernelRelease) {
    machine::SetCurrent(machine::MakeHost());
    ZARVOSDK::DeleteInstance();
    const machine::Environment& env = machine::Current().env;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    ASSERT_TRUE(root->CreateSoftwareInterface());
    QueryParser q;
    q.m_software = root->GetSoftwareInterface();
    char out[512] = {};
    ASSERT_EQ(q.GetOperatingSystemVersion(out), 1);
    EXPECT_EQ(std::string(out), env.osName + " ");
    ASSERT_EQ(q.GetOperatingSystemSubVersion(out), 1);
    EXPECT_EQ(std::string(out), env.osVersion + " ");
    q.m_software = nullptr;
    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);
}

}  // namespace
