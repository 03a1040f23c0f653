// The UART link: Init_SCI's register sequence, the receive and transmit
// handlers with their rings, and the transmit chain on the line model,
// including bytes queued just after a chain's last transmit event.
#include <climits>
#include <string>
#include <vector>

#include "test_serial_fixture.h"

namespace {

using tovane::host::Access;
using tovane::host::ExpectedSequence;
using tovane::host::interrupts;

class SerialInit : public FirmwareTest {};

TEST_F(SerialInit, WritesTheChannelSetUpInOrder) {
  // Other pins of port 2 must keep their fields.
  PORT2->IOCR0.set_raw(0x12345678u);
  PORT2->IOCR4.set_raw(0x12345678u);
  Init_SCI();
  ExpectedSequence s;
  s.rmw(&SCU_CLK->CGATCLR0, 0x800u)
      .rmw(&SCU_RESET->PRCLR0, 0x800u)
      .write(&USIC0_CH1->KSCFG, 0x3u)
      .read(&USIC0_CH1->KSCFG)
      .write(&USIC0_CH1->CCR, 0u)
      .write(&USIC0_CH1->SCTR, 0x07070102u)
      .write(&USIC0_CH1->CCR, 0x5002u)
      .write(&USIC0_CH1->PCR_ASCMode, 0x80020805u)
      .write(&USIC0_CH1->INPR, 0x00022021u)
      .write(&USIC0_CH1->PSCR, 0x5003u)
      .rmw(&USIC0_CH1->PSR_ASCMode, 0x1u)
      .write(&USIC0_CH1->DX0CR, 0u)
      .write(&USIC0_CH1->FDR, 0x801Fu)
      .write(&USIC0_CH1->BRG, 0x000F3C00u)
      .write(&USIC0_CH1->TCSR, 0x500u)
      .write(&USIC0_CH1->TBCTR, 0u)
      .write(&USIC0_CH1->RBCTR, 0u)
      .write(&NVIC->IP[84], 120u)
      .write(&NVIC->ISER[2], 1u << 20)
      .write(&NVIC->IP[85], 116u)
      .write(&NVIC->ISER[2], 1u << 21)
      .rmw(&PORT2->IOCR4, 0x12340078u)
      .rmw(&PORT2->IOCR4, 0x12349078u)
      .rmw(&PORT2->IOCR0, 0x12005678u);
  EXPECT_EQ(s.mismatch(bus().log()), "");
  // Both live at once: the two share one set-enable word.
  EXPECT_TRUE(interrupts().enabled(USIC0_0_IRQn));
  EXPECT_TRUE(interrupts().enabled(USIC0_1_IRQn));
  EXPECT_EQ(tovane::host::pin_code(PORT2, 5), 0x12u);
  EXPECT_EQ(tovane::host::pin_code(PORT2, 2), 0x00u);
}

class SerialHandlers : public FirmwareTest {
 protected:
  static void receive(uint32_t rbuf) {
    USIC0_CH1->RBUF.set_raw(rbuf);
    USIC0_0_IRQHandler();
  }
};

TEST_F(SerialHandlers, ReceiveKeepsTheLast32BytesAndCountsEveryOne) {
  for (uint32_t k = 1; k <= 33; ++k) receive(0xA500u + k);  // only the low 8 bits are the byte
  EXPECT_EQ(RxCount, 33);
  EXPECT_EQ(RxWrIndex, 1);
  EXPECT_EQ(RxBuffer[0], 33u);
  for (int slot = 1; slot < 32; ++slot) EXPECT_EQ(RxBuffer[slot], slot + 1) << "slot " << slot;
}

TEST_F(SerialHandlers, ReceiveStaysInsideTheRingWhateverTheIndexHolds) {
  struct Case {
    int32_t index;
    int slot;
  };
  for (const Case c : {Case{31, 31}, Case{32, 0}, Case{-1, 31}, Case{INT32_MAX, 31}, Case{INT32_MIN, 0}}) {
    tovane::host::reset();
    RxWrIndex = c.index;
    const int32_t count_before = TxCount;
    receive('J');
    EXPECT_EQ(RxBuffer[c.slot], 'J') << "index " << c.index;
    EXPECT_EQ(RxWrIndex, (c.slot + 1) & SCI_BUFF_LIMIT) << "index " << c.index;
    EXPECT_EQ(TxCount, count_before);
  }
}

TEST_F(SerialHandlers, TransmitWithNothingQueuedLeavesTheChannelAlone) {
  TxRdIndex = 5;
  TxWrIndex = 5;
  TxActive = 1;
  USIC0_1_IRQHandler();
  EXPECT_TRUE(bus().writes().empty());
  EXPECT_EQ(TxRdIndex, 5);
  EXPECT_EQ(TxWrIndex, 5);
  EXPECT_EQ(TxActive, 0) << "the chain has ended";
}

TEST_F(SerialHandlers, TransmitSendsOneByteAndWrapsAt31) {
  TxBuffer[31] = 'x';
  TxBuffer[0] = 'y';
  TxRdIndex = 31;
  TxCount = 2;
  USIC0_1_IRQHandler();
  ExpectedSequence s;
  s.write(&USIC0_CH1->TBUF[3], 'x');
  EXPECT_EQ(s.mismatch(bus().log()), "");
  EXPECT_EQ(TxRdIndex, 0);
  EXPECT_EQ(TxCount, 1);
}

TEST(SerialLineRate, FollowsTheDividerAndBaudRateRegisters) {
  struct Case {
    uint32_t ccr, fdr, brg;
    double bit_rate;
  };
  const Case cases[] = {
      {0x5002u, 0x801Fu, 0x000F3C00u, 80e6 * 31 / 1024 / 16 / 16},  // the firmware's: 9460.4 bit/s
      {0x5002u, 0x4000u | 1014u, 0x00003C00u, 80e6 / 10 / 16},      // normal divider, by 10
      {0x5002u, 0x0000u | 31u, 0x000F3C00u, 0.0},                   // divider off
      {0x5002u, 0x8000u, 0x000F3C00u, 0.0},                         // fractional step 0
      {0x5001u, 0x801Fu, 0x000F3C00u, 0.0},                         // not in ASC mode
  };
  for (const auto& c : cases) {
    tovane::host::reset();
    tovane::host::UartLine line;
    USIC0_CH1->CCR.set_raw(c.ccr);
    USIC0_CH1->FDR.set_raw(c.fdr);
    USIC0_CH1->BRG.set_raw(c.brg);
    EXPECT_NEAR(line.bit_rate(), c.bit_rate, 1e-6) << std::hex << c.fdr;
  }
  tovane::host::reset();
}

class SerialLink : public SerialTest {};

TEST_F(SerialLink, AReceivedByteReachesTheRingOneFrameLater) {
  send("J");
  run_for(kFrame - 1);
  EXPECT_EQ(RxCount, 0);
  run_for(1);
  EXPECT_EQ(RxCount, 1);
  EXPECT_EQ(RxBuffer[0], 'J');
}

TEST_F(SerialLink, AProducerOnAnIdleLineSendsTheFirstByteAtOnce) {
  DisplayVallue(42);
  EXPECT_EQ(now(), 0u);
  EXPECT_TRUE(line().busy());
  EXPECT_EQ(USIC0_CH1->PSR_ASCMode.raw() & USIC_CH_PSR_ASCMode_BUSY_Msk, USIC_CH_PSR_ASCMode_BUSY_Msk);
  EXPECT_EQ(TxCount, 6);
  std::vector<tovane::host::Cycles> arrivals;
  line().set_sink([&arrivals](uint8_t) { arrivals.push_back(tovane::host::kernel().now()); });
  run_for(8 * kFrame);
  ASSERT_EQ(arrivals.size(), 7u);
  for (size_t k = 0; k < 7; ++k)
    EXPECT_NEAR(static_cast<double>(arrivals[k]), (k + 1) * 2621440.0 / 31.0, 4.0) << k;  // 10 x 1024 x 256 / 31
  EXPECT_FALSE(line().busy());
  EXPECT_EQ(TxActive, 0);
}

TEST_F(SerialLink, ARecordQueuedWhileSendingFollowsInTheSameChain) {
  size_t start_requests = 0;
  bus().on_write(&USIC0_CH1->FMR, [&start_requests](uint32_t) { ++start_requests; });
  DisplayVallue(42);
  run_for(3 * kFrame);
  DisplayVallue(-9);
  EXPECT_EQ(start_requests, 1u);
  run_for(12 * kFrame);
  EXPECT_EQ(wire(), std::string(" 00042\r-00009\r"));
  EXPECT_EQ(line().tbuf_overwrites(), 0u);
}

// The channel raises its transmit shift event one bit time before the stop bit
// ends. A record queued between the chain's last event (which found nothing and
// ended the chain) and the end of that stop bit finds the channel busy; it must
// still go out, without waiting for another request.
TEST_F(SerialLink, ARecordQueuedAfterTheLastTransmitEventStillGoesOut) {
  DisplayVallue(1);
  const tovane::host::Cycles last_event = 6 * kFrame + 9 * kFrame / 10;
  run_for(last_event + 100);
  ASSERT_EQ(wire().size(), 6u);
  ASSERT_TRUE(line().busy()) << "still in the last stop bit";
  ASSERT_EQ(TxActive, 0) << "the last transmit event found nothing";
  DisplayVallue(2);
  run_for(10 * kFrame);
  EXPECT_EQ(wire(), std::string(" 00001\r 00002\r"));
  EXPECT_EQ(line().tbuf_overwrites(), 0u);
}

}  // namespace
