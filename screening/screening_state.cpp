/*
 * Holds the screening steps' shared state and resets it whole.
 */
#include "screening/screening_state.h"

ScreeningState Screening;

void InitScreeningState() {
  // Zeroing the bytes would not do, since PhoneNotListed starts true.
  Screening = ScreeningState{};
}
