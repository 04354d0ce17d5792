#include "tests/support/dmi_machine.h"

#include <stdexcept>

#include "platform/machine/machine.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"

namespace smbios_test {

SimulatedDmi::SimulatedDmi(const std::vector<uint8_t>& rsmbBlob, Source source) {
    WriteProfile(dir_, rsmbBlob, source);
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
    ZARVOSDK::DeleteInstance();
    if (!openDriver) return;
    auto* driver = new CKMDriver;
    // The application names the driver images it carries (resources 106 on).
    for (int i = 0; i < DRIVER_IMAGE_COUNT; ++i) driver->imageResources[i] = 106 + i;
    int code = 0;
    if (!driver->Init(driverDir_.Path().c_str(), &code, 1)) {
        delete driver;
        throw std::runtime_error("driver Init failed: " + std::to_string(code));
    }
    if (!driver->Lock(&code, 5000)) {
        driver->Shutdown(1, 1);
        delete driver;
        throw std::runtime_error("driver Lock failed: " + std::to_string(code));
    }
    driver_ = driver;
    ZARVOSDK::GetInstance()->SetDriver(driver_);
}

SimulatedDmi::~SimulatedDmi() {
    if (driver_) {
        ZARVOSDK::GetInstance()->SetDriver(nullptr);
        driver_->Unlock();
        driver_->Shutdown(1, 1);
        delete driver_;
    }
    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);
}

}  // namespace smbios_test
