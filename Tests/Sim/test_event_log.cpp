// The printed event log: a run of burst alternation becomes one line, every
// other status change and every fault change keeps its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorder.h"

namespace {

using tovane::sim::EventLogPrinter;
using tovane::sim::StatusChange;

// Only the bits these tests switch are named. kBase stays set through a burst run, so between its
// entries only kExtCtrl and kBurst differ.
constexpr uint32_t kRunning = 0x02, kSyncEn = 0x04, kExtCtrl = 0x20, kRunReq = 0x40, kBurst = 0x80;
constexpr uint32_t kBase = kRunning | kRunReq;

class EventLogPrinting : public ::testing::Test {
 protected:
  // Declared before the printer so that it outlives it: the printer's callback appends here
  // through the captured this.
  std::vector<std::string> lines;
  EventLogPrinter printer{[this](const std::string& l) { lines.push_back(l); }};
};

TEST_F(EventLogPrinting, BurstAlternationFoldsIntoOneLineBetweenItsNeighbours) {
  printer.add({1.0, kBase, 0});
  printer.add({1.1, kBase | kExtCtrl, 0});  // the hand-over: its own line
  double t = 1.2;
  for (int k = 0; k < 500; ++k) {
    // Each pass makes three changes: burst on, ExtCtrl off, then both swapped back. As t is
    // advanced before use, the first entry is at 1.20001 s.
    printer.add({t += 1e-5, kBase | kExtCtrl | kBurst, 0});
    printer.add({t += 1e-5, kBase | kBurst, 0});
    printer.add({t += 1e-5, kBase | kExtCtrl, 0});
  }
  printer.add({2.0, kBase | kExtCtrl | kSyncEn, 0});
  printer.finish();
  // An ASSERT, since the checks below index up to lines[3].
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[1].find("ExtCtrl"), std::string::npos);
  EXPECT_EQ(lines[1].find("burst"), std::string::npos);
  // 500 passes of 3 changes give 1500, and 1.2 s + 1500 * 10 us gives the end at 1.215 s.
  EXPECT_NE(lines[2].find("burst alternation: 1500 changes from 1.200010 to 1.215000 s"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("SyncEn"), std::string::npos);
}

TEST_F(EventLogPrinting, FaultsAndOtherBitsBreakTheRunAndKeepTheirLines) {
  printer.add({1.0, kBase | kExtCtrl, 0});
  printer.add({1.001, kBase | kExtCtrl | kBurst, 0});
  printer.add({1.002, kBase | kBurst, 0});
  printer.add({1.003, kBase | kBurst, 0x2});  // over-current while in burst
  // The fault stays the same here, but Running and RunReq drop along with burst, so this is no
  // alternation.
  printer.add({1.004, 0, 0x2});
  printer.finish();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[1].find("burst alternation: 2 changes"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("OverCurr"), std::string::npos);
  EXPECT_NE(lines[3].find("OverCurr"), std::string::npos);
}

TEST_F(EventLogPrinting, ALoneBurstChangeIsAnOrdinaryLineAndAQuietRunIsPrintedWithoutWaiting) {
  printer.add({1.0, kBase | kExtCtrl, 0});
  printer.add({1.5, kBase | kExtCtrl | kBurst, 0});
  printer.add({2.0, kBase | kExtCtrl, 0});  // long after: a run of its own
  // The change at 2.0 s ends the run of one from 1.5 s, which prints as an ordinary line, and is
  // itself held back.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("BurstMode"), std::string::npos);
  EXPECT_EQ(lines[1].find("alternation"), std::string::npos);
  printer.add({2.001, kBase | kExtCtrl | kBurst, 0});
  printer.idle(2.01);
  EXPECT_EQ(lines.size(), 2u) << "the run is still going";
  // 99 ms after the last change the run counts as over; at 2.01 s only 9 ms had passed.
  printer.idle(2.1);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("burst alternation: 2 changes from 2.000000 to 2.001000 s"), std::string::npos) << lines[2];
  // The run is already printed, so finish() must not repeat it.
  printer.finish();
  EXPECT_EQ(lines.size(), 3u);
}

}  // namespace
