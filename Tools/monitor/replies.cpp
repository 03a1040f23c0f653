/*
 * Checks the raw bytes of a serial reply, turns them into numbers and renders those as text or
 * JSON. decode_status and decode_measure both run decode_records for the layout of the bytes, then
 * check_range for the plausibility of each value, and throw ReplyError at the first failure, so a
 * returned reply has passed both. The functions share only constant tables and limits, built from
 * the firmware's own constants, and keep nothing between calls.
 */
#include "replies.h"

#include <cstdio>
#include <cstdlib>

#include "Tovane_config.h"

namespace tovane::monitor {

namespace {

struct Bit {
  uint32_t mask;
  const char* name;
};
// The firmware's own masks, so that a renumbered bit cannot be misnamed here.
constexpr Bit kStatusBits[] = {{SRbit_STB, "STB"},       {SRbit_Running, "Running"},    {SRbit_SyncEn, "SyncEn"},
                               {SRbit_TonEn, "TonEn"},   {SRbit_AftSt, "AftSt"},        {SRbit_ExtCtrl, "ExtCtrl"},
                               {SRbit_RunReq, "RunReq"}, {SRbit_BurstMode, "BurstMode"}};
constexpr Bit kFaultBits[] = {{FRbit_External, "External"},
                              {FRbit_OverCurr, "OverCurr"},
                              {FRbit_OpenLoop, "OpenLoop"},
                              {FRbit_Uinput, "Uinput"},
                              {FRbit_CapMode, "CapMode"}};

// Walks all 32 bits from the lowest, so the order of the result follows the word and not the
// table. An entry matches only if its mask is exactly that single bit; a mask of several bits
// would never be found.
template <std::size_t N>
std::vector<std::string> names(uint32_t word, const Bit (&bits)[N]) {
  std::vector<std::string> out;
  for (unsigned n = 0; n < 32; ++n) {
    const uint32_t mask = 1u << n;
    if ((word & mask) == 0) continue;
    const char* name = nullptr;
    for (const auto& b : bits)
      if (b.mask == mask) name = b.name;
    out.push_back(name ? name : "bit" + std::to_string(n));
  }
  return out;
}

std::string show_byte(unsigned char c) {
  char buf[32];
  if (c >= 0x20 && c < 0x7f) {
    std::snprintf(buf, sizeof buf, "0x%02X ('%c')", c, c);
  } else {
    std::snprintf(buf, sizeof buf, "0x%02X", c);
  }
  return buf;
}

std::string joined(const std::vector<std::string>& words) {
  if (words.empty()) return "none";
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

std::vector<int32_t> decode_records(std::string_view bytes, std::size_t records, char request) {
  const std::string what = std::string("reply to \"") + request + "\"";
  // The exact length is checked first, so the substr and rec indexes below stay within the bytes.
  if (bytes.size() != records * kRecordSize)
    throw ReplyError(what + " has " + std::to_string(bytes.size()) + " bytes, not " +
                     std::to_string(records * kRecordSize));
  std::vector<int32_t> values;
  for (std::size_t r = 0; r < records; ++r) {
    const std::string_view rec = bytes.substr(r * kRecordSize, kRecordSize);
    // Builds the error without throwing it, so each check keeps its own visible throw. Positions
    // count from 1 over the whole reply: pos 3 in the second record (r = 1) is byte 1 * 7 + 3 + 1
    // = 11.
    auto bad = [&](std::size_t pos, const char* expected) {
      return ReplyError("malformed " + what + ": byte " + std::to_string(r * kRecordSize + pos + 1) + " of " +
                        std::to_string(bytes.size()) + " (record " + std::to_string(r + 1) + ") is " +
                        show_byte(static_cast<unsigned char>(rec[pos])) + ", expected " + expected);
    };
    if (rec[0] != ' ' && rec[0] != '-') throw bad(0, "a sign (space or '-')");
    // Five digits give at most 99999, far inside int32_t. For the digits 00123 the magnitude stays
    // 0 twice, then goes 1, 12, 123.
    int32_t magnitude = 0;
    for (std::size_t pos = 1; pos <= 5; ++pos) {
      if (rec[pos] < '0' || rec[pos] > '9') throw bad(pos, "a digit");
      magnitude = magnitude * 10 + (rec[pos] - '0');
    }
    if (rec[6] != '\r') throw bad(6, "a carriage return (0x0D)");
    values.push_back(rec[0] == '-' ? -magnitude : magnitude);
  }
  return values;
}

// Records shifted by whole records still look well formed; each value must
// also be one that its position can hold.
namespace {
void check_range(int32_t value, int32_t low, int32_t high, const char* name, char request) {
  if (value >= low && value <= high) return;
  throw ReplyError(std::string("implausible reply to \"") + request + "\": " + name + " reads " +
                   std::to_string(value) + ", outside " + std::to_string(low) + " to " + std::to_string(high));
}

constexpr uint32_t kStatusMask = SRbit_STB | SRbit_Running | SRbit_SyncEn | SRbit_TonEn | SRbit_AftSt | SRbit_ExtCtrl |
                                 SRbit_RunReq | SRbit_BurstMode;
constexpr uint32_t kFaultMask = FRbit_External | FRbit_OverCurr | FRbit_OpenLoop | FRbit_Uinput | FRbit_CapMode;
// Both masks are the low bits without a gap: within the mask is within 0 to it.
static_assert((kStatusMask & (kStatusMask + 1)) == 0 && (kFaultMask & (kFaultMask + 1)) == 0);
// What the firmware computes from 12-bit results (filtered values never pass
// the largest scaled sample).
constexpr int32_t kLargestSample = 4095;
// Shifting right by 12 divides by 4096, so the top value stays just below the range: a range of
// 1000 would give 4095000 >> 12 = 999.
constexpr int32_t kUinMax = (kLargestSample * U_IN_RANGE) >> 12;
constexpr int32_t kIinMax = (kLargestSample * I_IN_RANGE) >> 12;
// The largest sample gives the lower limit and sample 0 the upper one, which holds only while
// F_OUT_GAIN is negative; with a positive gain the two would have to swap.
const int32_t kFoutMin = static_cast<int32_t>(F_OUT_OFFSET + F_OUT_GAIN * static_cast<float>(kLargestSample));
const int32_t kFoutMax = static_cast<int32_t>(F_OUT_OFFSET);
}  // namespace

StatusReply decode_status(std::string_view bytes) {
  const auto v = decode_records(bytes, 2, 'J');
  check_range(v[0], 0, static_cast<int32_t>(kStatusMask), "the status word", 'J');
  check_range(v[1], 0, static_cast<int32_t>(kFaultMask), "the fault word", 'J');
  return {static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1])};
}

MeasureReply decode_measure(std::string_view bytes) {
  const auto v = decode_records(bytes, 4, 'M');
  check_range(v[0], 0, kUinMax, "Uin_filtered", 'M');
  check_range(v[1], 0, kIinMax, "Iin_filtered", 'M');
  check_range(v[2], kFoutMin, kFoutMax, "Fout_real", 'M');
  // 99999 is the most that five digits can hold, so for this record the check only rejects a
  // negative value.
  check_range(v[3], 0, 99999, "CapMode_counter", 'M');
  return {v[0], v[1], v[2], v[3]};
}

std::vector<std::string> status_bit_names(uint32_t word) { return names(word, kStatusBits); }
std::vector<std::string> fault_bit_names(uint32_t word) { return names(word, kFaultBits); }

std::string khz(int32_t fout) {
  // The sign is written apart because integer division loses it for small values: -50 / 100 is 0,
  // but the text must read -0.50.
  const int32_t magnitude = std::abs(fout);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%s%d.%02d", fout < 0 ? "-" : "", magnitude / 100, magnitude % 100);
  return buf;
}

std::string format_status(const StatusReply& r) {
  char buf[64];
  std::string out;
  std::snprintf(buf, sizeof buf, "Status_register %5u: ", r.status);
  out += buf + joined(status_bit_names(r.status)) + "\n";
  std::snprintf(buf, sizeof buf, "Fault_register  %5u: ", r.fault);
  out += buf + joined(fault_bit_names(r.fault)) + "\n";
  return out;
}

std::string format_measure(const MeasureReply& r) {
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "Uin_filtered    %6d  input-voltage units\n"
                "Iin_filtered    %6d  input-current units\n"
                "Fout_real       %6s  kHz (%d x 10 Hz)\n"
                "CapMode_counter %6d\n",
                r.uin, r.iin, khz(r.fout).c_str(), r.fout, r.capmode);
  return buf;
}

nlohmann::json status_json(const StatusReply& r) {
  // Each inner pair of a string key and a value makes nlohmann::json build an object, and the
  // vector of names becomes an array. With no bits set that array is empty, whereas the text form
  // prints none.
  return {{"status", {{"value", r.status}, {"bits", status_bit_names(r.status)}}},
          {"fault", {{"value", r.fault}, {"bits", fault_bit_names(r.fault)}}}};
}

nlohmann::json measure_json(const MeasureReply& r) {
  return {{"Uin_filtered", r.uin},
          {"Iin_filtered", r.iin},
          {"Fout_real", r.fout},
          {"frequency_kHz", static_cast<double>(r.fout) / 100.0},
          {"CapMode_counter", r.capmode}};
}

}  // namespace tovane::monitor
