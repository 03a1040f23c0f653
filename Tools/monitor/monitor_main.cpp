// tovane-monitor: reads the Tovane converter's state over its serial monitor,
// from a real serial device or the host model's pseudo-terminal.
//
// Exit status: 0 done (or watch/log ended by Ctrl-C), 1 device or reply
// failure, 2 bad command line, 130 status/measure interrupted.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "fault_log.h"
#include "program_cli.h"
#include "replies.h"
#include "serial_link.h"

namespace {

using namespace tovane::monitor;
using std::chrono::milliseconds;

std::atomic<bool> stop_requested{false};
extern "C" void on_signal(int) { stop_requested = true; }

void catch_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a wait in poll() returns at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// Waits until `until` or Ctrl-C, whichever comes first.
void sleep_until(std::chrono::steady_clock::time_point until) {
  while (!stop_requested) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    ::poll(nullptr, 0, static_cast<int>(left));
  }
}

struct Settings {
  std::string device = "/dev/ttyUSB0";
  int timeout_ms = 1000;
  int interval_ms = 1000;
  bool json = false;
  std::string csv;
  long count = 0;
};

// A reply that is not accepted puts the link out of step: it may be a late
// reply to an earlier request, or the start of one.
template <typename Decode>
auto ask(SerialLink& link, const Settings& s, char letter, std::size_t size, Decode decode) {
  const std::string bytes = link.request(letter, size, milliseconds(s.timeout_ms));
  try {
    return decode(bytes);
  } catch (const ReplyError&) {
    link.reply_rejected();
    throw;
  }
}

StatusReply ask_status(SerialLink& link, const Settings& s) {
  return ask(link, s, 'J', kStatusReplySize, decode_status);
}

MeasureReply ask_measure(SerialLink& link, const Settings& s) {
  return ask(link, s, 'M', kMeasureReplySize, decode_measure);
}

// The next instant on the interval's grid after now: rows missed while a
// request waited are skipped, not caught up with requests back to back
// (which would keep the line from ever going quiet).
std::chrono::steady_clock::time_point next_slot(std::chrono::steady_clock::time_point slot, const Settings& s) {
  const auto interval = milliseconds(s.interval_ms);
  slot += interval;
  const auto now = std::chrono::steady_clock::now();
  if (slot < now) slot += ((now - slot) / interval + 1) * interval;
  return slot;
}

int watch(SerialLink& link, const Settings& s) {
  const bool in_place = isatty(STDOUT_FILENO);
  auto next = std::chrono::steady_clock::now();
  while (!stop_requested) {
    std::string screen = "tovane-monitor: " + s.device + " every " + std::to_string(s.interval_ms) + " ms, " +
                         utc_timestamp(std::chrono::system_clock::now()) + " (Ctrl-C ends)\n\n";
    try {
      // J, then M: two statements, as the operands of one expression may be
      // evaluated in either order.
      const StatusReply status = ask_status(link, s);
      const MeasureReply measure = ask_measure(link, s);
      screen += format_status(status) + "\n" + format_measure(measure);
    } catch (const ReplyError& e) {
      screen += std::string(e.what()) + "\n";  // the line may recover: try again next time
    }
    std::fputs(in_place ? "\x1b[H\x1b[J" : "\n", stdout);
    std::fputs(screen.c_str(), stdout);
    std::fflush(stdout);
    next = next_slot(next, s);
    sleep_until(next);
  }
  return 0;
}

int log(SerialLink& link, const Settings& s) {
  std::FILE* file = std::fopen(s.csv.c_str(), "a");
  if (file == nullptr) {
    std::fprintf(stderr, "tovane-monitor: cannot open %s: %s\n", s.csv.c_str(), std::strerror(errno));
    return 1;
  }
  std::fseek(file, 0, SEEK_END);
  bool ok = std::ftell(file) != 0 || std::fputs(csv_header().c_str(), file) >= 0;
  FaultEdges edges;
  long rows = 0;
  auto next = std::chrono::steady_clock::now();
  while (ok && !stop_requested && (s.count == 0 || rows < s.count)) {
    const std::string now = utc_timestamp(std::chrono::system_clock::now());
    try {
      const StatusReply status = ask_status(link, s);
      const MeasureReply measure = ask_measure(link, s);
      ok = std::fputs(csv_row(now, status, measure).c_str(), file) >= 0 && std::fflush(file) == 0;
      ++rows;
      for (const auto& line : edges.update(status.fault)) std::printf("%s %s\n", now.c_str(), line.c_str());
      std::fflush(stdout);
    } catch (const ReplyError& e) {
      std::fprintf(stderr, "tovane-monitor: %s %s\n", now.c_str(), e.what());
    }
    if (s.count != 0 && rows >= s.count) break;
    next = next_slot(next, s);
    sleep_until(next);
  }
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "tovane-monitor: cannot write %s: %s\n", s.csv.c_str(), std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr, "tovane-monitor: %ld rows appended to %s\n", rows, s.csv.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Reads the Tovane converter's state over its serial monitor (9600 bit/s, 8N1)."};
  tovane::cli::set_conventions(app, "tovane-monitor",
                               "  0    done (watch and log: ended by Ctrl-C or --count)\n"
                               "  1    device or reply failure\n"
                               "  2    bad command line\n"
                               "  130  status or measure interrupted by Ctrl-C");
  // At most one; none is reported below with the list, an unknown word by
  // CLI11 as not expected (a required subcommand would hide the word).
  app.require_subcommand(0, 1);
  app.fallthrough();
  Settings s;
  std::string device_option, device_word;
  app.add_option("-d,--device", device_option,
                 "serial device, or the pty that tovane-host-serial printed (default " + s.device + ")");
  app.add_option("device", device_word, "the device, as picocom and miniterm take it: tovane-monitor DEVICE status");
  app.add_option("-t,--timeout", s.timeout_ms, "milliseconds to wait for a whole reply")
      ->check(tovane::cli::Number)
      ->check(CLI::Range(50, 60000))
      ->capture_default_str();

  auto* status = app.add_subcommand("status", "ask \"J\": the status and fault words, every bit by name");
  status->add_flag("--json", s.json, "one JSON object, for scripts");
  auto* measure = app.add_subcommand("measure",
                                     "ask \"M\": input voltage and current, frequency command, "
                                     "capacitive-mode count");
  measure->add_flag("--json", s.json, "one JSON object, for scripts");
  auto* watch_cmd = app.add_subcommand("watch", "show both replies, refreshed in place until Ctrl-C");
  watch_cmd->add_option("-i,--interval", s.interval_ms, "milliseconds between refreshes")
      ->check(tovane::cli::Number)
      ->check(CLI::Range(100, 3600000))
      ->capture_default_str();
  auto* log_cmd = app.add_subcommand("log",
                                     "append timestamped rows of both replies to a CSV file until Ctrl-C; "
                                     "print a line whenever a fault bit rises or falls");
  log_cmd->add_option("--csv", s.csv, "file to append to (a header is written when it is new)")->required();
  log_cmd->add_option("-i,--interval", s.interval_ms, "milliseconds between rows")
      ->check(tovane::cli::Number)
      ->check(CLI::Range(100, 3600000))
      ->capture_default_str();
  log_cmd->add_option("--count", s.count, "stop after this many rows (0: until Ctrl-C)")
      ->check(tovane::cli::Number)
      ->check(CLI::Range(0L, 1000000000L));

  if (const int parsed = tovane::cli::parse(app, argc, argv, "tovane-monitor"); parsed >= 0) return parsed;
  if (app.get_subcommands().empty()) {
    // A lone word lands in the device's place: it was meant as the command.
    if (!device_word.empty())
      std::fprintf(stderr, "tovane-monitor: '%s' is no command: ", device_word.c_str());
    else
      std::fprintf(stderr, "tovane-monitor: ");
    std::fprintf(stderr, "give a command: status, measure, watch or log (--help for more)\n");
    return tovane::cli::kUsageError;
  }
  if (!device_option.empty() && !device_word.empty() && device_option != device_word) {
    std::fprintf(stderr, "tovane-monitor: two devices, %s and %s: give one (--help for more)\n", device_option.c_str(),
                 device_word.c_str());
    return tovane::cli::kUsageError;
  }
  if (!device_option.empty()) s.device = device_option;
  if (!device_word.empty()) s.device = device_word;

  catch_signals();
  try {
    SerialLink link(s.device, &stop_requested);
    if (*status) {
      const StatusReply r = ask_status(link, s);
      std::fputs(s.json ? (status_json(r).dump() + "\n").c_str() : format_status(r).c_str(), stdout);
    } else if (*measure) {
      const MeasureReply r = ask_measure(link, s);
      std::fputs(s.json ? (measure_json(r).dump() + "\n").c_str() : format_measure(r).c_str(), stdout);
    } else if (*watch_cmd) {
      return watch(link, s);
    } else if (*log_cmd) {
      return log(link, s);
    }
  } catch (const Interrupted&) {
    return (*watch_cmd || *log_cmd) ? 0 : 130;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovane-monitor: %s\n", e.what());
    return 1;
  }
  return 0;
}
