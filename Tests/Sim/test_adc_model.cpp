// The ADC in time: the triggered channel-3 conversion and its interrupt, the
// wait for a running background conversion, and the background scan sampled
// at conversion time.
#include <vector>

#include "adc_model.h"
#include "chip_setup.h"
#include "firmware_test.h"

namespace {

using namespace tovane::host;

struct Sample {
  unsigned channel;
  Cycles at;
  bool operator==(const Sample&) const = default;
};
std::vector<Sample> samples;
std::vector<Cycles> interrupt_times;
uint32_t res0_in_handler = 0;

// A value that tells when and what was sampled: channel in the top nibble,
// sampling time in the rest.
uint32_t encode(unsigned channel, Cycles t) { return (channel << 12) | static_cast<uint32_t>(t & 0xFFFu); }

class Adc : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    samples.clear();
    interrupt_times.clear();
    adc = std::make_unique<AdcModel>([](unsigned ch, Cycles t) {
      samples.push_back({ch, t});
      return encode(ch, t);
    });
    kernel().add(adc.get());
    interrupts().set_handler(VADC0_G0_0_IRQn, [] {
      interrupt_times.push_back(kernel().now());
      res0_in_handler = static_cast<uint32_t>(VADC_G0->RES[0]);
    });
  }
  void trigger_at(Cycles t) {
    kernel().run_until(t);
    adc->trigger(AdcModel::kTriggerCcu80Sr3, t);
  }
  static uint32_t read(unsigned r) { return static_cast<uint32_t>(VADC_G0->RES[r]); }

  std::unique_ptr<AdcModel> adc;
};

TEST_F(Adc, NothingConvertsWithoutConfigurationOrTrigger) {
  trigger_at(100);  // module still off
  kernel().run_until(10000);
  EXPECT_TRUE(samples.empty());
  tovane::test::configure_adc();
  kernel().run_until(20000);
  EXPECT_TRUE(interrupt_times.empty()) << "enabled, but no trigger";
  EXPECT_EQ(read(1), 0u);
  adc->trigger(3, 20000);  // another trigger input
  kernel().run_until(30000);
  EXPECT_TRUE(samples.empty());
}

TEST_F(Adc, TriggerConvertsChannelThreeOnceAndRaisesTheInterrupt) {
  tovane::test::configure_adc();
  EXPECT_EQ(adc->conversion_clocks(3), 30u);  // 10-bit
  EXPECT_EQ(adc->conversion_clocks(0), 34u);  // 12-bit
  trigger_at(1000);  // converter idle: starts at once, samples 4 clocks later
  kernel().run_until(1029);
  EXPECT_TRUE(interrupt_times.empty());
  kernel().run_until(2000);
  ASSERT_EQ(interrupt_times, std::vector<Cycles>{1030});
  EXPECT_EQ(res0_in_handler & 0xFFFFu, encode(3, 1004));
  EXPECT_EQ(res0_in_handler >> 20, 0x803u) << "valid flag and channel number above the result";
  EXPECT_EQ(adc->queue_conversions(), 1u) << "once per trigger edge";

  trigger_at(1321);  // the refilled entry converts again at the next trigger
  kernel().run_until(3000);
  EXPECT_EQ(adc->queue_conversions(), 2u);
}

TEST_F(Adc, QueueWaitsForTheRunningBackgroundConversion) {
  tovane::test::configure_adc();
  trigger_at(0);  // queue 0..30, then the scan: ch5 30..64, ch4 64..98, ch0 98..132, ...
  kernel().run_until(300);
  samples.clear();
  trigger_at(321);  // background conversion running from 302 to 336
  kernel().run_until(400);
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(samples.front(), (Sample{3, 340})) << "queue starts when the running conversion ends";
  EXPECT_EQ(interrupt_times.back(), 366u);
}

TEST_F(Adc, BackgroundScanSamplesAtConversionTime) {
  tovane::test::configure_adc();
  trigger_at(0);
  kernel().run_until(131);
  EXPECT_EQ(read(1), 0u) << "channel 0 not yet converted";
  kernel().run_until(132);
  EXPECT_EQ(read(1) & 0xFFFFu, encode(0, 102)) << "sampled at its own start + 4, not at the read";
  EXPECT_EQ(read(1) >> 20, 0x800u);
  EXPECT_EQ(read(2) & 0xFFFFu, encode(4, 68));
  EXPECT_EQ(read(3) & 0xFFFFu, encode(5, 34));

  // Long after: each register holds the newest completed conversion of its
  // channel, never one in progress and never older than one scan round plus
  // the queue's turn.
  trigger_at(321);
  for (Cycles t = 400; t < 3000; t += 37) {
    kernel().run_until(t);
    for (unsigned r = 1; r <= 3; ++r) {
      samples.clear();
      (void)read(r);
      if (samples.empty()) continue;  // unchanged since the last read
      const Cycles sampled = samples.front().at;
      EXPECT_LE(sampled + 30, t) << "completed at read time " << t;
      EXPECT_LT(t - sampled, 3u * 34u + 30u + 34u) << "read time " << t;
    }
  }
}

TEST_F(Adc, EveryTriggerRestartsTheScanAfterTheConversionInProgress) {
  tovane::test::configure_adc();
  trigger_at(0);
  // Scan: ch5 30..64, ch4 64..98, ch0 98..132, ch5 132..166. The trigger at
  // 160 lets ch5 finish, the queue runs 166..196, and the reloaded scan starts
  // again with ch5 rather than going on with ch4.
  trigger_at(160);
  kernel().run_until(166 + 30 + 34);
  samples.clear();
  (void)read(3);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples.front(), (Sample{5, 166 + 30 + 4}));
}

}  // namespace
