// Which operating-system SMBus adapter serves a controller: an optional
// side of an SMBus facility, so that a transaction the driver is asked to
// run on a controller's I/O base goes to the adapter of that controller.
#pragma once

#include <cstdint>

namespace machine {

class SmbusControllerMap {
public:
    virtual ~SmbusControllerMap() = default;
    // The bus index of the adapter whose controller decodes the I/O base,
    // or -1 when none is known.
    virtual int BusForController(uint32_t ioBase) const = 0;
};

}  // namespace machine
