// The sanitizer build (host-asan: unoptimised, address and undefined-behaviour
// checks) runs the closed loop some 20 times slower than the plain one. Runs
// of several simulated seconds would take minutes each there, so the new
// scenario tests either run a shorter span in it (the start, sweep and
// hand-over, with the sanitizers watching) or are skipped there (each says
// which); what the scenarios show over their whole span is checked in the
// plain build.
#pragma once

namespace tovane::sim::test {

#ifdef TOVANE_SANITIZED
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// Through the start delay, the sweep and the hand-over (about 1.09 s).
inline constexpr double kSanitizedSpanS = 1.12;

}  // namespace tovane::sim::test
