/*
 * Gives a test a simulated machine: a profile written to a directory is loaded as the current
 * machine, and a driver is started and handed to the SDK where asked for. The destructor takes
 * both away again.
 */
#include "tests/support/dmi_machine.h"

#include <stdexcept>

#include "platform/machine/machine.h"
#include "sdk/core/root.h"
#include "tests/support/profile_dir.h"

namespace smbios_test {

SimulatedDmi::SimulatedDmi(const std::vector<uint8_t>& rsmbBlob, Source source) {
    WriteProfile(dir_, rsmbBlob, source);
    // Only the two memory sources need the driver.
    Start(source == Source::Memory32 || source == Source::Memory64);
}

SimulatedDmi::SimulatedDmi(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files, bool openDriver) {
    for (const auto& f : files) dir_.Write(f.first, f.second);
    Start(openDriver);
}

void SimulatedDmi::Start(bool openDriver) {
    std::string error;
    auto m = machine::LoadProfile(dir_.Path(), &error);
    if (!m) throw std::runtime_error("profile: " + error);
    machine::SetCurrent(std::move(m));
    // Drops an instance that dates from before the machine was switched.
    ZARVOSDK::DeleteInstance();
    if (!openDriver) return;
    CKMDriver* driver = testsupport::StartDriver(driverDir_.Path(), &error);
    if (!driver) throw std::runtime_error(error);
    driver_ = driver;
    ZARVOSDK::GetInstance()->SetDriver(driver_);
}

SimulatedDmi::~SimulatedDmi() {
    if (driver_) {
        // Detached before it is stopped, so that the SDK does not keep a stopped driver.
        ZARVOSDK::GetInstance()->SetDriver(nullptr);
        testsupport::StopDriver(driver_);
    }
    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);
}

}  // namespace smbios_test
