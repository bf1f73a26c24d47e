// The system's delays, shortened for one test.
#pragma once

#include "service/Delays.h"

namespace vektest {

// For as long as it lives: Delays are the given ones; the earlier ones are put back when it goes.
//     vektest::ScopedDelays delays({.FtpOperationTimer = 1000, .BetweenSides = 0});
class ScopedDelays {
public:
    explicit ScopedDelays(const TDelays& delays) : saved_(Delays) { Delays = delays; }
    ~ScopedDelays() { Delays = saved_; }
    ScopedDelays(const ScopedDelays&) = delete;
    ScopedDelays& operator=(const ScopedDelays&) = delete;

private:
    TDelays saved_;
};

}  // namespace vektest
