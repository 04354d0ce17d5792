// Base of every detection interface.
#pragma once

#include "sdk/core/codes.h"

class CInterface {
public:
    explicit CInterface(int type) : m_type(type) {}
    virtual int Init() = 0;    // initialisation and detection; nonzero on success
    virtual void Close() = 0;  // releases hardware changes, threads and handles
    virtual ~CInterface() {}

    int GetType() const { return m_type; }

protected:
    int m_type;
};
