#!/bin/sh
# What leaves the Linux plugin: its entry point, the settings record and the ragdoll's joint guard
# switch beside it, and the test-only entries; everything else (the physics library, the runtime,
# the plugin's own code) stays hidden.
# Usage: plugin_exports.sh <Limpwright.so>
so="$1"
exports=$(nm -D --defined-only "$so" | awk '{print $3}' | LC_ALL=C sort | tr '\n' ' ')
expected="DllMain S _ZN3vok12g_jointGuardE lwTestBlood lwTestBloodScene lwTestBlunt lwTestCars lwTestCut lwTestFault lwTestFight lwTestGore lwTestHits lwTestHostAccess lwTestPhysicsProfile lwTestReactions lwTestSoak lwTestSurface "
if [ "$exports" != "$expected" ]; then
  echo "exports: $exports"
  echo "expected: $expected"
  exit 1
fi
echo "exports: $exports"
