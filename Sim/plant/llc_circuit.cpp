/*
 * Solves the switched LLC circuit at one instant for a given conduction mode. From the state
 * vector it finds the bridge node, then the rectifier currents and output voltage, then the
 * winding voltage, and from these the state derivatives. Voltages, currents and derivatives stay
 * linear in the state because diode thresholds are scaled by its kOne entry; the powers are
 * quadratic. The conditions it lists are positive while the mode's diode states hold.
 */
#include "llc_circuit.h"

namespace tovane::sim {
namespace {

// A conducting branch drops drop + resistance * current; the zero defaults let an Off branch pass
// through the loss sum unchanged.
struct BranchLaw {
  bool conducting = false;
  double drop = 0.0;        // threshold, already multiplied by z[kOne]
  double resistance = 0.0;
};

BranchLaw branch_law(const PlantParams& p, BranchMode m, double one) {
  switch (m) {
    case BranchMode::Diode:
      return {true, p.rectifier_diode_drop_v * one, p.rectifier_diode_resistance_ohm};
    case BranchMode::Sync:
      return {true, 0.0, p.sr_on_resistance_ohm};
    case BranchMode::Off:
      break;
  }
  return {};
}

// Appends without a bounds check: the arrays must hold four entries, reached with an Open bridge
// and both branches Off or on diodes.
void add_condition(CircuitValues& v, Condition c, double value) {
  v.conditions[v.condition_count] = c;
  v.condition_values[v.condition_count] = value;
  ++v.condition_count;
}

}  // namespace

// No load is G = 0, which gives beta = 1 and zero load current without dividing by an infinite
// resistance.
CircuitValues evaluate(const CircuitConstants& c, const Mode& mode, const Vec7& z) {
  const PlantParams& p = c.params;
  const double G = c.load_conductance;
  const double n = p.turns_ratio;
  const double one = z[kOne];
  const double ir = z[kIr];
  const double vcr = z[kVcr];
  const double im = z[kIm];
  const double vco = z[kVco];
  const double vbus = z[kVbus];
  const double vsrc = z[kVsrc];
  const double r_on = p.switch_on_resistance_ohm;
  const double vf_bridge = p.bridge_diode_drop_v * one;

  CircuitValues v;
  const bool open = mode.bridge == BridgeMode::Open;

  // Bridge node while it is held by a transistor or a diode.
  double node = 0.0;
  double bridge_loss = 0.0;
  switch (mode.bridge) {
    case BridgeMode::HighSwitch:
      node = vbus - r_on * ir;
      v.bridge_current = ir;
      bridge_loss = r_on * ir * ir;
      break;
    case BridgeMode::LowSwitch:
      node = -r_on * ir;
      bridge_loss = r_on * ir * ir;
      break;
    // With i_r negative the node sits above the bus by the threshold plus r_on |i_r|, and the
    // negative bridge current charges the bus.
    case BridgeMode::HighDiode:  // diode current -i_r flows from node to bus
      node = vbus + vf_bridge - r_on * ir;
      v.bridge_current = ir;
      bridge_loss = (vf_bridge - r_on * ir) * (-ir);
      add_condition(v, Condition::HighDiodeCurrent, -ir);
      break;
    case BridgeMode::LowDiode:  // diode current i_r flows from ground to node
      node = -vf_bridge - r_on * ir;
      bridge_loss = (vf_bridge + r_on * ir) * ir;
      add_condition(v, Condition::LowDiodeCurrent, ir);
      break;
    case BridgeMode::Open:
      break;
  }

  // Rectifier and output: branch currents, output voltage, primary voltage.
  const double beta = 1.0 / (1.0 + p.output_esr_ohm * G);
  const double vf_rect = p.rectifier_diode_drop_v * one;
  const BranchLaw b1 = branch_law(p, mode.branch1, one);
  const BranchLaw b2 = branch_law(p, mode.branch2, one);
  const double ip = ir - im;
  double i1 = 0.0;
  double i2 = 0.0;
  if (b1.conducting && b2.conducting) {
    // Both halves conduct: their winding voltages cancel,
    // 2 v_o + V1 + V2 + R1 i1 + R2 i2 = 0 with i1 - i2 = n i_p.
    const double den = 4.0 * beta * p.output_esr_ohm + b1.resistance + b2.resistance;
    // Follows from putting v_o = beta (v_co + Resr (2 i1 - n i_p)) and i2 = i1 - n i_p into the
    // loop equation; den must not be zero.
    i1 = (-2.0 * beta * vco + (2.0 * beta * p.output_esr_ohm + b2.resistance) * n * ip - b1.drop -
          b2.drop) /
         den;
    i2 = i1 - n * ip;
  } else if (b1.conducting) {
    i1 = n * ip;
  } else if (b2.conducting) {
    i2 = -n * ip;
  }
  const double i_rect = i1 + i2;
  // Solves v_o = v_co + Resr (i_rect - G v_o). With Resr 0.1, G 2.5, v_co 10 and i_rect 5, beta is
  // 0.8 and v_o 8.4.
  const double vo = beta * (vco + p.output_esr_ohm * i_rect);
  const double i_load = G * vo;
  const double i_cap = i_rect - i_load;

  double vp = 0.0;
  double dir = 0.0;
  double dim = 0.0;
  const double lr = p.resonant_inductance_h;
  const double lm = p.magnetizing_inductance_h;
  const double rt = p.tank_resistance_ohm;
  // When both branches conduct, branch 1 suffices: the solved loop equation makes branch 2 give
  // the same voltage.
  if (b1.conducting) {
    vp = n * (vo + b1.drop + b1.resistance * i1);
  } else if (b2.conducting) {
    vp = -n * (vo + b2.drop + b2.resistance * i2);
  }
  if (mode.rectifier_blocking()) {
    if (!open) {
      // Lr and Lm in series carry one current.
      dir = (node - rt * ir - vcr) / (lr + lm);
      // Equal slopes keep i_r - i_m constant, so currents that enter this mode equal stay equal.
      dim = dir;
      vp = lm * dir;
    }
    // Open bridge and blocking rectifier: no current anywhere in the tank.
  } else {
    if (!open) dir = (node - rt * ir - vcr - vp) / lr;
    dim = vp / lm;
  }
  // Needs the final vp, so it comes after the rectifier is solved.
  if (open) node = vcr + rt * ir + vp;  // Lr carries no changing current

  v.derivative[kIr] = dir;
  v.derivative[kVcr] = ir / p.resonant_capacitance_f;
  v.derivative[kIm] = dim;
  v.derivative[kVco] = i_cap / p.output_capacitance_f;
  v.source_current = (vsrc - vbus) / p.source_resistance_ohm;
  v.derivative[kVbus] = (v.source_current - v.bridge_current) / p.bus_capacitance_f;

  v.node_voltage = node;
  v.primary_voltage = vp;
  v.branch1_current = i1;
  v.branch2_current = i2;
  v.output_voltage = vo;
  v.load_current = i_load;

  if (open) {
    // With a 400 V bus and a 1 V threshold, both values stay positive for a node between -1 V and
    // 401 V.
    add_condition(v, Condition::NodeBelowBus, vbus + vf_bridge - node);
    add_condition(v, Condition::NodeAboveGround, node + vf_bridge);
  }
  if (mode.branch1 == BranchMode::Diode) add_condition(v, Condition::Branch1Current, i1);
  if (mode.branch2 == BranchMode::Diode) add_condition(v, Condition::Branch2Current, i2);
  // A Sync branch adds no condition, as its channel carries current either way. For v_o 48,
  // threshold 0.7 and n 4, branch 1 blocks while vp is below 194.8 V.
  if (mode.branch1 == BranchMode::Off) add_condition(v, Condition::Branch1Blocking, vo + vf_rect - vp / n);
  if (mode.branch2 == BranchMode::Off) add_condition(v, Condition::Branch2Blocking, vo + vf_rect + vp / n);

  const double rect_loss = (b1.drop + b1.resistance * i1) * i1 + (b2.drop + b2.resistance * i2) * i2;
  v.loss_power = p.source_resistance_ohm * v.source_current * v.source_current + rt * ir * ir +
                 bridge_loss + rect_loss + p.output_esr_ohm * i_cap * i_cap;
  v.output_power = vo * i_load;
  return v;
}

// Its rate of change equals source power less loss_power and output_power, given i_r = 0 in Open
// mode and i_r = i_m while the rectifier blocks.
double stored_energy(const PlantParams& p, const Vec7& z) {
  return 0.5 * (p.resonant_inductance_h * z[kIr] * z[kIr] +
                p.resonant_capacitance_f * z[kVcr] * z[kVcr] +
                p.magnetizing_inductance_h * z[kIm] * z[kIm] +
                p.output_capacitance_f * z[kVco] * z[kVco] + p.bus_capacitance_f * z[kVbus] * z[kVbus]);
}

}  // namespace tovane::sim
