/*
 * Shows that the physics library links and reports a recent version.
 */
#include <gtest/gtest.h>
namespace vok { int bulletVersion(); }
TEST(Build, PhysicsLibraryLinks) { EXPECT_GT(vok::bulletVersion(), 280); }
