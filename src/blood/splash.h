#pragma once
// A blood splash: a decal on the world, on a vehicle or object, or on a ped.
// The record grows with the blood effects; so far it holds what places a splash on a moving
// vehicle or object.
#include "core/host/types.h"

struct Splash {
  void* partFrame =
      nullptr;  // the vehicle part's host frame the splash sits on; null: the entity's own matrix
  Entity* entity = nullptr;  // the host vehicle or object it hangs on
};
