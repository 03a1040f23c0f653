// End to end: tovane-sim --serial with its firmware's UART on a pty, paced to
// the wall clock, and tovane-monitor asking it over that pty as a user would.
// Both are separate programs with time limits; nothing can hang.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "../Tools/run_program.h"
#include "Tovane_config.h"

namespace {

using namespace std::chrono_literals;

struct TempFile {
  TempFile() { ::close(mkstemp(name)); }
  ~TempFile() { ::unlink(name); }
  char name[32] = "/tmp/tovane-sim-e2e-XXXXXX";
};

TEST(SimSerial, TheMonitorTalksToTheSimulatedConverterOverItsPty) {
  TempFile out, err;
  const pid_t sim = start_program({TOVANE_SIM, "default", "--plant", "averaged", "--duration", "4", "--serial",
                                   "--quiet", "--no-progress"},
                                  out.name, err.name);
  ASSERT_GT(sim, 0);

  // The pty path, as the program prints it.
  std::string pty;
  const std::regex announced("UART is on (/dev/pts/[0-9]+)");
  for (auto limit = std::chrono::steady_clock::now() + 10s; pty.empty() && std::chrono::steady_clock::now() < limit;) {
    std::smatch m;
    const std::string text = slurp(out.name);
    if (std::regex_search(text, m, announced)) {
      pty = m[1];
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  EXPECT_FALSE(pty.empty()) << slurp(out.name) << slurp(err.name);

  // Status until the converter runs under external control (about 1.07 s of
  // converter time, paced to the wall clock), then the measurements.
  nlohmann::json status, measure;
  int status_rc = -1, measure_rc = -1;
  for (auto limit = std::chrono::steady_clock::now() + 10s; !pty.empty() && std::chrono::steady_clock::now() < limit;) {
    const ProgramResult r = run_program({TOVANE_MONITOR, "--device", pty, "--timeout", "2000", "status", "--json"}, 5s);
    status_rc = r.exit_code;
    if (r.exit_code != 0) break;
    status = nlohmann::json::parse(r.out, nullptr, false);
    if (status.is_object() && (status["status"]["value"].get<int>() & SRbit_ExtCtrl) != 0) {
      const ProgramResult m = run_program({TOVANE_MONITOR, "--device", pty, "--timeout", "2000", "measure", "--json"}, 5s);
      measure_rc = m.exit_code;
      measure = nlohmann::json::parse(m.out, nullptr, false);
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  const int sim_rc = wait_program(sim, 15s);

  EXPECT_EQ(status_rc, 0);
  ASSERT_TRUE(status.is_object());
  EXPECT_EQ(status["fault"]["value"], 0);
  EXPECT_NE(status["status"]["bits"].dump().find("ExtCtrl"), std::string::npos) << status.dump();
  EXPECT_EQ(measure_rc, 0);
  ASSERT_TRUE(measure.is_object());
  // 390 V on a 0.1 V unit, through the sense scaling.
  EXPECT_NEAR(measure["Uin_filtered"].get<double>(), 3900.0, 30.0);
  // Regulating 48 V near 124 kHz at 40 % load.
  EXPECT_GT(measure["Fout_real"].get<int>(), 11000);
  EXPECT_LT(measure["Fout_real"].get<int>(), 14000);
  EXPECT_EQ(sim_rc, 0) << "the simulation ends by itself after its duration";
  EXPECT_NE(slurp(out.name).find("end: 4.000 s simulated"), std::string::npos) << slurp(out.name);
}

// --hold: after a 0.2 s scenario the converter keeps running, its pty open,
// under the --link name, until Ctrl-C; then the program ends cleanly and the
// link goes.
TEST(SimSerial, HoldKeepsTheConverterOnItsLinkUntilInterrupted) {
  TempFile out, err;
  char dir[] = "/tmp/tovane-hold-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/converter";
  const pid_t sim = start_program({TOVANE_SIM, "default", "--plant", "averaged", "--duration", "0.2", "--serial",
                                   "--link", link, "--hold", "--quiet", "--no-progress"},
                                  out.name, err.name);
  ASSERT_GT(sim, 0);
  for (auto limit = std::chrono::steady_clock::now() + 10s;
       slurp(out.name).find("linked from") == std::string::npos && std::chrono::steady_clock::now() < limit;)
    std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(1s);  // well past the scenario's end
  const ProgramResult r = run_program({TOVANE_MONITOR, link, "--timeout", "2000", "measure", "--json"}, 5s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Uin_filtered"), std::string::npos) << r.out;
  int status = 0;
  EXPECT_EQ(waitpid(sim, &status, WNOHANG), 0) << "still running";
  kill(sim, SIGINT);
  EXPECT_EQ(wait_program(sim, 10s), 0) << slurp(err.name);
  EXPECT_NE(slurp(out.name).find("end: "), std::string::npos) << slurp(out.name);
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::is_symlink(link, ec));
  std::filesystem::remove_all(dir, ec);
}

// A plot that cannot be made says why, in the script's own words, and names
// no temporary file that is gone by then.
// The bench's idle line covers the start delay only: the stage off from the
// first loop pass to the bridge's first switching (1.05 s in `default`).
TEST(SimCli, TheBenchGivesTheRunAndItsIdleSpanInRealTime) {
  const ProgramResult r = run_program({TOVANE_SIM, "--bench", "default", "--plant", "averaged", "--bench-span", "1.2"}, 60s);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::smatch m;
  const std::regex run(R"(bench default +averaged +host +1\.20 s simulated in .*: [0-9.]+x real time\n)");
  EXPECT_TRUE(std::regex_search(r.out, m, run)) << r.out;
  const std::regex idle(
      R"(bench default +averaged +host +(1\.0[45]) s simulated in .* idle \(stage off, up to the first start\): [0-9.]+x real time\n)");
  EXPECT_TRUE(std::regex_search(r.out, m, idle)) << r.out;
  // A span that ends before the first start has no idle line.
  const ProgramResult shorter =
      run_program({TOVANE_SIM, "--bench", "default", "--plant", "averaged", "--bench-span", "0.5"}, 60s);
  EXPECT_EQ(shorter.out.find("idle"), std::string::npos) << shorter.out;
}

TEST(SimCli, AFailingPlotNamesTheCause) {
  const ProgramResult r =
      run_program({TOVANE_SIM, "default", "--duration", "0.01", "--quiet", "--plot", "/nonexistent/dir/x.png"}, 60s);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("tovane-sim: no plot: "), std::string::npos) << r.err;
  const bool script_said = r.err.find("/nonexistent/dir/x.png") != std::string::npos;
  const bool missing = r.err.find("python3-matplotlib") != std::string::npos || r.err.find("python3)") != std::string::npos;
  EXPECT_TRUE(script_said || missing) << r.err;
  // The temporary CSV is tovane-sim-PID.csv (the checkout itself may lie
  // under the temporary folder, so its path proves nothing).
  EXPECT_EQ(r.err.find("tovane-sim-"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("256"), std::string::npos) << r.err;
}

}  // namespace
