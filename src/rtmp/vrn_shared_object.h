// VrnSharedObject: a remote shared object of a net connection. Shared objects are not served by
// this client yet: every object is made without an engine and answers false or 0, sending
// nothing (the connection manager never uses them).
//
// Contract: made and deleted by VrnNetConnection under its state lock; calls from any thread.
#pragma once

#include "rtmp/shared_object.h"

class VrnSharedObject : public ISharedObject {
public:
    bool connect() override { return false; }
    unsigned getProperty(const char*, unsigned char*, unsigned) override { return 0; }
    bool setProperty(const char*, const unsigned char*, unsigned) override { return false; }
    bool send(const char*, const unsigned char*, unsigned) override { return false; }
};
