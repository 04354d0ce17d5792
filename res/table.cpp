/*
 * Looks a resource up by scanning the driver images, then the interface's entries; the first match
 * wins.
 */
#include "res/resources.h"

#include <initializer_list>

namespace res {

const Entry* Find(int type, int id) {
    for (Group g : {DriverImages(), UserInterface()}) {
        for (size_t i = 0; i < g.count; ++i) {
            if (g.entries[i].type == type && g.entries[i].id == id) return &g.entries[i];
        }
    }
    return nullptr;
}

}  // namespace res
