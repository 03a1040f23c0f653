#include "adc_start_up_model.h"

#include <cstdint>
#include <memory>

#include "bus.h"
#include "xmc4200.h"

namespace tovane::host {

namespace {
constexpr uint32_t CLC_DISR = 1u << 0;
constexpr uint32_t CLC_DISS = 1u << 1;
constexpr uint32_t GLOBCFG_SUCAL = 1u << 31;
constexpr uint32_t ARBCFG_CAL = 1u << 28;

struct AdcStartUp {
  unsigned polls;
  unsigned clock_reads_left = 0;
  unsigned calibration_reads_left = 0;
};

// Counts one read of a pending state; true when it ends with this read.
bool ends_now(unsigned& reads_left) { return reads_left != 0 && --reads_left == 0; }
}  // namespace

void install_adc_start_up_model(unsigned polls) {
  auto adc = std::make_shared<AdcStartUp>(AdcStartUp{polls == 0 ? 1u : polls});

  bus().on_write(&VADC->CLC, [adc](uint32_t value) {
    // DISS is status: it keeps reporting "disabled" until the clock is up.
    VADC->CLC.set_raw(value | CLC_DISS);
    adc->clock_reads_left = (value & CLC_DISR) == 0u ? adc->polls : 0u;
  });
  bus().on_read(&VADC->CLC, [adc] {
    if (ends_now(adc->clock_reads_left)) VADC->CLC.set_raw(VADC->CLC.raw() & ~CLC_DISS);
  });

  bus().on_write(&VADC->GLOBCFG, [adc](uint32_t value) {
    if ((value & GLOBCFG_SUCAL) == 0u) return;
    adc->calibration_reads_left = adc->polls;
    VADC_G0->ARBCFG.set_raw(VADC_G0->ARBCFG.raw() | ARBCFG_CAL);
  });
  bus().on_write(&VADC_G0->ARBCFG, [adc](uint32_t value) {
    // CAL is read-only: a read-modify-write neither sets nor clears it.
    const uint32_t cal = adc->calibration_reads_left != 0 ? ARBCFG_CAL : 0u;
    VADC_G0->ARBCFG.set_raw((value & ~ARBCFG_CAL) | cal);
  });
  bus().on_read(&VADC_G0->ARBCFG, [adc] {
    if (ends_now(adc->calibration_reads_left)) VADC_G0->ARBCFG.set_raw(VADC_G0->ARBCFG.raw() & ~ARBCFG_CAL);
  });
}

}  // namespace tovane::host
