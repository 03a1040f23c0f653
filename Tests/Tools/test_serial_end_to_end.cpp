// End to end: the firmware's own main on the chip model, its UART on the line
// model attached to a pseudo-terminal and paced to the wall clock, and the
// tovane-monitor program asking "J" and "M" over that pty as it would over a
// USB serial adapter. Everything has a time limit; nothing can hang.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Tovane_main.h"
#include "host.h"
#include "pty_port.h"
#include "run_program.h"
#include "serial_host.h"

// Known values for the monitor to report, put in place just before each pass
// of the real SerialBus_observer (the link wraps it), so that the state
// machine's own writes in the same pass cannot change what is sent.
extern "C" void __real__Z18SerialBus_observerv();
extern "C" void __wrap__Z18SerialBus_observerv() {
  Status_register = 110u;
  Fault_register = 8u;
  Uin_filtered = 4012;
  Iin_filtered = 1234;
  Fout_real = -14386;
  CapMode_counter = 3;
  __real__Z18SerialBus_observerv();
}

namespace {

TEST(SerialEndToEnd, TheClientReadsWhatTheFirmwareHoldsOverAPty) {
  tovane::host::reset();
  tovane::host::PtyPort pty;
  const std::vector<std::vector<std::string>> runs = {
      {TOVANE_MONITOR, "--device", pty.path(), "--timeout", "3000", "status", "--json"},
      {TOVANE_MONITOR, "--device", pty.path(), "--timeout", "3000", "measure", "--json"},
      {TOVANE_MONITOR, "--device", pty.path(), "--timeout", "3000", "status"},
  };
  std::vector<ProgramResult> results(runs.size());
  char out_name[] = "/tmp/tovane-e2e-out-XXXXXX";
  char err_name[] = "/tmp/tovane-e2e-err-XXXXXX";
  ::close(mkstemp(out_name));
  ::close(mkstemp(err_name));

  size_t next = 0;
  pid_t running = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  tovane::host::SerialHostOptions options;
  options.keep_running = [&] {
    if (running > 0) {
      int status = 0;
      if (waitpid(running, &status, WNOHANG) != running) {
        if (std::chrono::steady_clock::now() < deadline) return true;
        kill(running, SIGKILL);
        waitpid(running, &status, 0);
        return false;
      }
      results[next].exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      results[next].out = slurp(out_name);
      results[next].err = slurp(err_name);
      running = -1;
      ++next;
    }
    if (next == runs.size()) return false;
    running = start_program(runs[next], out_name, err_name);
    return running > 0;
  };
  const auto run = tovane::host::run_firmware_on_pty(pty, options);
  tovane::host::reset();
  ::unlink(out_name);
  ::unlink(err_name);

  ASSERT_EQ(next, runs.size()) << "the client did not finish in time";
  for (const auto& r : results) EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto status = nlohmann::json::parse(results[0].out);
  EXPECT_EQ(status["status"]["value"], 110);
  EXPECT_EQ(status["status"]["bits"], nlohmann::json({"Running", "SyncEn", "TonEn", "ExtCtrl", "RunReq"}));
  EXPECT_EQ(status["fault"]["value"], 8);
  EXPECT_EQ(status["fault"]["bits"], nlohmann::json({"Uinput"}));
  const auto measure = nlohmann::json::parse(results[1].out);
  EXPECT_EQ(measure["Uin_filtered"], 4012);
  EXPECT_EQ(measure["Iin_filtered"], 1234);
  EXPECT_EQ(measure["Fout_real"], -14386);
  EXPECT_EQ(measure["frequency_kHz"], -143.86);
  EXPECT_EQ(measure["CapMode_counter"], 3);
  EXPECT_EQ(results[2].out,
            "Status_register   110: Running SyncEn TonEn ExtCtrl RunReq\n"
            "Fault_register      8: Uinput\n");
  // One request letter in and one whole reply out per client run.
  EXPECT_EQ(run.bytes_received, 3u);
  EXPECT_EQ(run.bytes_sent, 14u + 28u + 14u);
}

}  // namespace
