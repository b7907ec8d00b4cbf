#include "reactions/car_contact.h"

bool carContact(PedSlot& slot) {
  (void)slot;
  return false;
}
