// What records or watches a run never changes it: the same scenario with
// every output on (CSV every tick, VCD with every gate edge, serial line,
// progress indicator) and without any gives the same event log and the same
// final state, bit for bit; a sparser CSV holds the same rows as a full one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sanitized_build.h"
#include "scenario.h"
#include "simulation.h"

namespace {

using namespace tovane::sim;
namespace fs = std::filesystem;

struct Final {
  RunResult result;
  PlantState state;
  ChargeCounters charge;
  double sensed_current = 0.0, sensed_output = 0.0, command = 0.0;
};

Final run(const Scenario& s, RunOptions o) {
  Final f;
  o.plant = PlantKind::Exact;
  o.at_end = [&f](ClosedLoop& loop) {
    f.state = loop.exact_plant()->state();
    f.charge = loop.exact_plant()->charge();
    f.sensed_current = loop.sensed_input_current();
    f.sensed_output = loop.sensed_output_voltage();
    f.command = loop.command_hz();
  };
  f.result = run_scenario(s, o);
  return f;
}

void expect_identical(const Final& a, const Final& b, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(a.result.changes.size(), b.result.changes.size());
  for (std::size_t k = 0; k < a.result.changes.size(); ++k) {
    EXPECT_EQ(a.result.changes[k].t_s, b.result.changes[k].t_s) << "change " << k;
    EXPECT_EQ(a.result.changes[k].status, b.result.changes[k].status) << "change " << k;
    EXPECT_EQ(a.result.changes[k].fault, b.result.changes[k].fault) << "change " << k;
  }
  EXPECT_EQ(a.state.tank_current_a, b.state.tank_current_a);
  EXPECT_EQ(a.state.resonant_capacitor_voltage_v, b.state.resonant_capacitor_voltage_v);
  EXPECT_EQ(a.state.magnetizing_current_a, b.state.magnetizing_current_a);
  EXPECT_EQ(a.state.output_capacitor_voltage_v, b.state.output_capacitor_voltage_v);
  EXPECT_EQ(a.state.bus_voltage_v, b.state.bus_voltage_v);
  EXPECT_EQ(a.charge.source_c, b.charge.source_c);
  EXPECT_EQ(a.charge.load_c, b.charge.load_c);
  EXPECT_EQ(a.sensed_current, b.sensed_current);
  EXPECT_EQ(a.sensed_output, b.sensed_output);
  EXPECT_EQ(a.command, b.command);
}

std::vector<std::string> lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The default scenario through its start, the full-load step and into light
// load with burst operation (the start only in the sanitizer build).
TEST(Recording, OutputsDoNotChangeTheRun) {
  Scenario s = builtin_scenario("default");
  s.duration_s = test::kSanitizedBuild ? test::kSanitizedSpanS : 2.25;
  const fs::path dir = fs::temp_directory_path() / ("tovane-recording-" + std::to_string(getpid()));
  fs::create_directories(dir);

  const Final plain = run(s, {});

  RunOptions all;
  all.csv_path = (dir / "every.csv").string();
  all.vcd_path = (dir / "all.vcd").string();
  all.serial = true;
  all.progress = true;
  all.print = [](const std::string&) {};
  const Final recorded = run(s, all);

  RunOptions sparse;
  sparse.csv_path = (dir / "sparse.csv").string();
  sparse.csv_every = 7;
  sparse.vcd_path = (dir / "window.vcd").string();
  sparse.vcd_from_s = 1.6;
  sparse.vcd_to_s = 1.61;
  const Final sampled = run(s, sparse);

  expect_identical(plain, recorded, "every output");
  expect_identical(plain, sampled, "sparse outputs");
  EXPECT_GT(plain.result.changes.size(), 10u);

  const auto every = lines(dir / "every.csv");
  const auto some = lines(dir / "sparse.csv");
  ASSERT_GT(some.size(), 1000u / (test::kSanitizedBuild ? 3u : 1u));
  EXPECT_EQ(some[0], every[0]) << "header";
  for (std::size_t k = 1; k < some.size(); ++k) {
    ASSERT_EQ(some[k], every[7 * k]) << "row " << k;
  }
  // Every status change reaches the VCD, also those between control ticks.
  std::ifstream vcd(dir / "all.vcd");
  const std::string text((std::istreambuf_iterator<char>(vcd)), std::istreambuf_iterator<char>());
  std::size_t burst_edges = 0;
  for (std::size_t at = text.find("\n1s7\n"); at != std::string::npos; at = text.find("\n1s7\n", at + 1)) ++burst_edges;
  std::size_t burst_entries = 0;
  bool was = false;
  for (const auto& c : plain.result.changes) {
    const bool is = (c.status & 0x80u) != 0;
    if (is && !was) ++burst_entries;
    was = is;
  }
  EXPECT_GT(burst_entries, test::kSanitizedBuild ? 5u : 10u);
  EXPECT_EQ(burst_edges, burst_entries);
  fs::remove_all(dir);
}

}  // namespace
