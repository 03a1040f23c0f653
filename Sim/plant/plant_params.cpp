/*
 * Rejects stage parameters that cannot be simulated before they are used. Each value passes
 * through a range predicate into a check that throws on the first failure, so the order of the
 * checks decides which fault a caller with several hears about.
 */
#include "plant_params.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace tovane::sim {
namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(std::string("PlantParams: ") + what);
}

// The finiteness test turns away NaN and both infinities, so an infinite inductance fails although
// it is above zero.
bool positive(double v) { return std::isfinite(v) && v > 0.0; }
bool non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

}  // namespace

void validate(const PlantParams& p) {
  // Only finiteness is required here: zero and negative source voltages pass.
  require(std::isfinite(p.source_voltage_v), "source voltage must be finite");
  require(positive(p.source_resistance_ohm), "source resistance must be > 0");
  require(positive(p.bus_capacitance_f), "bus capacitance must be > 0");
  require(non_negative(p.switch_on_resistance_ohm), "switch on-resistance must be >= 0");
  require(non_negative(p.bridge_diode_drop_v), "bridge diode drop must be >= 0");
  require(positive(p.resonant_inductance_h), "resonant inductance must be > 0");
  require(positive(p.resonant_capacitance_f), "resonant capacitance must be > 0");
  require(positive(p.magnetizing_inductance_h), "magnetizing inductance must be > 0");
  require(non_negative(p.tank_resistance_ohm), "tank resistance must be >= 0");
  require(positive(p.turns_ratio), "turns ratio must be > 0");
  // Both rectifier halves may conduct at once (both gates on); their loop
  // current is only defined with some resistance in it.
  require(positive(p.sr_on_resistance_ohm), "SR on-resistance must be > 0");
  require(non_negative(p.rectifier_diode_drop_v), "rectifier diode drop must be >= 0");
  require(positive(p.rectifier_diode_resistance_ohm), "rectifier diode resistance must be > 0");
  require(positive(p.output_capacitance_f), "output capacitance must be > 0");
  require(non_negative(p.output_esr_ohm), "output ESR must be >= 0");
  // Not positive(), because that would refuse the infinity that stands for an open load. Values
  // below kMinLoadResistanceOhm, such as 1e-5, still pass.
  require(!std::isnan(p.load_resistance_ohm) && p.load_resistance_ohm > 0.0,
          "load resistance must be > 0 (infinity = open)");
  // The three time constants share one message, so it does not tell which failed.
  require(positive(p.sense.input_current_filter_s) && positive(p.sense.input_voltage_filter_s) &&
              positive(p.sense.output_voltage_filter_s),
          "sense filter time constants must be > 0");
}

}  // namespace tovane::sim
