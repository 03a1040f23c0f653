#include <gtest/gtest.h>
#include "fha.h"
TEST(Fha, Placeholder) { EXPECT_NEAR(tovane::sim::fha_gain({}, tovane::sim::series_resonance_hz({}), 0.77), 1.0, 1e-12); }
