/*
 * Fields that a cache reader does not learn stay at -1, which marks them unknown.
 */
#include "sdk/cpu/cache.h"

CCacheDescriptor::CCacheDescriptor()
    : level(-1),
      type(-1),
      size(-1),
      sharingCount(1),
      lineSize(-1),
      ways(-1),
      sets(-1),
      partitions(-1),
      descriptorCode(-1),
      modeFlag(-1),
      clockMultiplier(-1.0f) {}

CCacheDescriptor::~CCacheDescriptor() {}
