#include "res/resources.h"
namespace res {
Group DriverImages() { return {nullptr, 0}; }
}
