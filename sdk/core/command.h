// A reversible hardware change: records the state of one configuration bit
// (Save), changes it (Apply) and puts the recorded state back when the
// library is released (Restore). Applied commands are registered in the
// root's command list; the root's Close restores them in registration order.
#pragma once

class CCommand {
public:
    virtual ~CCommand() {}
    // Each answers nonzero on success; the base versions do nothing.
    virtual int Save() { return 0; }
    virtual int Apply() { return 0; }
    virtual int Restore() { return 0; }
};
