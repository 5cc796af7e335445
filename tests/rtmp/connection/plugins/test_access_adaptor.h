// The face of the test plug-in that the tests read through the adaptor the loader hands out.
#pragma once

#include "rtmp/connection/access_interfaces.h"

class TestAccessAdaptor : public IKazeAccessAdaptor {
public:
    // handleConnection calls so far.
    virtual int Handled() const = 0;
    // The number of adaptors the loaded library had made when it made this one.
    virtual int Serial() const = 0;
};
