// The monitor: the seven-byte record, the replies to each request byte, the
// newest-byte rule, and replies that wait for room instead of overrunning the
// transmit ring.
#include <climits>
#include <string>

#include "test_serial_fixture.h"

namespace {

// The bytes queued on the transmit ring from slot `from`, `n` of them.
std::string queued(int from, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out.push_back(static_cast<char>(TxBuffer[(from + k) & SCI_BUFF_LIMIT]));
  return out;
}

// Without a line model nothing leaves the ring: what was queued stays readable.
class MonitorRing : public FirmwareTest {
 protected:
  static void arrive(char c) {
    USIC0_CH1->RBUF.set_raw(static_cast<uint8_t>(c));
    USIC0_0_IRQHandler();
  }
};

TEST_F(MonitorRing, RecordsAreSignFiveDigitsAndCarriageReturn) {
  struct Case {
    int value;
    std::string bytes;
  };
  const Case cases[] = {
      {42, " 00042\r"},
      {-9, "-00009\r"},
      {0, " 00000\r"},
      {-14386, "-14386\r"},
      {28935, " 28935\r"},
      {99999, " 99999\r"},
      {-99999, "-99999\r"},
      {123456,
       " \x3c"
       "3456\r"},  // not widened: the low 8 bits of '0' + 12
  };
  for (const auto& c : cases) {
    tovane::host::reset();
    DisplayVallue(c.value);
    EXPECT_EQ(queued(0, 7), c.bytes) << c.value;
    EXPECT_EQ(TxWrIndex, 7);
    EXPECT_EQ(TxCount, 7);
  }
}

TEST_F(MonitorRing, TheMostNegativeIntKeepsTheRecordShape) {
  DisplayVallue(INT_MIN);
  const std::string r = queued(0, 7);
  EXPECT_EQ(r[0], '-');
  EXPECT_EQ(r.substr(2, 4), "3648");  // 2147483648 mod 10000
  EXPECT_EQ(r[6], '\r');
  EXPECT_EQ(TxCount, 7);
}

TEST_F(MonitorRing, ARecordWrapsAtTheEndOfTheRing) {
  TxWrIndex = 28;
  TxRdIndex = 28;
  DisplayVallue(-9);
  EXPECT_EQ(queued(28, 7), "-00009\r");
  EXPECT_EQ(TxBuffer[2], '\r');
  EXPECT_EQ(TxWrIndex, 3);
}

TEST_F(MonitorRing, ARecordWithoutRoomIsDroppedWhole) {
  TxCount = 26;  // 6 free slots
  TxWrIndex = 10;
  DisplayVallue(1);
  EXPECT_EQ(TxCount, 26);
  EXPECT_EQ(TxWrIndex, 10);
  EXPECT_EQ(queued(10, 7), std::string(7, '\0'));
}

TEST_F(MonitorRing, EachRequestByteGetsItsReplyOrNone) {
  Status_register = 110;
  Fault_register = 0;
  Uin_filtered = 4012;
  Iin_filtered = 26223;
  Fout_real = -14386;
  CapMode_counter = 10;
  const std::string status = " 00110\r 00000\r";
  const std::string measures = " 04012\r 26223\r-14386\r 00010\r";
  struct Case {
    char byte;
    std::string reply;
  };
  const Case cases[] = {{'J', status}, {'j', status}, {'M', measures}, {'m', measures}, {'K', ""},
                        {'L', ""},     {'N', ""},     {'\n', ""},      {'\r', ""},      {'\0', ""}};
  for (const auto& c : cases) {
    TxCount = 0;  // as if the last reply had gone
    const int32_t from = TxWrIndex;
    arrive(c.byte);
    ASSERT_EQ(RxCount, 1);
    SerialBus_observer();
    EXPECT_EQ(RxCount, 0) << "byte " << int(c.byte) << " consumed";
    EXPECT_EQ(TxCount, static_cast<int32_t>(c.reply.size())) << "byte " << int(c.byte);
    EXPECT_EQ(queued(from, static_cast<int>(c.reply.size())), c.reply) << "byte " << int(c.byte);
  }
}

TEST_F(MonitorRing, NothingReceivedNothingExamined) {
  SerialBus_observer();
  EXPECT_EQ(RxCount, 0);
  EXPECT_EQ(TxCount, 0);
  EXPECT_TRUE(bus().log().empty());
}

TEST_F(MonitorRing, EachPassAnswersTheNewestByte) {
  Status_register = 110;
  arrive('M');
  arrive('J');
  SerialBus_observer();
  SerialBus_observer();
  EXPECT_EQ(RxCount, 0);
  EXPECT_EQ(TxCount, 28) << "two replies to J, none to M";
  EXPECT_EQ(queued(0, 28), " 00110\r 00000\r 00110\r 00000\r");
}

TEST_F(MonitorRing, TheReceiveRingWrapsAt31) {
  for (int k = 0; k < 31; ++k) arrive('x');
  arrive('J');
  EXPECT_EQ(RxWrIndex, 0);
  EXPECT_EQ(RxBuffer[31], 'J');
  for (int k = 0; k < 32; ++k) {
    TxCount = 0;
    SerialBus_observer();
  }
  EXPECT_EQ(RxCount, 0);
  EXPECT_EQ(TxWrIndex, (32 * 14) & SCI_BUFF_LIMIT) << "32 examinations, each of the newest byte J";
}

class MonitorLine : public SerialTest {};

TEST_F(MonitorLine, StatusRequestOnTheLine) {
  Status_register = 110;
  send("J");
  serve();
  EXPECT_EQ(wire(), " 00110\r 00000\r");
}

// A measurement request while a status reply is still going out: 28 bytes do
// not fit beside the unsent ones. The request waits, still counted, and is
// answered whole once the ring has room; nothing is mixed or repeated.
TEST_F(MonitorLine, AReplyWaitsForRoomInsteadOfOverrunningTheRing) {
  Status_register = 110;
  Uin_filtered = 4012;
  send("J");
  run_for(kFrame);
  SerialBus_observer();
  ASSERT_EQ(TxCount, 13);
  send("M");
  run_for(kFrame);
  SerialBus_observer();
  EXPECT_EQ(RxCount, 0) << "the byte is examined";
  EXPECT_EQ(RxRequest, 'M') << "the request waits";
  EXPECT_EQ(TxCount, 12) << "nothing queued";
  int passes = 0;
  while (RxRequest != 0 && passes < 10000) {
    run_for(800);
    SerialBus_observer();
    ++passes;
  }
  EXPECT_EQ(TxCount, 32) << "queued in the first pass with room: 4 unsent and 28 new";
  serve();
  EXPECT_EQ(wire(), " 00110\r 00000\r 04012\r 00000\r 00000\r 00000\r");
}

// Several requests sent at once, as a terminal sends a letter with CR or CR LF
// after it: each request letter is answered whole, in the order sent, even
// when its reply has to wait for room; the bytes in between neither answer
// nor cancel a waiting request.
TEST_F(MonitorLine, RequestsSentAtOnceAreAllAnsweredInOrder) {
  const std::string status = " 00110\r 00000\r";
  const std::string measures = " 04012\r 00000\r 00000\r 00000\r";
  struct Case {
    std::string sent;
    std::string replies;
  };
  const Case cases[] = {
      {"J\rM\r", status + measures},
      {"J\r\nM\r\n", status + measures},
      {"M\rJ\r", measures + status},
      {"j\nm\n", status + measures},
  };
  for (const auto& c : cases) {
    Status_register = 110;
    Uin_filtered = 4012;
    const std::size_t from = wire().size();
    send(c.sent);
    serve();
    EXPECT_EQ(wire().substr(from), c.replies) << "sent " << testing::PrintToString(c.sent);
  }
}

// A waiting request is replaced by a newer request letter: newest wins.
TEST_F(MonitorLine, ANewerRequestReplacesAWaitingOne) {
  Status_register = 110;
  Uin_filtered = 4012;
  send("MMJ");
  serve();
  EXPECT_EQ(wire(), " 04012\r 00000\r 00000\r 00000\r 00110\r 00000\r") << "M answered, the second M replaced by J";
}

}  // namespace
