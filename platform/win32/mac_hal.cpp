// The Boot Camp driver's device "\\.\MacHALDriver", present when the machine
// has the driver's SMC keys (never on the host). It takes two I/O controls:
//   0x9C402454 read:  input the four key characters and a 0 byte (5 bytes),
//                     the key's value fills the whole output buffer;
//   0x9C402458 write: input the key, a 0 byte and two data bytes (7 bytes),
//                     no output.
// A record of another length is refused, as the driver checks its buffers.
#include <strings.h>

#include "platform/machine/machine.h"
#include "platform/win32/devices.h"
#include "platform/win32/errors.h"

namespace win32 {
namespace {

constexpr DWORD kReadKey = 0x9C402454;
constexpr DWORD kWriteKey = 0x9C402458;
constexpr DWORD kReadRecord = 5;
constexpr DWORD kWriteRecord = 7;

class MacHalDevice : public DeviceObject {
public:
    explicit MacHalDevice(std::shared_ptr<machine::SmcKeyFacility> keys) : keys_(std::move(keys)) {}
    bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                   DWORD* error) override {
        const auto* record = static_cast<const uint8_t*>(in);
        const char* key = static_cast<const char*>(in);
        switch (code) {
            case kReadKey:
                if (!in || inSize != kReadRecord || record[4] != 0 || (outSize && !out)) return Fail(error, ERROR_INVALID_PARAMETER);
                if (!keys_->ReadKey(key, static_cast<uint8_t*>(out), outSize)) return Fail(error, ERROR_GEN_FAILURE);
                *returned = outSize;
                return true;
            case kWriteKey:
                if (!in || inSize != kWriteRecord || record[4] != 0) return Fail(error, ERROR_INVALID_PARAMETER);
                if (!keys_->WriteKey(key, record + 5, 2)) return Fail(error, ERROR_GEN_FAILURE);
                *returned = 0;
                return true;
            default: return Fail(error, ERROR_INVALID_FUNCTION);
        }
    }

private:
    static bool Fail(DWORD* error, DWORD code) {
        *error = code;
        return false;
    }
    std::shared_ptr<machine::SmcKeyFacility> keys_;
};

}  // namespace

bool OpenMacHalDevice(const std::string& name, std::shared_ptr<DeviceObject>* object, DWORD* error) {
    if (strcasecmp(name.c_str(), "MacHALDriver") != 0) return false;
    std::shared_ptr<machine::SmcKeyFacility> keys = machine::Current().macHal;
    if (!keys) return false;
    *object = std::make_shared<MacHalDevice>(std::move(keys));
    *error = ERROR_SUCCESS;
    return true;
}

}  // namespace win32
