#include "res/resources.h"
namespace res {
Group UserInterface() { return {nullptr, 0}; }
}
