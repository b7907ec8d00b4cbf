// Placeholder until the ragdoll lands.
#include <btBulletDynamicsCommon.h>
namespace vok { int bulletVersion() { return btGetVersion(); } }
