// The serial monitor: one-letter requests answered with seven-byte decimal
// records, queued on the transmit ring and sent by the transmit interrupt.
//
// Two traps of a plain ring are closed here, with the wire format unchanged:
// - A reply is queued only when it fits beside the unsent bytes. Otherwise its
//   request letter waits in RxRequest for a later pass, so the ring never
//   overruns and the line carries whole replies, one after another. A newer
//   request letter replaces a waiting one (newest wins); other bytes, such as
//   the CR LF a terminal sends after each letter, leave it waiting.
// - The start decision follows TxActive, not the channel's BUSY flag: after
//   the last transmit event of a chain the channel is still busy with the stop
//   bit, and bytes queued in that window would wait for the next request.
#include "Tovane_com.h"

#include "Tovane_main.h"
#include "xmc4200.h"

// A waiting request answered if its reply fits. Kept out of line: a pass
// without a request (nearly every pass) then saves and restores no register.
static __attribute__((noinline)) void answer_request(int32_t request) {
  const bool status = request == 'J' || request == 'j';
  const int32_t reply = status ? 2 * SCI_RECORD_SIZE : 4 * SCI_RECORD_SIZE;
  // Only the transmit interrupt changes TxCount meanwhile, and it only lowers
  // it: room found here is still there when the records are queued.
  if (TxCount > SCI_BUFF_SIZE - reply) {
    return;
  }
  RxRequest = 0;
  if (status) {
    DisplayVallue((int)Status_register);
    DisplayVallue((int)Fault_register);
  } else {
    DisplayVallue((int)Uin_filtered);
    DisplayVallue((int)Iin_filtered);
    DisplayVallue((int)Fout_real);
    DisplayVallue((int)CapMode_counter);
  }
}

void SerialBus_observer(void) {
  if (RxCount > 0) [[unlikely]] {
    // The newest byte, not the oldest unexamined one: there is no read index.
    // A request letter becomes the request to answer, replacing one that
    // still waits for room; any other byte (the CR or LF a terminal sends
    // after the letter) neither answers nor cancels it.
    const uint8_t newest = RxBuffer[(RxWrIndex - 1) & SCI_BUFF_LIMIT];
    if (newest == 'J' || newest == 'j' || newest == 'M' || newest == 'm') RxRequest = newest;
    const uint32_t held = HoldOff_Begin(PRIO_UART_RX);
    RxCount = RxCount - 1;
    HoldOff_End(held);
  }
  const int32_t request = RxRequest;
  if (request != 0) [[unlikely]] answer_request(request);
}

void DisplayVallue(int value) {
  // A record that does not fit is dropped whole instead of overwriting unsent
  // bytes. The monitor checks a reply's room first, so it never gets here full.
  if (TxCount > SCI_BUFF_SIZE - SCI_RECORD_SIZE) {
    return;
  }
  // The magnitude in unsigned arithmetic: the most negative int has no positive
  // counterpart. Magnitudes of 100000 and more keep the record's seven bytes;
  // the ten-thousands byte then carries the low 8 bits of its sum.
  uint32_t magnitude = (uint32_t)value;
  uint8_t sign = 0x20u;
  if (value < 0) {
    sign = 0x2Du;
    magnitude = 0u - magnitude;
  }
  const uint32_t q1 = magnitude / 10000u;
  const uint32_t r1 = magnitude - 10000u * q1;
  const uint32_t q2 = r1 / 1000u;
  const uint32_t r2 = r1 - 1000u * q2;
  const uint32_t q3 = r2 / 100u;
  const uint32_t r3 = r2 - 100u * q3;
  const uint32_t q4 = r3 / 10u;
  const uint32_t r4 = r3 - 10u * q4;

  const int32_t w = TxWrIndex & SCI_BUFF_LIMIT;
  TxBuffer[w] = sign;
  TxBuffer[(w + 1) & SCI_BUFF_LIMIT] = (uint8_t)(0x30u + q1);
  TxBuffer[(w + 2) & SCI_BUFF_LIMIT] = (uint8_t)(0x30u + q2);
  TxBuffer[(w + 3) & SCI_BUFF_LIMIT] = (uint8_t)(0x30u + q3);
  TxBuffer[(w + 4) & SCI_BUFF_LIMIT] = (uint8_t)(0x30u + q4);
  TxBuffer[(w + 5) & SCI_BUFF_LIMIT] = (uint8_t)(0x30u + r4);
  TxBuffer[(w + 6) & SCI_BUFF_LIMIT] = 0x0Du;
  TxWrIndex = (w + SCI_RECORD_SIZE) & SCI_BUFF_LIMIT;

  // The bytes are in the ring before TxCount counts them, so the transmit
  // interrupt never sends a slot not yet written.
  const uint32_t held = HoldOff_Begin(PRIO_UART_TX);
  TxCount = TxCount + SCI_RECORD_SIZE;
  if (TxActive == 0) {
    TxActive = 1;
    // Service request 1 by software: the transmit interrupt runs when the
    // hold-off ends and sends the first byte at once.
    USIC0_CH1->FMR |= USIC_CH_FMR_SIO1_Msk;
  }
  HoldOff_End(held);
}
