// Circuit equations of the switching-resolved LLC stage, one conduction mode
// at a time.
//
// Augmented state z (index constants below):
//   i_r   resonant (Lr) current, positive from the bridge node into the tank
//   v_cr  Cr voltage, rising while i_r > 0 (Cr dv_cr/dt = i_r)
//   i_m   magnetizing (Lm) current, same orientation as i_r
//   v_co  output capacitor voltage (behind its ESR)
//   v_bus bus capacitor voltage at the bridge
//   v_src source EMF (constant: its derivative is zero)
//   one   the constant 1, so that diode thresholds keep every relation linear
//
// Topology: source EMF -- Rs -- bus (Cbus to ground) -- half-bridge node --
// R_tank -- Lr -- Cr -- primary (Lm in parallel with the ideal transformer)
// -- ground. Ideal transformer n:1:1, centre-tapped secondary, two rectifier
// branches into the output node; Cout with ESR and the load conductance G
// from the output node to the centre tap.
//
// Primary current into the ideal transformer: i_p = i_r - i_m. Ampere-turns:
// n i_p = i1 - i2, where i1, i2 are the branch currents into the output node.
// Winding voltages: branch 1 sees +v_p/n, branch 2 sees -v_p/n; a conducting
// branch k obeys w_k = v_o + V_k + R_k i_k (V_k = diode drop, 0 for an SR).
//
// In a mode everything is linear in z: dz/dt = M z, and every measured
// quantity, every validity condition and every dissipated power is a linear
// (power: quadratic) function of z. evaluate() states those relations once;
// the mode model turns them into matrices by evaluating basis vectors.
//
// Algebraic modes:
//   * both rectifier branches blocking: i_p = 0, Lr and Lm carry the same
//     current; the state keeps i_m = i_r.
//   * bridge open (both transistors off, no diode conducting): i_r = 0.
//   On entry the plant projects the state onto these constraints.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plant_params.h"
#include "small_linear_algebra.h"

namespace tovane::sim {

inline constexpr std::size_t kIr = 0;
inline constexpr std::size_t kVcr = 1;
inline constexpr std::size_t kIm = 2;
inline constexpr std::size_t kVco = 3;
inline constexpr std::size_t kVbus = 4;
inline constexpr std::size_t kVsrc = 5;
inline constexpr std::size_t kOne = 6;
inline constexpr std::size_t kDynamicStates = 5;  // i_r .. v_bus

// How the bridge node is held.
enum class BridgeMode : std::uint8_t {
  HighSwitch,  // high transistor on: node = v_bus - R_on i_r
  LowSwitch,   // low transistor on: node = -R_on i_r
  HighDiode,   // both off, i_r < 0 returns through the high body diode
  LowDiode,    // both off, i_r > 0 flows up through the low body diode
  Open,        // both off, no conduction: i_r = 0, node floats
};

// How one rectifier branch conducts.
enum class BranchMode : std::uint8_t {
  Off,    // blocking
  Diode,  // body diode, current >= 0
  Sync,   // gate on: resistor, either direction
};

struct Mode {
  BridgeMode bridge = BridgeMode::Open;
  BranchMode branch1 = BranchMode::Off;
  BranchMode branch2 = BranchMode::Off;

  static constexpr std::size_t kCount = 5 * 3 * 3;
  std::size_t index() const {
    return static_cast<std::size_t>(bridge) * 9 + static_cast<std::size_t>(branch1) * 3 +
           static_cast<std::size_t>(branch2);
  }
  bool rectifier_blocking() const {
    return branch1 == BranchMode::Off && branch2 == BranchMode::Off;
  }
  friend bool operator==(const Mode&, const Mode&) = default;
};

// Conditions a mode needs to stay valid; each must remain >= 0.
enum class Condition : std::uint8_t {
  HighDiodeCurrent,    // -i_r
  LowDiodeCurrent,     // i_r
  NodeBelowBus,        // v_bus + Vf - v_node (open bridge)
  NodeAboveGround,     // v_node + Vf (open bridge)
  Branch1Current,      // i1 (branch 1 on its diode)
  Branch2Current,      // i2
  Branch1Blocking,     // v_o + Vf - v_p/n (branch 1 off)
  Branch2Blocking,     // v_o + Vf + v_p/n
};
inline constexpr std::size_t kMaxConditions = 4;

// Everything the circuit defines at one state of one mode.
struct CircuitValues {
  Vec7 derivative{};  // dz/dt (entries of v_src and one are zero)
  double node_voltage = 0.0;
  double primary_voltage = 0.0;
  double branch1_current = 0.0;
  double branch2_current = 0.0;
  double output_voltage = 0.0;  // at the output terminals (after the ESR)
  double load_current = 0.0;
  double source_current = 0.0;  // out of the source EMF through Rs
  double bridge_current = 0.0;  // out of the bus into the high transistor
  double loss_power = 0.0;      // every resistor and diode drop
  double output_power = 0.0;    // into the load
  std::size_t condition_count = 0;
  Condition conditions[kMaxConditions]{};
  double condition_values[kMaxConditions]{};
};

// Circuit data that is constant between parameter or load changes.
struct CircuitConstants {
  PlantParams params;
  double load_conductance = 0.0;  // 1 / R_load, 0 = open output
};

// The circuit relations of one mode at state z. Every returned quantity is
// linear in z except the two powers, which are quadratic.
CircuitValues evaluate(const CircuitConstants& c, const Mode& mode, const Vec7& z);

// Energy held by the five storage elements at state z.
double stored_energy(const PlantParams& p, const Vec7& z);

}  // namespace tovane::sim
