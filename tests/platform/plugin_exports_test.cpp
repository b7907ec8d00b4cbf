// What the built plugin shows to the program that loads it: the settings record under its plain
// name, the joint guard's switch beside it, and the test-only fault entry; its own rand stays inside.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(PluginExports, SettingsRecordAndTestEntryAreExportedRandIsNot) {
  void* plugin = dlopen(LW_PLUGIN, RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  EXPECT_NE(dlsym(plugin, "S"), nullptr);
  const auto* jointGuard = static_cast<const unsigned char*>(dlsym(plugin, "_ZN3vok12g_jointGuardE"));
  ASSERT_NE(jointGuard, nullptr) << "vok::g_jointGuard";
  EXPECT_EQ(*jointGuard, 1) << "the ragdoll's switch starts on, as its ini key does";
  EXPECT_NE(dlsym(plugin, "lwTestFault"), nullptr);
  EXPECT_NE(dlsym(plugin, "DllMain"), nullptr);
  // A lookup through the plugin finds only the C library's rand, never the plugin's own.
  void* found = dlsym(plugin, "rand");
  Dl_info where;
  ASSERT_NE(found, nullptr);
  ASSERT_NE(dladdr(found, &where), 0);
  Dl_info pluginWhere;
  ASSERT_NE(dladdr(dlsym(plugin, "S"), &pluginWhere), 0);
  EXPECT_NE(where.dli_fbase, pluginWhere.dli_fbase);
  EXPECT_EQ(dlsym(plugin, "_Z7logLinePKcz"), nullptr);  // logLine stays inside
}

}  // namespace
