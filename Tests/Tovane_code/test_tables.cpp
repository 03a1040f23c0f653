// The characteristic tables as Table_setting fills them.
#include "firmware_test.h"

namespace {

// Fills the firmware's two global tables through Table_setting and compares them element by
// element with the literal copies kept here. The tests share expect_filled() and differ in what
// the tables hold beforehand: reset zeros, an earlier fill, or junk.
const uint8_t kToffDelay[13][5] = {
    {0, 64, 116, 168, 219}, {0, 64, 116, 168, 219}, {0, 64, 116, 168, 219}, {0, 64, 116, 168, 219},
    {0, 64, 106, 168, 219}, {0, 56, 106, 168, 219}, {0, 53, 106, 168, 219}, {0, 50, 106, 168, 219},
    {0, 48, 106, 168, 219}, {0, 46, 106, 168, 219}, {0, 45, 111, 168, 219}, {0, 44, 111, 168, 219},
    {0, 44, 111, 168, 219},
};

// Only the last row differs, with 5 and 10 in place of 8 and 12, so a swap among the first three
// would go unnoticed.
const uint8_t kDeadTime[4][6] = {
    {0, 4, 8, 12, 15, 18},
    {0, 4, 8, 12, 15, 18},
    {0, 4, 8, 12, 15, 18},
    {0, 4, 5, 10, 15, 18},
};

class Tables : public FirmwareTest {
 protected:
  // The loop bounds come from the firmware while the copies have fixed sizes, so both must change
  // together.
  static void expect_filled() {
    for (int i = 0; i < SR_TAB_I_NUM; ++i)
      for (int t = 0; t < SR_TAB_T_NUM; ++t)
        EXPECT_EQ(Toff_delay_tab[i][t], kToffDelay[i][t]) << "Toff_delay_tab[" << i << "][" << t << "]";
    for (int i = 0; i < DT_TAB_I_NUM; ++i)
      for (int u = 0; u < DT_TAB_U_NUM; ++u)
        EXPECT_EQ(DT_table[i][u], kDeadTime[i][u]) << "DT_table[" << i << "][" << u << "]";
  }
};

TEST_F(Tables, ZeroUntilFilledThenEveryValueAsGiven) {
  for (int i = 0; i < SR_TAB_I_NUM; ++i)
    for (int t = 0; t < SR_TAB_T_NUM; ++t) ASSERT_EQ(Toff_delay_tab[i][t], 0u);
  Table_setting();
  expect_filled();
}

TEST_F(Tables, FillingAgainChangesNothingAndTouchesNoRegister) {
  Table_setting();
  Table_setting();
  expect_filled();
  EXPECT_TRUE(bus().log().empty());
}

TEST_F(Tables, StoresEveryElementEvenTheZeros) {
  // Junk where the zeros belong (as after a warm restart of RAM) is overwritten.
  for (int i = 0; i < SR_TAB_I_NUM; ++i)
    for (int t = 0; t < SR_TAB_T_NUM; ++t) Toff_delay_tab[i][t] = 0xA5;
  // 0xA5 is 165, a value found in neither table, so any skipped element shows.
  for (int i = 0; i < DT_TAB_I_NUM; ++i)
    for (int u = 0; u < DT_TAB_U_NUM; ++u) DT_table[i][u] = 0xA5;
  Table_setting();
  expect_filled();
}

}  // namespace
