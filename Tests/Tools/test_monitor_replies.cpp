// tovane-monitor's reading of the firmware's replies: record decoding with the
// offending byte named, bit names, frequency in kHz, JSON, CSV rows and fault
// edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_log.h"
#include "replies.h"

namespace {

using namespace tovane::monitor;

// Each record is seven bytes: a space or minus sign, five digits with leading zeros, and a
// carriage return, so -00009 decodes to -9.
TEST(MonitorReplies, DecodesSignedRecords) {
  EXPECT_EQ(decode_records(" 00042\r-00009\r 00000\r-99999\r", 4, 'M'), (std::vector<int32_t>{42, -9, 0, -99999}));
  // Distinct values in all four places, so that two swapped fields show up. The records arrive in
  // the order Uin, Iin, Fout, CapMode.
  const MeasureReply m = decode_measure(" 04012\r 26223\r-14386\r 00010\r");
  EXPECT_EQ(m.uin, 4012);
  EXPECT_EQ(m.iin, 26223);
  EXPECT_EQ(m.fout, -14386);
  EXPECT_EQ(m.capmode, 10);
}

// Bytes and what the refusal says; "" when they are accepted.
struct Case {
  std::string bytes;
  std::string says;
};

// Runs one decoder over a table of replies. Only ReplyError is caught; an exception of another
// type ends the test as a failure.
template <typename Decode, std::size_t N>
void expect_decoding(Decode decode, const Case (&cases)[N]) {
  for (const auto& c : cases) {
    try {
      decode(c.bytes);
      EXPECT_EQ(c.says, "") << "accepted " << c.bytes;
    } catch (const ReplyError& e) {
      // Needed because find("") returns 0: without it, a refusal of bytes that should be accepted
      // would pass the next check.
      EXPECT_NE(c.says, "") << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// Byte positions count from 1 through the whole reply: two records of seven bytes make 14, so the
// last carriage return is byte 14 of record 2.
TEST(MonitorReplies, NamesTheByteOutOfPlace) {
  const Case cases[] = {
      {" 00110\r 00000\r", ""},
      {"+00110\r 00000\r", "byte 1 of 14 (record 1) is 0x2B ('+'), expected a sign"},
      {" 00A10\r 00000\r", "byte 4 of 14 (record 1) is 0x41 ('A'), expected a digit"},
      {" 00110\r 00000\n", "byte 14 of 14 (record 2) is 0x0A, expected a carriage return"},
      {" 00110\r 0000", "reply to \"J\" has 12 bytes, not 14"},
      {"-00001\r 00000\r", "status word reads -1"},
      // Records of an "M" reply in the place of a "J" reply.
      {" 04012\r 01234\r", "implausible reply to \"J\": the status word reads 4012, outside 0 to 255"},
      {" 00016\r 00032\r", "the fault word reads 32, outside 0 to 31"},
  };
  expect_decoding(decode_status, cases);
}

// Each measurement within what the firmware can compute from 12-bit samples.
TEST(MonitorReplies, MeasurementsOutsideTheirRangeAreRefused) {
  // The limits follow from the control tick's scaling of samples 0 to 4095: 4095 * 8283 >> 12 is
  // 8280 and 4095 * 26230 >> 12 is 26223. The frequency falls as its sample rises, from 28935 at 0
  // to -14386 at 4095.
  const Case cases[] = {
      {" 08280\r 26223\r 28935\r 00000\r", ""},
      {" 00000\r 00000\r-14386\r 00019\r", ""},
      {" 08281\r 00000\r 10000\r 00000\r", "Uin_filtered reads 8281, outside 0 to 8280"},
      {"-00001\r 00000\r 10000\r 00000\r", "Uin_filtered reads -1"},
      {" 04012\r 26224\r 10000\r 00000\r", "Iin_filtered reads 26224, outside 0 to 26223"},
      {" 04012\r 01234\r 28936\r 00000\r", "Fout_real reads 28936, outside -14386 to 28935"},
      {" 04012\r 01234\r-14387\r 00000\r", "Fout_real reads -14387"},
      {" 04012\r 01234\r 10000\r-00001\r", "CapMode_counter reads -1"},
  };
  expect_decoding(decode_measure, cases);
}

TEST(MonitorReplies, NamesEveryBit) {
  // 110 is 0x6E, bits 1, 2, 3, 5 and 6; names come lowest bit first.
  EXPECT_EQ(status_bit_names(110), (std::vector<std::string>{"Running", "SyncEn", "TonEn", "ExtCtrl", "RunReq"}));
  EXPECT_EQ(status_bit_names(0x91), (std::vector<std::string>{"STB", "AftSt", "BurstMode"}));
  EXPECT_EQ(fault_bit_names(0x1E), (std::vector<std::string>{"OverCurr", "OpenLoop", "Uinput", "CapMode"}));
  // A set bit without a name is still reported, by its number.
  EXPECT_EQ(fault_bit_names(0x101), (std::vector<std::string>{"External", "bit8"}));
  EXPECT_TRUE(fault_bit_names(0).empty());
}

TEST(MonitorReplies, ShowsTheFrequencyInKilohertz) {
  EXPECT_EQ(khz(14386), "143.86");
  EXPECT_EQ(khz(-14386), "-143.86");
  EXPECT_EQ(khz(5), "0.05");
  // The whole part of -5 / 100 is 0, which carries no sign, so the minus has to be kept
  // separately.
  EXPECT_EQ(khz(-5), "-0.05");
  EXPECT_EQ(khz(28935), "289.35");
}

TEST(MonitorReplies, TextAndJsonOutput) {
  const StatusReply s{110, 8};
  EXPECT_EQ(format_status(s),
            "Status_register   110: Running SyncEn TonEn ExtCtrl RunReq\n"
            "Fault_register      8: Uinput\n");
  // nlohmann::json keeps object keys sorted, hence fault before status and bits before value.
  EXPECT_EQ(
      status_json(s).dump(),
      R"({"fault":{"bits":["Uinput"],"value":8},"status":{"bits":["Running","SyncEn","TonEn","ExtCtrl","RunReq"],"value":110}})");
  const MeasureReply m{4012, 1234, 14386, 0};
  EXPECT_NE(format_measure(m).find("Fout_real       143.86  kHz (14386 x 10 Hz)"), std::string::npos)
      << format_measure(m);
  // Compared exactly: 14386 / 100.0 rounds to the same double as the literal, which a product with
  // 0.01 need not do.
  EXPECT_EQ(measure_json(m)["frequency_kHz"].get<double>(), 143.86);
  EXPECT_EQ(measure_json(m)["Fout_real"].get<int>(), 14386);
}

TEST(MonitorReplies, CsvRowsAndFaultEdges) {
  EXPECT_EQ(csv_row("T", StatusReply{110, 0}, MeasureReply{4012, -3, 14386, 7}), "T,110,0,4012,-3,14386,143.86,7\n");
  EXPECT_EQ(utc_timestamp(std::chrono::system_clock::time_point(std::chrono::milliseconds(1781588401234))),
            "2026-06-16T05:40:01.234Z");
  // Holds the previous fault word between updates, so the order of these calls matters.
  FaultEdges edges;
  EXPECT_EQ(edges.update(0x08), (std::vector<std::string>{"fault Uinput present at start"}));
  EXPECT_TRUE(edges.update(0x08).empty());
  // From 0x08 to 0x02 two bits change at once, and one update reports both.
  EXPECT_EQ(edges.update(0x02), (std::vector<std::string>{"fault OverCurr rose", "fault Uinput fell"}));
}

}  // namespace
