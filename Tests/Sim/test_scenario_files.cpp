// Scenario files: what a good file turns into, and the message a bad one
// gets. Every bad file must end in a ScenarioError that names the file and
// the key, never in another exception or a crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "scenario.h"

namespace {

using namespace tovane::sim;
namespace fs = std::filesystem;

// Accepted input for expect_good, which checks this text and kGoodJson against one set of
// expectations, so a value changed here must change in all three. The events stand out of time
// order on purpose (1.5, 1.2, 1.8 s) to show that loading sorts them. The magnetizing inductance
// is left out so that a default can be seen to survive.
const char* kGoodToml = R"(
name = "step"
description = "a load step"
duration_s = 2.0
plant = "averaged"

[stage]
load_resistance_ohm = 1.54
source_voltage_v = 380
resonant_capacitance_f = 174e-9
output_precharge_v = 12

[controller]
kp_hz_per_v = 2500
min_hz = 45000

[[events]]
at_s = 1.5
load_resistance_ohm = 0.77

[[events]]
at_s = 1.2
adc_fault = { channel = 3, kind = "stuck", value = 900 }

[[events]]
at_s = 1.8
command_release = true
)";

const char* kGoodJson = R"({
  "name": "step", "description": "a load step", "duration_s": 2.0, "plant": "averaged",
  "stage": {"load_resistance_ohm": 1.54, "source_voltage_v": 380, "resonant_capacitance_f": 174e-9,
            "output_precharge_v": 12},
  "controller": {"kp_hz_per_v": 2500, "min_hz": 45000},
  "events": [
    {"at_s": 1.5, "load_resistance_ohm": 0.77},
    {"at_s": 1.2, "adc_fault": {"channel": 3, "kind": "stuck", "value": 900}},
    {"at_s": 1.8, "command_release": true}
  ]
})";

// Takes a Scenario from either format. It has to return void because ASSERT_EQ leaves the function
// with a plain return; that ends only this helper, so the calling test still goes on to its next
// file.
void expect_good(const Scenario& s) {
  EXPECT_EQ(s.name, "step");
  EXPECT_EQ(s.description, "a load step");
  EXPECT_DOUBLE_EQ(s.duration_s, 2.0);
  EXPECT_EQ(s.plant, PlantKind::Averaged);
  EXPECT_DOUBLE_EQ(s.stage.load_resistance_ohm, 1.54);
  EXPECT_DOUBLE_EQ(s.stage.source_voltage_v, 380.0);
  EXPECT_DOUBLE_EQ(s.stage.resonant_capacitance_f, 174e-9);
  // Neither text sets this key, so the expected value comes from a default-constructed PlantParams
  // and follows any change of the default.
  EXPECT_DOUBLE_EQ(s.stage.magnetizing_inductance_h, PlantParams{}.magnetizing_inductance_h) << "default kept";
  // Written under [stage] as output_precharge_v, but it lands in the scenario itself and not in
  // its stage parameters.
  EXPECT_DOUBLE_EQ(s.precharge_v, 12.0);
  EXPECT_DOUBLE_EQ(s.controller.kp_hz_per_v, 2500.0);
  EXPECT_DOUBLE_EQ(s.controller.min_hz, 45000.0);
  // Fatal, unlike the checks around it: the lines below index events[0] to events[2] and would
  // read past the end of a shorter list.
  ASSERT_EQ(s.events.size(), 3u);
  // In time order, whatever the file's order.
  EXPECT_DOUBLE_EQ(s.events[0].at_s, 1.2);
  EXPECT_EQ(s.events[0].kind, ScenarioEvent::AdcFault);
  EXPECT_EQ(s.events[0].channel, 3u);
  EXPECT_EQ(s.events[0].fault.kind, ChannelFault::Stuck);
  EXPECT_DOUBLE_EQ(s.events[0].fault.value, 900.0);
  EXPECT_EQ(s.events[1].kind, ScenarioEvent::LoadResistance);
  EXPECT_DOUBLE_EQ(s.events[1].value, 0.77);
  EXPECT_EQ(s.events[2].kind, ScenarioEvent::CommandHold);
  // Hold and release share the kind CommandHold and differ in the value: a hold carries its
  // frequency (78000 in the built-in kinds test), a release any negative number.
  EXPECT_LT(s.events[2].value, 0.0) << "a release";
}

// Gives each test an empty folder of its own and removes it afterwards, also when an ASSERT has
// ended the test body early.
class ScenarioFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart, the test name keeps the
    // tests within one program apart.
    dir_ = fs::temp_directory_path() / ("tovane-scenario-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    // The stream is a temporary, closed and flushed at the end of this statement, so the file is
    // complete before its path is returned. Binary mode keeps the bytes exactly as given.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  fs::path dir_;
};

// The message of the ScenarioError that `load` throws; fails on any other outcome.
template <typename F>
std::string error_of(F load) {
  // Handlers are tried in order, so the ScenarioError one must stay ahead of the general one,
  // which would otherwise take any error derived from std::exception.
  try {
    load();
  } catch (const ScenarioError& e) {
    return e.what();
  } catch (const std::exception& e) {
    // ADD_FAILURE records the failure without returning, which a function with a result needs. The
    // empty string then also fails the callers that compare the message or require it not to be
    // empty.
    ADD_FAILURE() << "not a ScenarioError: " << e.what();
    return {};
  }
  ADD_FAILURE() << "accepted";
  return {};
}

TEST_F(ScenarioFiles, GoodTomlAndJsonFilesGiveTheSameScenario) {
  expect_good(load_scenario_file(write("step.toml", kGoodToml)));
  expect_good(load_scenario_file(write("step.json", kGoodJson)));
}

// Every entry directly in the folder has to load as a scenario, so a stray file or a subfolder
// there fails this test.
TEST_F(ScenarioFiles, TheExampleFilesLoad) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(TOVANE_SCENARIO_DIR)) {
    SCOPED_TRACE(entry.path().string());
    const Scenario s = load_scenario_file(entry.path().string());
    // The stem drops the folder and the ending: a file step.toml must hold the name "step".
    EXPECT_EQ(s.name, entry.path().stem().string()) << "named like its file";
    EXPECT_FALSE(s.events.empty());
    ++files;
  }
  // Without a minimum, an empty folder would pass with the loop body never run.
  EXPECT_GE(files, 2);
}

TEST_F(ScenarioFiles, EveryBuiltInEventKindAndTheDefaultsLoad) {
  // Leaves out name and plant to show their defaults: the origin, given as the third argument,
  // becomes the name, and the plant becomes Exact.
  const Scenario s = parse_scenario(R"(
duration_s = 3
[[events]]
at_s = 0.5
source_voltage_v = 300
[[events]]
at_s = 0.6
short_circuit = true
[[events]]
at_s = 0.7
feedback = "broken"
[[events]]
at_s = 0.8
command_hold_hz = 78000
[[events]]
at_s = 0.9
adc_fault = { channel = 0, kind = "noisy", value = 20 }
)",
                                    "toml", "kinds.toml");
  EXPECT_EQ(s.name, "kinds.toml") << "named after its origin";
  EXPECT_EQ(s.plant, PlantKind::Exact);
  ASSERT_EQ(s.events.size(), 5u);
  EXPECT_EQ(s.events[0].kind, ScenarioEvent::SourceVoltage);
  EXPECT_EQ(s.events[1].kind, ScenarioEvent::ShortCircuit);
  EXPECT_EQ(s.events[2].kind, ScenarioEvent::Feedback);
  // "broken" is stored as the number 1.0 in the event's common value field.
  EXPECT_EQ(s.events[2].value, 1.0);
  EXPECT_EQ(s.events[3].kind, ScenarioEvent::CommandHold);
  EXPECT_EQ(s.events[3].value, 78000.0);
  EXPECT_EQ(s.events[4].fault.kind, ChannelFault::Noisy);
}

TEST_F(ScenarioFiles, FilesThatCannotBeReadAreNamed) {
  const std::string missing = (dir_ / "nowhere.toml").string();
  EXPECT_EQ(error_of([&] { load_scenario_file(missing); }), missing + ": no such file");
  // A folder with an accepted ending, so the refusal must come from the kind of entry and not from
  // its name.
  fs::create_directories(dir_ / "folder.json");
  EXPECT_EQ(error_of([&] { load_scenario_file((dir_ / "folder.json").string()); }),
            (dir_ / "folder.json").string() + ": not a regular file");
  // The content would be a valid scenario; only the ending is wrong.
  const std::string text = write("notes.txt", "duration_s = 1\n");
  EXPECT_EQ(error_of([&] { load_scenario_file(text); }), text + ": a scenario file ends in .toml or .json");
  // An empty text is valid TOML without keys, so the error is the missing required key and not a
  // syntax error.
  const std::string empty = write("empty.toml", "");
  EXPECT_EQ(error_of([&] { load_scenario_file(empty); }), empty + ": 'duration_s' is missing");
}

TEST_F(ScenarioFiles, SyntaxErrorsGiveTheirPosition) {
  const std::string toml = error_of([] { parse_scenario("duration_s = 1.0\n[stage\nload = 2\n", "toml", "bad.toml"); });
  EXPECT_NE(toml.find("bad.toml: not valid TOML (line 2, column "), std::string::npos) << toml;
  const std::string json = error_of([] { parse_scenario("{\n  \"duration_s\": 1.0,\n  \"stage\": {,}\n}", "json", "bad.json"); });
  EXPECT_NE(json.find("bad.json: not valid JSON"), std::string::npos) << json;
  // Looked for separately from the start of the message, so other words may stand between the two.
  // The stray comma is on the third line of the text.
  EXPECT_NE(json.find("line 3, column"), std::string::npos) << json;
}

struct BadCase {
  const char* format;
  const char* text;
  const char* message;  // after "origin: "
};

TEST_F(ScenarioFiles, BadContentIsRefusedWithTheKeyAndWhatIsWrong) {
  // Entries are message beginnings, so some stop early, as "events[0] needs exactly one of" does
  // before the choices. The event with at_s given twice also lacks an action, so the duplicate
  // must be reported ahead of that. A doubled key is a syntax error in TOML but has its own
  // message in JSON.
  const BadCase cases[] = {
      // Unknown keys, at every level.
      {"toml", "duration_s = 1\nspeed = 2\n", "unknown key 'speed'"},
      {"toml", "duration_s = 1\n[stage]\nload_ohm = 2\n", "unknown key 'stage.load_ohm'"},
      {"json", R"({"duration_s": 1, "controller": {"gain": 1}})", "unknown key 'controller.gain'"},
      {"toml", "duration_s = 1\n[[events]]\nat_s = 0.5\nload_resistance_ohm = 1\nwhen = 2\n", "unknown key 'events[0].when'"},
      {"json", R"({"duration_s": 1, "events": [{"at_s": 0.5, "adc_fault": {"channel": 0, "kind": "none", "level": 1}}]})",
       "unknown key 'events[0].adc_fault.level'"},
      // Out of range, with the allowed range.
      {"toml", "duration_s = 0\n", "'duration_s' = 0 is out of range (0.001 to 7200 s)"},
      {"toml", "duration_s = 1\n[stage]\nsource_voltage_v = -5\n", "'stage.source_voltage_v' = -5 is out of range (0 to 1000 V)"},
      {"toml", "duration_s = 1\n[stage]\nload_resistance_ohm = nan\n", "'stage.load_resistance_ohm' = nan is out of range"},
      {"json", R"({"duration_s": 1, "events": [{"at_s": 1.5, "feedback": "broken"}]})",
       "'events[0].at_s' = 1.5 is out of range (0 to 1 s (within the duration))"},
      {"json", R"({"duration_s": 1, "events": [{"at_s": 0.5, "command_hold_hz": 30000}]})",
       "'events[0].command_hold_hz' = 30000 is out of range (40000 to 250000 Hz)"},
      {"toml", "duration_s = 1\n[controller]\nmin_hz = 200000\nmax_hz = 100000\n", "'controller.min_hz' must be below 'controller.max_hz'"},
      {"toml", "duration_s = 1\n[[events]]\nat_s = 0.1\nadc_fault = { channel = 2, kind = \"stuck\", value = 1 }\n",
       "'events[0].adc_fault.channel' must be 0, 3, 4 or 5"},
      // Wrong types.
      {"toml", "duration_s = \"long\"\n", "'duration_s' must be a number"},
      {"json", R"({"duration_s": true})", "'duration_s' must be a number"},
      {"toml", "duration_s = 1\nstage = 5\n", "'stage' must be a table"},
      {"json", R"({"duration_s": 1, "events": {"at_s": 0}})", "'events' must be a list of tables"},
      {"json", R"({"duration_s": 1, "events": [3]})", "'events[0]' must be a table"},
      {"json", R"([1, 2])", "the top level must be a table"},
      {"toml", "duration_s = 1\nname = 4\n", "'name' must be a string"},
      {"toml", "duration_s = 1\n[[events]]\nat_s = 0.1\nshort_circuit = 1\n", "'events[0].short_circuit' must be true or false"},
      {"toml", "duration_s = 1\ncreated = 2024-01-01\n", "unknown key 'created'"},
      // Missing or contradictory content.
      {"json", R"({"name": "x"})", "'duration_s' is missing"},
      {"json", R"({"duration_s": 1, "events": [{"load_resistance_ohm": 1}]})", "'events[0].at_s' is missing"},
      {"json", R"({"duration_s": 1, "events": [{"at_s": 0.5, "adc_fault": {"channel": 0}}]})",
       "'events[0].adc_fault.kind' is missing"},
      {"json", R"({"duration_s": 1, "events": [{"at_s": 0.5, "adc_fault": {"channel": 0, "kind": "stuck"}}]})",
       "'events[0].adc_fault.value' is missing"},
      {"json", R"({"duration_s": 1, "events": [{"at_s": 0.5}]})", "events[0] needs exactly one of"},
      {"json", R"({"duration_s": 1, "events": [{"at_s": 0.5, "feedback": "broken", "short_circuit": true}]})",
       "events[0] needs exactly one of"},
      {"json", R"({"duration_s": 1, "duration_s": 2})", "key 'duration_s' is given twice"},
      {"json", R"({"duration_s": 1, "stage": {"load_resistance_ohm": 1, "load_resistance_ohm": 2}})",
       "key 'stage.load_resistance_ohm' is given twice"},
      {"json", R"({"duration_s": 1, "events": [{"at_s": 0.1, "feedback": "broken"}, {"at_s": 0.2, "at_s": 0.3}]})",
       "key 'events[1].at_s' is given twice"},
      {"toml", "duration_s = 1\nduration_s = 2\n", "not valid TOML (line 2"},
      {"json", R"({"duration_s": 1, "plant": "fast"})", "'plant' must be \"exact\" or \"averaged\", not \"fast\""},
      {"json", R"({"duration_s": 1, "events": [{"at_s": 0.5, "feedback": "loose"}]})",
       "'events[0].feedback' must be \"broken\" or \"restored\", not \"loose\""},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string what = error_of([&] { parse_scenario(c.text, c.format, "f"); });
    // Searching backwards from position 0 can match only at the very start, so this means "begins
    // with": 0 on a match, npos otherwise. For the first case the message must begin with "f:
    // unknown key 'speed'".
    EXPECT_EQ(what.rfind(std::string("f: ") + c.message, 0), 0u) << what;
  }
}

// Apart from the last check, the wording is left open: error_of already fails on anything but a
// ScenarioError, and a non-empty message is enough. A real crash would end the whole test program.
TEST_F(ScenarioFiles, HostileInputEndsInAnErrorNotACrash) {
  // Nesting this deep can exhaust the stack of a parser that calls itself once per level.
  const std::string deep_json = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(error_of([&] { parse_scenario(deep_json, "json", "deep.json"); }).empty());
  const std::string deep_toml = "duration_s = 1\nx = " + std::string(5000, '[') + std::string(5000, ']') + "\n";
  EXPECT_FALSE(error_of([&] { parse_scenario(deep_toml, "toml", "deep.toml"); }).empty());
  // The bytes ff and fe never occur in valid UTF-8; here and in the JSON case below they sit
  // inside a quoted string, where a parser might pass them through.
  EXPECT_FALSE(error_of([] { parse_scenario(std::string("duration_s = \"\xff\xfe\"\n"), "toml", "utf.toml"); }).empty());
  EXPECT_FALSE(error_of([] { parse_scenario(std::string("{\"duration_s\": \"\xff\"}"), "json", "utf.json"); }).empty());
  // The explicit length matters: built from the literal alone, the string would stop at the first
  // zero byte and be empty.
  EXPECT_FALSE(error_of([] { parse_scenario(std::string("\0\0\0", 3), "json", "nul.json"); }).empty());
  // The text is well-formed, so only the format name can be refused. This calls the parser
  // directly, as a file with such an ending is already turned away by load_scenario_file.
  EXPECT_EQ(error_of([] { parse_scenario("{}", "yaml", "x.yaml"); }), "x.yaml: unknown format 'yaml' (toml or json)");
}

}  // namespace
