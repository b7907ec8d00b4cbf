// The joint guard's switch for programs that use the ragdoll without the settings code (its tests,
// tools and benchmarks). The plugin defines the exported one beside its settings record, so this
// member of the library is never linked into it.
namespace vok {
unsigned char g_jointGuard = 1;
}
