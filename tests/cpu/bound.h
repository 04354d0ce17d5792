// The processor tests' thread binding and dump runner are shared helpers
// (tests/support/processor_runner.h).
#pragma once

#include "tests/support/processor_runner.h"
