// The behaviour controller: measures the body, runs the mode machine, builds the target
// pose and turns it into muscle torques. Not wired in yet: a body without it is limp.
#include "ragdoll/ragdoll.h"

namespace vok {

void Ragdoll::control(float /*dt*/) {}

}  // namespace vok
