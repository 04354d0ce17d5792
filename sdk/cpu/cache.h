// One cache as the processor's identification data describe it. The
// logical-processor record that read a descriptor owns it; a package lists
// it once per instance. The chipset interface owns the board-level cache
// descriptor it makes.
#pragma once

class CCacheDescriptor {
public:
    // Every field unknown (-1), one logical processor per instance.
    CCacheDescriptor();
    virtual ~CCacheDescriptor();

    int level;           // 1, 2, 3, ...
    int type;            // 1 data, 2 instruction, 3 unified
    int size;            // KB
    int sharingCount;    // logical processors that share one instance
    int lineSize;        // bytes
    int ways;            // associativity; 255 is fully associative
    int sets;
    int partitions;
    int descriptorCode;  // the identification descriptor byte the entry came from
    // 0 or 1: the chipset readers set it from a chipset cache-mode bit for
    // board-level caches and for a processor's unified level-1 cache.
    int modeFlag;
    // The cache's clock relative to the core; set by the integrated memory
    // controller readers for a level-4 unified cache.
    float clockMultiplier;
};
