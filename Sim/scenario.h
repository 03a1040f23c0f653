// Scenarios: what the simulated converter goes through. A scenario is a stage
// (input voltage, load, output at the start), the external controller's
// settings, a duration and timed disturbances. Built-in scenarios cover the
// firmware's behaviours; others come from TOML or JSON files (Sim/README.md
// describes the format), checked key by key with clear messages.
#ifndef TOVANE_SIM_SCENARIO_H
#define TOVANE_SIM_SCENARIO_H

#include <stdexcept>
#include <string>
#include <vector>

#include "closed_loop.h"
#include "external_controller.h"
#include "plant_params.h"

namespace tovane::sim {

struct ScenarioEvent {
  enum Kind {
    SourceVoltage,   // value: volts
    LoadResistance,  // value: ohms
    ShortCircuit,    // output shorted (the plant's smallest load)
    Feedback,        // value: 1 broken, 0 restored
    CommandHold,     // value: Hz; negative releases the hold
    AdcFault,        // channel, fault
  };
  double at_s = 0.0;
  Kind kind = SourceVoltage;
  double value = 0.0;
  unsigned channel = 0;
  ChannelFault fault;
};

struct Scenario {
  std::string name;
  std::string description;
  double duration_s = 1.0;
  PlantParams stage;
  ControllerParams controller;
  double precharge_v = 0.0;
  PlantKind plant = PlantKind::Exact;  // the plant it runs on unless told otherwise
  std::vector<ScenarioEvent> events;  // in time order
};

// A scenario file that cannot be used; what() names the file and the key.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The built-in scenarios, by name ("default", "short-circuit", ...).
std::vector<std::string> builtin_scenario_names();
// Throws ScenarioError for an unknown name.
Scenario builtin_scenario(const std::string& name);

// From a .toml or .json file (by extension); throws ScenarioError.
Scenario load_scenario_file(const std::string& path);
// From text in the given format ("toml" or "json"); `origin` names it in messages.
Scenario parse_scenario(const std::string& text, const std::string& format, const std::string& origin);

// Puts the scenario's events on the loop's event queue.
void schedule(const Scenario& scenario, ClosedLoop& loop);

}  // namespace tovane::sim

#endif
