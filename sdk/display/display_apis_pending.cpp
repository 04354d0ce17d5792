// Display APIs whose rooms the library does not have yet: each is a named
// placeholder whose Init finds nothing, so the interface deletes it again.
// An API's room defines its creator and its line here goes.
#include "sdk/display/display_api.h"
#include "sdk/display/display_interface.h"

namespace {

class PendingDisplayAPI : public CDisplayAPI {
public:
    PendingDisplayAPI(int apiId, const char* apiName) : CDisplayAPI(apiId) {
        for (int i = 0; apiName[i] && i < static_cast<int>(sizeof name) - 1; ++i) name[i] = apiName[i];
    }
    int Init() override { return 0; }
};

}  // namespace

CDisplayAPI* NewIntelDirectIODisplayAPI() { return new PendingDisplayAPI(DISPLAYAPI_INTEL_IO, "Intel I/O"); }
CDisplayAPI* NewASpeedDirectIODisplayAPI() { return new PendingDisplayAPI(DISPLAYAPI_ASPEED_IO, "ASpeed I/O"); }
