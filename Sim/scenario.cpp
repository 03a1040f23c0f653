#include "scenario.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "kernel.h"

namespace tovane::sim {

namespace {

using nlohmann::json;

// ---------------------------------------------------------------- built-in
constexpr double kHalfLoadOhm = 1.54;  // 48 V, 31 A: 1.5 kW
constexpr double kFullLoadOhm = 0.77;  // 48 V, 62 A: 3 kW
constexpr double kTenthLoadOhm = 7.7;  // 300 W
constexpr double kSourceRampS = 2e-3;   // input voltage changes take 2 ms
constexpr unsigned kSourceRampSteps = 100;

ScenarioEvent event(double at, ScenarioEvent::Kind kind, double value = 0.0) {
  ScenarioEvent e;
  e.at_s = at;
  e.kind = kind;
  e.value = value;
  return e;
}

Scenario base(const char* name, const char* description, double duration) {
  Scenario s;
  s.name = name;
  s.description = description;
  s.duration_s = duration;
  s.stage.load_resistance_ohm = kHalfLoadOhm;
  return s;
}

const std::map<std::string, std::function<Scenario()>>& builtins() {
  static const std::map<std::string, std::function<Scenario()>> table = {
      {"default",
       [] {
         Scenario s = base("default",
                           "start at half load (sweep, hand-over, rectifiers), step to full load (3 kW), light load "
                           "with burst operation, back to half load, input dip to 300 V with fault and restart",
                           4.5);
         s.events = {event(1.6, ScenarioEvent::LoadResistance, kFullLoadOhm),
                     event(2.2, ScenarioEvent::LoadResistance, 100.0),
                     event(2.8, ScenarioEvent::LoadResistance, kHalfLoadOhm),
                     event(3.2, ScenarioEvent::SourceVoltage, 300.0),
                     event(3.3, ScenarioEvent::SourceVoltage, 390.0)};
         return s;
       }},
      {"short-circuit",
       [] {
         Scenario s = base("short-circuit", "output short circuit at 1.5 s under half load: over-current trip, latched", 1.7);
         s.events = {event(1.5, ScenarioEvent::ShortCircuit)};
         return s;
       }},
      {"open-loop",
       [] {
         // At light load: the firmware does not sense the output, so while the
         // controller winds down the output rises (to about 80 V at the
         // 80 kHz floor). At half load the stage then draws past the current
         // limitation, whose period steps make the current swing on this stiff
         // stage, and the fuse trips before the open-loop delay has run out
         // (see overload).
         Scenario s = base("open-loop",
                           "feedback broken at 1.5 s under 10 % load: the controller winds down, the output rises "
                           "(unsensed by the firmware), open-loop fault, restart 1.5 s later, and the fault again "
                           "while the feedback stays broken",
                           6.0);
         s.stage.load_resistance_ohm = kTenthLoadOhm;
         s.events = {event(1.5, ScenarioEvent::Feedback, 1.0)};
         return s;
       }},
      {"capacitive",
       [] {
         // On the healthy tank no command can show capacitive operation: the
         // boundary (FHA input phase through zero) passes 80 kHz only beyond
         // about 120 % load (0.64 ohm), where 80 kHz draws 12 to 16 A from
         // 390 V, past the 8.5 A limitation (which lifts the frequency) and
         // the 13 A fuse. A resonant capacitor bank of five 58 nF film parts
         // with two opened (cracked terminations) leaves 174 nF: series
         // resonance 156 kHz, and at 60 % load (1.28 ohm) the converter still
         // regulates near 153 kHz, inductive, the capacitive-mode counter at
         // 0 or 1. FHA puts this load's boundary at 85 kHz: 80 kHz has an
         // input phase of -14 degrees, and with the output bank at 48 V the
         // stage draws about 9 A there, so ten capacitive samples (125 us)
         // come well before the limitation or the fuse can act.
         // The external controller's output collapses to 78 kHz for 20 ms (a
         // supply brown-out); the firmware follows it to its 80 kHz floor.
         // Held longer, the restart sweep would run through this tank's peak
         // gain at 60 % load without any limitation and trip the fuse.
         Scenario s = base("capacitive",
                           "tank with a degraded resonant capacitor (174 nF) at 60 % load; the external controller's "
                           "output collapses to 78 kHz for 20 ms: capacitive-mode fault, stop, restart",
                           1.8);
         s.stage.resonant_capacitance_f = 174e-9;
         s.stage.load_resistance_ohm = 1.28;
         s.events = {event(1.5, ScenarioEvent::CommandHold, 78e3), event(1.52, ScenarioEvent::CommandHold, -1.0)};
         return s;
       }},
      {"overload",
       [] {
         // At full load the source delivers about 8 A, just under the 8.5 A
         // limitation. Above it the limitation lengthens nothing gently: each
         // control tick it shortens the period by 40 timer ticks (117.6 to
         // 125 kHz), and this stage, a stiff source near resonance, answers
         // with a swing of several amperes; the swings grow from tick to
         // tick until the 13 A fuse trips, a few ticks after the limitation
         // first engages. That is a property of the firmware's limitation
         // step on such a stage, not of the load.
         Scenario s = base("overload",
                           "full load, then 105 % at 1.3 s and 120 % at 1.5 s: the current limitation engages at "
                           "105 % and the over-current fuse trips within a few control ticks (latched)",
                           1.7);
         s.stage.load_resistance_ohm = kFullLoadOhm;
         s.events = {event(1.3, ScenarioEvent::LoadResistance, kFullLoadOhm / 1.05),
                     event(1.5, ScenarioEvent::LoadResistance, kFullLoadOhm / 1.2)};
         return s;
       }},
      {"input-dip",
       [] {
         Scenario s = base("input-dip",
                           "input dip to 300 V for 0.2 s, restart, then a surge to 440 V for 0.1 s, restart", 4.0);
         s.events = {event(1.5, ScenarioEvent::SourceVoltage, 300.0), event(1.7, ScenarioEvent::SourceVoltage, 390.0),
                     event(2.8, ScenarioEvent::SourceVoltage, 440.0), event(2.9, ScenarioEvent::SourceVoltage, 390.0)};
         return s;
       }},
      {"long-run",
       [] {
         Scenario s = base("long-run",
                           "31 minutes at half load with a load change every 5 minutes: the time base across "
                           "the s05 and 30-minute rebasing",
                           1860.0);
         s.plant = PlantKind::Averaged;
         for (int k = 1; k * 300.0 < s.duration_s; ++k) {
           s.events.push_back(event(k * 300.0, ScenarioEvent::LoadResistance, k % 2 ? kFullLoadOhm : kHalfLoadOhm));
         }
         return s;
       }},
  };
  return table;
}

// ---------------------------------------------------------------- files
[[noreturn]] void fail(const std::string& origin, const std::string& what) { throw ScenarioError(origin + ": " + what); }

json toml_to_json(const toml::node& node) {
  if (const auto* t = node.as_table()) {
    json j = json::object();
    for (const auto& [k, v] : *t) j[std::string(k.str())] = toml_to_json(v);
    return j;
  }
  if (const auto* a = node.as_array()) {
    json j = json::array();
    for (const auto& v : *a) j.push_back(toml_to_json(v));
    return j;
  }
  if (const auto* v = node.as_string()) return v->get();
  if (const auto* v = node.as_integer()) return v->get();
  if (const auto* v = node.as_floating_point()) return v->get();
  if (const auto* v = node.as_boolean()) return v->get();
  return "(unsupported value: dates and times are not used)";
}

class Reader {
 public:
  Reader(const json& object, std::string where, const std::string& origin) : obj_(object), where_(std::move(where)), origin_(origin) {
    if (!obj_.is_object()) fail(origin_, (where_.empty() ? "the top level" : "'" + where_ + "'") + " must be a table");
  }

  double number(const char* key, double lo, double hi, const char* unit) {
    const json& v = value(key);
    if (!v.is_number()) fail(origin_, name(key) + " must be a number");
    const double x = v.get<double>();
    if (!std::isfinite(x) || x < lo || x > hi) {
      std::ostringstream m;
      m << name(key) << " = " << x << " is out of range (" << lo << " to " << hi << " " << unit << ")";
      fail(origin_, m.str());
    }
    return x;
  }
  bool has(const char* key) const { return obj_.contains(key); }
  void optional(const char* key, double& target, double lo, double hi, const char* unit) {
    if (has(key)) target = number(key, lo, hi, unit);
  }
  std::string text(const char* key) {
    const json& v = value(key);
    if (!v.is_string()) fail(origin_, name(key) + " must be a string");
    return v.get<std::string>();
  }
  bool flag(const char* key) {
    const json& v = value(key);
    if (!v.is_boolean()) fail(origin_, name(key) + " must be true or false");
    return v.get<bool>();
  }
  const json& child(const char* key) { return value(key); }
  // Every key not read is unknown.
  void finish() const {
    for (const auto& [k, v] : obj_.items()) {
      if (std::find(used_.begin(), used_.end(), k) == used_.end()) fail(origin_, "unknown key " + name(k));
    }
  }
  std::string name(const std::string& key) const { return where_.empty() ? "'" + key + "'" : "'" + where_ + "." + key + "'"; }

 private:
  const json& value(const char* key) {
    used_.push_back(key);
    const auto it = obj_.find(key);
    if (it == obj_.end()) fail(origin_, name(key) + " is missing");
    return *it;
  }

  const json& obj_;
  std::string where_;
  const std::string& origin_;
  std::vector<std::string> used_;
};

void read_stage(Reader r, Scenario& s, const std::string& origin) {
  PlantParams& p = s.stage;
  r.optional("source_voltage_v", p.source_voltage_v, 0.0, 1000.0, "V");
  r.optional("source_resistance_ohm", p.source_resistance_ohm, 1e-4, 100.0, "ohm");
  r.optional("bus_capacitance_f", p.bus_capacitance_f, 1e-7, 1.0, "F");
  r.optional("switch_on_resistance_ohm", p.switch_on_resistance_ohm, 1e-4, 10.0, "ohm");
  r.optional("bridge_diode_drop_v", p.bridge_diode_drop_v, 0.0, 5.0, "V");
  r.optional("resonant_inductance_h", p.resonant_inductance_h, 1e-7, 1e-2, "H");
  r.optional("resonant_capacitance_f", p.resonant_capacitance_f, 1e-9, 1e-4, "F");
  r.optional("magnetizing_inductance_h", p.magnetizing_inductance_h, 1e-7, 1e-1, "H");
  r.optional("tank_resistance_ohm", p.tank_resistance_ohm, 0.0, 10.0, "ohm");
  r.optional("turns_ratio", p.turns_ratio, 0.1, 100.0, "");
  r.optional("sr_on_resistance_ohm", p.sr_on_resistance_ohm, 1e-5, 1.0, "ohm");
  r.optional("rectifier_diode_drop_v", p.rectifier_diode_drop_v, 0.0, 5.0, "V");
  r.optional("rectifier_diode_resistance_ohm", p.rectifier_diode_resistance_ohm, 0.0, 1.0, "ohm");
  r.optional("output_capacitance_f", p.output_capacitance_f, 1e-6, 10.0, "F");
  r.optional("output_esr_ohm", p.output_esr_ohm, 0.0, 1.0, "ohm");
  r.optional("load_resistance_ohm", p.load_resistance_ohm, kMinLoadResistanceOhm, 1e6, "ohm");
  r.optional("output_precharge_v", s.precharge_v, 0.0, 100.0, "V");
  r.finish();
  try {
    validate(p);
  } catch (const std::invalid_argument& e) {
    fail(origin, std::string("stage: ") + e.what());
  }
}

void read_controller(Reader r, ControllerParams& c, const std::string& origin) {
  r.optional("reference_v", c.reference_v, 0.0, 100.0, "V");
  r.optional("kp_hz_per_v", c.kp_hz_per_v, 0.0, 1e6, "Hz/V");
  r.optional("ki_hz_per_v_s", c.ki_hz_per_v_s, 0.0, 1e9, "Hz/(V s)");
  r.optional("sample_s", c.sample_s, 1e-6, 1e-3, "s");
  r.optional("min_hz", c.min_hz, 1e3, 1e6, "Hz");
  r.optional("max_hz", c.max_hz, 1e3, 1e6, "Hz");
  r.optional("overvoltage_v", c.overvoltage_v, 0.0, 100.0, "V");
  r.optional("broken_decay_s", c.broken_decay_s, 1e-5, 10.0, "s");
  r.finish();
  if (c.min_hz >= c.max_hz) fail(origin, "'controller.min_hz' must be below 'controller.max_hz'");
}

ScenarioEvent read_event(Reader r, double duration, const std::string& origin, const std::string& where) {
  ScenarioEvent e;
  e.at_s = r.number("at_s", 0.0, duration, "s (within the duration)");
  int actions = 0;
  if (r.has("source_voltage_v")) {
    ++actions;
    e.kind = ScenarioEvent::SourceVoltage;
    e.value = r.number("source_voltage_v", 0.0, 1000.0, "V");
  }
  if (r.has("load_resistance_ohm")) {
    ++actions;
    e.kind = ScenarioEvent::LoadResistance;
    e.value = r.number("load_resistance_ohm", kMinLoadResistanceOhm, 1e6, "ohm");
  }
  if (r.has("short_circuit")) {
    ++actions;
    e.kind = ScenarioEvent::ShortCircuit;
    if (!r.flag("short_circuit")) fail(origin, r.name("short_circuit") + " can only be true (end it with load_resistance_ohm)");
  }
  if (r.has("feedback")) {
    ++actions;
    e.kind = ScenarioEvent::Feedback;
    const std::string v = r.text("feedback");
    if (v != "broken" && v != "restored") fail(origin, r.name("feedback") + " must be \"broken\" or \"restored\", not \"" + v + "\"");
    e.value = v == "broken" ? 1.0 : 0.0;
  }
  if (r.has("command_hold_hz")) {
    ++actions;
    e.kind = ScenarioEvent::CommandHold;
    e.value = r.number("command_hold_hz", 40e3, 250e3, "Hz");
  }
  if (r.has("command_release")) {
    ++actions;
    e.kind = ScenarioEvent::CommandHold;
    e.value = -1.0;
    if (!r.flag("command_release")) fail(origin, r.name("command_release") + " can only be true");
  }
  if (r.has("adc_fault")) {
    ++actions;
    e.kind = ScenarioEvent::AdcFault;
    Reader f(r.child("adc_fault"), where + ".adc_fault", origin);
    const double ch = f.number("channel", 0.0, 5.0, "(0, 3, 4 or 5)");
    if (ch != 0.0 && ch != 3.0 && ch != 4.0 && ch != 5.0) fail(origin, f.name("channel") + " must be 0, 3, 4 or 5");
    e.channel = static_cast<unsigned>(ch);
    const std::string kind = f.text("kind");
    const double full_scale = e.channel == 3 ? 1023.0 : 4095.0;
    if (kind == "stuck") {
      e.fault = {ChannelFault::Stuck, f.number("value", 0.0, full_scale, "counts")};
    } else if (kind == "noisy") {
      e.fault = {ChannelFault::Noisy, f.number("value", 0.0, full_scale, "counts (standard deviation)")};
    } else if (kind == "none") {
      e.fault = {};
    } else {
      fail(origin, f.name("kind") + " must be \"stuck\", \"noisy\" or \"none\", not \"" + kind + "\"");
    }
    f.finish();
  }
  if (actions != 1) {
    fail(origin, where + " needs exactly one of source_voltage_v, load_resistance_ohm, short_circuit, feedback, "
                         "command_hold_hz, command_release, adc_fault");
  }
  r.finish();
  return e;
}

Scenario from_json(const json& root, const std::string& origin) {
  Reader r(root, "", origin);
  Scenario s;
  s.stage.load_resistance_ohm = kHalfLoadOhm;
  s.name = r.has("name") ? r.text("name") : origin;
  if (r.has("description")) s.description = r.text("description");
  if (r.has("plant")) {
    const std::string p = r.text("plant");
    if (p != "exact" && p != "averaged") fail(origin, "'plant' must be \"exact\" or \"averaged\", not \"" + p + "\"");
    s.plant = p == "exact" ? PlantKind::Exact : PlantKind::Averaged;
  }
  s.duration_s = r.number("duration_s", 1e-3, 7200.0, "s");
  if (r.has("stage")) read_stage(Reader(r.child("stage"), "stage", origin), s, origin);
  if (r.has("controller")) read_controller(Reader(r.child("controller"), "controller", origin), s.controller, origin);
  if (r.has("events")) {
    const json& list = r.child("events");
    if (!list.is_array()) fail(origin, "'events' must be a list of tables");
    for (std::size_t k = 0; k < list.size(); ++k) {
      const std::string where = "events[" + std::to_string(k) + "]";
      s.events.push_back(read_event(Reader(list[k], where, origin), s.duration_s, origin, where));
    }
  }
  r.finish();
  std::stable_sort(s.events.begin(), s.events.end(),
                   [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.at_s < b.at_s; });
  return s;
}

// JSON allows a key twice in an object and keeps the last; TOML refuses it.
// A scenario file with two values for one key is a mistake either way.
json::parser_callback_t refuse_duplicate_keys(const std::string& origin) {
  // One frame per open object or list; the path is spelt out only for the
  // message (files may nest deeply).
  struct Frame {
    bool array = false;
    std::set<std::string> keys;
    std::string last_key;
    std::size_t index = 0;
  };
  auto frames = std::make_shared<std::vector<Frame>>();
  return [frames, origin](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        frames->push_back({event == json::parse_event_t::array_start, {}, {}, 0});
        break;
      case json::parse_event_t::key:
        frames->back().last_key = parsed.get<std::string>();
        if (!frames->back().keys.insert(frames->back().last_key).second) {
          std::string path;
          for (const Frame& f : *frames) {
            path += f.array ? "[" + std::to_string(f.index) + "]" : (path.empty() ? "" : ".") + f.last_key;
          }
          fail(origin, "key '" + path + "' is given twice");
        }
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        frames->pop_back();
        if (!frames->empty() && frames->back().array) ++frames->back().index;
        break;
      case json::parse_event_t::value:
        if (!frames->empty() && frames->back().array) ++frames->back().index;
        break;
    }
    return true;
  };
}

}  // namespace

std::vector<std::string> builtin_scenario_names() {
  return {"default", "short-circuit", "open-loop", "capacitive", "overload", "input-dip", "long-run"};
}

Scenario builtin_scenario(const std::string& name) {
  const auto it = builtins().find(name);
  if (it == builtins().end()) {
    std::string known;
    for (const auto& n : builtin_scenario_names()) known += (known.empty() ? "" : ", ") + n;
    throw ScenarioError("unknown scenario '" + name + "' (built in: " + known + "; or give a .toml or .json file)");
  }
  return it->second();
}

Scenario parse_scenario(const std::string& text, const std::string& format, const std::string& origin) {
  json root;
  if (format == "json") {
    try {
      root = json::parse(text, refuse_duplicate_keys(origin));
    } catch (const json::parse_error& e) {
      fail(origin, std::string("not valid JSON: ") + e.what());
    }
  } else if (format == "toml") {
    try {
      root = toml_to_json(toml::parse(text, origin));
    } catch (const toml::parse_error& e) {
      std::ostringstream m;
      m << "not valid TOML (line " << e.source().begin.line << ", column " << e.source().begin.column
        << "): " << e.description();
      fail(origin, m.str());
    }
  } else {
    fail(origin, "unknown format '" + format + "' (toml or json)");
  }
  return from_json(root, origin);
}

Scenario load_scenario_file(const std::string& path) {
  const auto dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext != "toml" && ext != "json") throw ScenarioError(path + ": a scenario file ends in .toml or .json");
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) throw ScenarioError(path + ": no such file");
  if (!std::filesystem::is_regular_file(status)) throw ScenarioError(path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError(path + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return parse_scenario(text.str(), ext, path);
}

void schedule(const Scenario& scenario, ClosedLoop& loop) {
  for (const ScenarioEvent& e : scenario.events) {
    ClosedLoop* l = &loop;
    std::function<void()> action;
    switch (e.kind) {
      case ScenarioEvent::SourceVoltage:
        // The bus moves over a ramp, as a real input does: a step of the
        // source behind 0.1 ohm would drive hundreds of amperes into the bus.
        action = [l, v = e.value] {
          const double from = l->source_voltage();
          const Cycles start = host::kernel().now();
          for (unsigned k = 1; k <= kSourceRampSteps; ++k) {
            const double x = from + (v - from) * k / kSourceRampSteps;
            l->events().at(start + clocks_of(kSourceRampS * k / kSourceRampSteps), [l, x] { l->set_source_voltage(x); });
          }
        };
        break;
      case ScenarioEvent::LoadResistance:
        action = [l, v = e.value] { l->set_load_resistance(v); };
        break;
      case ScenarioEvent::ShortCircuit:
        action = [l] { l->set_load_resistance(kMinLoadResistanceOhm); };
        break;
      case ScenarioEvent::Feedback:
        action = [l, v = e.value] { l->set_feedback_broken(v != 0.0); };
        break;
      case ScenarioEvent::CommandHold:
        action = [l, v = e.value] { l->hold_command(v); };
        break;
      case ScenarioEvent::AdcFault:
        action = [l, ch = e.channel, f = e.fault] { l->set_channel_fault(ch, f); };
        break;
    }
    loop.events().at(clocks_of(e.at_s), std::move(action));
  }
}

}  // namespace tovane::sim
