// The serial monitor's replies as the firmware sends them: seven-byte records
// (sign, five digits, carriage return), two for "J" (status and fault words),
// four for "M" (input voltage, input current, frequency command, capacitive-mode
// count); and how tovane-monitor shows them.
#ifndef TOVANE_TOOLS_MONITOR_REPLIES_H
#define TOVANE_TOOLS_MONITOR_REPLIES_H

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovane::monitor {

constexpr std::size_t kRecordSize = 7;
constexpr std::size_t kStatusReplySize = 2 * kRecordSize;
constexpr std::size_t kMeasureReplySize = 4 * kRecordSize;

// A reply that is missing, short or malformed; the message says which byte.
struct ReplyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct StatusReply {
  uint32_t status;  // Status_register, SRbit_* bits
  uint32_t fault;   // Fault_register, FRbit_* bits
};

struct MeasureReply {
  int32_t uin;      // Uin_filtered, input-voltage units
  int32_t iin;      // Iin_filtered, input-current units
  int32_t fout;     // Fout_real, frequency command in 10 Hz
  int32_t capmode;  // CapMode_counter
};

// The values of the records in `bytes` (exactly records x 7 of them); throws
// ReplyError naming the first byte out of place. `request` is for messages.
std::vector<int32_t> decode_records(std::string_view bytes, std::size_t records, char request);
StatusReply decode_status(std::string_view bytes);
MeasureReply decode_measure(std::string_view bytes);

// Names of the bits set, lowest first; a bit without a name shows as "bit<n>".
std::vector<std::string> status_bit_names(uint32_t word);
std::vector<std::string> fault_bit_names(uint32_t word);

// 14386 (x 10 Hz) as "143.86".
std::string khz(int32_t fout);

std::string format_status(const StatusReply& reply);
std::string format_measure(const MeasureReply& reply);
nlohmann::json status_json(const StatusReply& reply);
nlohmann::json measure_json(const MeasureReply& reply);

}  // namespace tovane::monitor

#endif
