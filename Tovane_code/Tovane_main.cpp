// The controller's state and its entry point: safe pins first, then the
// peripherals, the control tick, the tables, and the main loop for ever.
#include "Tovane_main.h"

#include "Tovane_com.h"
#include "Tovane_init.h"
#include "Tovane_services.h"
#include "xmc4200.h"

TOVANE_GLOBAL volatile uint32_t Status_register = 0;
TOVANE_GLOBAL volatile uint32_t Fault_register = 0;
TOVANE_GLOBAL volatile uint32_t RT_base = 0;
TOVANE_GLOBAL volatile uint32_t RT_s05 = 0;
TOVANE_GLOBAL volatile uint32_t RT_30min = 0;
TOVANE_GLOBAL volatile uint32_t RTbase_I2Cwrite = 0;
TOVANE_GLOBAL volatile uint32_t RTbase_PWMramp = 0;
TOVANE_GLOBAL volatile uint32_t RTbase_SyncRamp = 0;
TOVANE_GLOBAL volatile uint32_t RTbase_AftBridge = 0;
TOVANE_GLOBAL volatile uint32_t RTbase_OpenLoop = 0;
TOVANE_GLOBAL volatile uint32_t RTbase_UinError = 0;
TOVANE_GLOBAL volatile uint32_t RTbase_fuseLow = 0;
TOVANE_GLOBAL volatile uint32_t RTs05_LEDblink = 0;
TOVANE_GLOBAL volatile uint32_t RTs05_AftSt = DELAY_S05_AFTST;
TOVANE_GLOBAL volatile uint32_t RTs05_AFW = 0;

TOVANE_GLOBAL volatile int32_t Adc_Uin = 0;
TOVANE_GLOBAL volatile int32_t Adc_Iin = 0;
TOVANE_GLOBAL volatile int32_t Adc_Uout = 0;
TOVANE_GLOBAL volatile int32_t Uin_real = 0;
TOVANE_GLOBAL volatile int32_t Iin_real = 0;
TOVANE_GLOBAL volatile int32_t Fout_real = 0;
TOVANE_GLOBAL volatile int32_t ECtrl_T_req = 0;
TOVANE_GLOBAL volatile int32_t Uin_filtmp = 0;
TOVANE_GLOBAL volatile int32_t Iin_filtmp = 0;
TOVANE_GLOBAL volatile int32_t Uin_filtered = 0;
TOVANE_GLOBAL volatile int32_t Iin_filtered = 0;

TOVANE_GLOBAL volatile int32_t Iin_fuse_low = 0;
TOVANE_GLOBAL volatile int32_t CapMode_counter = 0;
TOVANE_GLOBAL volatile int32_t Iin_limitation = 0;
TOVANE_GLOBAL volatile int32_t PWM_period = BRIDGE_PERIOD_MIN;
TOVANE_GLOBAL volatile int32_t PWM_deadtime = DEADTIME_MAX;
TOVANE_GLOBAL volatile int32_t DeadTime_req = 0;
TOVANE_GLOBAL volatile int32_t SR1_risingTime = 0;
TOVANE_GLOBAL volatile int32_t SR1_fallingTime = 0;
TOVANE_GLOBAL volatile int32_t SR2_risingTime = 0;
TOVANE_GLOBAL volatile int32_t SR2_fallingTime = 0;
TOVANE_GLOBAL volatile int32_t SR_MaxOnTime = 0;
TOVANE_GLOBAL volatile int32_t SR_offDelay = SYNC_OFF_DELAY;
TOVANE_GLOBAL volatile uint8_t Toff_delay_tab[SR_TAB_I_NUM][SR_TAB_T_NUM] = {};
TOVANE_GLOBAL volatile uint8_t DT_table[DT_TAB_I_NUM][DT_TAB_U_NUM] = {};
TOVANE_GLOBAL volatile int32_t LEDblink_cnt = 0;
TOVANE_GLOBAL volatile int32_t LEDblink_cmp1 = 0;
TOVANE_GLOBAL volatile int32_t LEDblink_cmp2 = 0;

TOVANE_GLOBAL volatile int32_t RxCount = 0;
TOVANE_GLOBAL volatile int32_t RxWrIndex = 0;
TOVANE_GLOBAL volatile uint8_t RxBuffer[SCI_BUFF_SIZE] = {};
TOVANE_GLOBAL volatile int32_t RxRequest = 0;
TOVANE_GLOBAL volatile int32_t TxCount = 0;
TOVANE_GLOBAL volatile int32_t TxRdIndex = 0;
TOVANE_GLOBAL volatile int32_t TxWrIndex = 0;
TOVANE_GLOBAL volatile uint8_t TxBuffer[SCI_BUFF_SIZE] = {};
TOVANE_GLOBAL volatile int32_t TxActive = 0;

TOVANE_MAIN int main(void) {
  Init_Ports();
  // The gate pins are driven low before any timer or converter is configured,
  // and stay low until the control tick finds the stage running.
  BRIDGE_CFG_OFF;
  SYNC_CFG_OFF;
  // Every time in timer ticks assumes the 80 MHz PLL clock. If start-up fell
  // back to the backup clock, all switching frequencies would be 30 % of their
  // values and the start sweep would begin below resonance: the stage must
  // never start, and the LED shows the fault. No interrupt runs yet, and no
  // code ever clears this bit.
  if (SystemCoreClock != (uint32_t)SYSTEM_CLK * 1000u) {
    Fault_register = Fault_register | FRbit_External;
  }
  Init_ADC();  // before the timer that triggers it
  Init_PWM();  // from here the conversion interrupt runs once per switching period
  Init_SCI();
  // At most 143 165 for any clock value, so it always fits the 24-bit reload.
  (void)SysTick_Config(SystemCoreClock / (uint32_t)(INTERRUPT_FREQ * 1000));
  Table_setting();  // only the main loop reads the tables, and it starts next

  do {
    MAIN_LOOP_STEP(Status_observer);
    Status_observer();
    MAIN_LOOP_STEP(Fault_observer);
    Fault_observer();
    MAIN_LOOP_STEP(SerialBus_observer);
    SerialBus_observer();
    MAIN_LOOP_STEP(RealTimeUnit);
    RealTimeUnit();
  } while (MAIN_LOOP_CONTINUES());
  return 0;
}
