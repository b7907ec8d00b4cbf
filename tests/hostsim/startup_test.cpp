// A start on the supported executable: the log, the patched sites, and calls through every
// hook reaching the game's routine as the game made them.
#include <cstring>

#include <gtest/gtest.h>

#include "layout.h"
#include "plugin_run.h"

namespace {

using hostsim::Convention;
using hostsim::Routine;
using lwtest::literal;

// Memory the calls point at: positions, directions, records.
float g_position[3] = {12.5f, -3.25f, 7.0f};
float g_direction[3] = {0.0f, 0.6f, -0.8f};
float g_start[3] = {1, 2, 3};
float g_end[3] = {4, 5, 6};
std::uint32_t g_weaponRecord[7] = {31, 0, 0, 0, 0, 0, 0};
std::uint32_t g_hitRecord[16] = {};
std::uint32_t g_vehicle[16] = {};
std::uint32_t g_effects[16] = {};
std::uint32_t g_texture[4] = {};

struct GameCall {
  Routine routine;
  std::uint32_t self;
  std::vector<std::uint32_t> args;
};

// One call of every hooked routine as the game makes it, with arguments that tell each slot
// apart: a swapped, dropped or re-typed argument would not come out the same.
std::vector<GameCall> everyRoutine(std::uint32_t ped, std::uint32_t other) {
  using hostsim::addressOf;
  using hostsim::floatBits;
  std::vector<std::uint32_t> pool;
  for (std::uint32_t i = 0; i < 17; ++i) pool.push_back(0x70000000u + i * 0x01010101u);
  pool[2] = addressOf(g_texture);
  pool[3] = addressOf(g_position);
  return {
      {Routine::Damage, 0, {ped, other, 22, 35, 9, 0xABCD1234u}},
      {Routine::PedPreRender, ped, {}},
      {Routine::PedRender, other, {}},
      {Routine::Explosion,
       0,
       {addressOf(g_position), floatBits(4.5f), floatBits(0.25f), 7, other, 1, floatBits(-1.5f)}},
      {Routine::BulletImpact,
       addressOf(g_weaponRecord),
       {ped, other, addressOf(g_start), addressOf(g_end), addressOf(g_hitRecord), 0x600DF00Du}},
      {Routine::WorldUpdate, 0, {}},
      {Routine::SceneRender, 0, {}},
      {Routine::PlayerControl, ped, {}},
      {Routine::GroundShadow,
       0,
       {1, addressOf(g_texture), addressOf(g_position), floatBits(0.5f), floatBits(0.0f), floatBits(0.0f),
        floatBits(-0.5f), 255, 96, 7, 200, floatBits(4.0f), 60000, floatBits(1.0f)}},
      {Routine::BloodParticles,
       addressOf(g_effects),
       {addressOf(g_position), addressOf(g_direction), 3, floatBits(1.0f)}},
      {Routine::BloodShadowPool, 0, pool},
      {Routine::PedHitByVehicle, other, {addressOf(g_vehicle), floatBits(1234.5f), 1}},
      {Routine::HudDraw, 0, {}},
  };
}

// The calls of the thirteen hooked routines in the record, in order.
std::vector<hostsim::HostCall> hookedCalls() {
  std::vector<hostsim::HostCall> out;
  for (const hostsim::HostCall& c : hostsim::hostCalls()) {
    if (static_cast<int>(c.routine) >= 1 && static_cast<int>(c.routine) <= hostsim::kHookedRoutines)
      out.push_back(c);
  }
  return out;
}

// The routine was entered in exactly the state its caller left: same stack slot, same return
// address, same registers and arithmetic flags.
void expectEnteredAsCalled(const hostsim::HostCall& got, const hostsim::CallResult& r) {
  const hostsim::EntryState& e = got.entry;
  EXPECT_EQ(e.esp, r.espAtCall - 4);
  EXPECT_EQ(e.returnAddress, hostsim::addressOf(hostsim::hs_harnessReturn));
  EXPECT_EQ(e.eax, hostsim::kSentinelEax);
  EXPECT_EQ(e.edx, hostsim::kSentinelEdx);
  EXPECT_EQ(e.ebx, hostsim::kSentinelEbx);
  EXPECT_EQ(e.esi, hostsim::kSentinelEsi);
  EXPECT_EQ(e.edi, hostsim::kSentinelEdi);
  EXPECT_EQ(e.ebp, hostsim::kSentinelEbp);
  EXPECT_EQ(e.eflags & hostsim::kArithmeticFlags, hostsim::kSentinelFlags & hostsim::kArithmeticFlags);
}

// Calls every routine at each stack skew and checks that the game's routine got exactly the
// call and handed its result back, with the caller's stack, registers and x87 stack intact.
// Without the plugin every routine is entered exactly as called, but for the registers that
// its first instructions and their fix-up use.
void expectEveryRoutineReachedIntact(bool hooked) {
  const std::uint32_t other = hostsim::createPed(3, 4, 0);
  for (const GameCall& c : everyRoutine(hostsim::playerPed(), other)) {
    const hostsim::SiteInfo& site = hostsim::siteInfo(c.routine);
    for (std::uint32_t skew : {0u, 4u, 8u, 12u}) {
      SCOPED_TRACE(std::string(hostsim::routineName(c.routine)) + ", esp % 16 = " + std::to_string(skew));
      hostsim::clearHostCalls();
      const hostsim::CallResult r = hostsim::callRoutine(c.routine, c.self, c.args, skew);
      ASSERT_EQ(r.espAtCall % 16, skew);
      ASSERT_EQ(hostsim::callCount(c.routine), 1u);
      // The plugin's own work may call the game's other routines (a ped's skeleton read at its
      // pre-render, say); of the hooked routines, exactly this one was reached, once.
      const std::vector<hostsim::HostCall> reached = hookedCalls();
      ASSERT_EQ(reached.size(), 1u);
      const hostsim::HostCall& got = reached.front();
      EXPECT_EQ(got.self, site.convention == Convention::Thiscall ? c.self : 0u);
      ASSERT_EQ(got.argCount, c.args.size());
      for (std::size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(got.args[i], c.args[i]) << "argument " << i;
      if (site.returnsValue) {
        EXPECT_EQ(r.eax, got.result);
      }
      const std::int32_t popped =
          site.convention == Convention::Cdecl ? 0 : static_cast<std::int32_t>(4 * c.args.size());
      EXPECT_EQ(r.stackPopped, popped);
      EXPECT_TRUE(r.registersKept);
      EXPECT_EQ(r.fpuDepthChange, 0);
      if (c.routine == Routine::BloodShadowPool) {
        // The retargeted jump's stub passes the call on as it came.
        expectEnteredAsCalled(got, r);
      } else if (!hooked) {
        EXPECT_EQ(got.entry.esp, r.espAtCall - 4);
        EXPECT_EQ(got.entry.returnAddress, hostsim::addressOf(hostsim::hs_harnessReturn));
        EXPECT_EQ(got.entry.ebx, hostsim::kSentinelEbx);
        EXPECT_EQ(got.entry.esi, hostsim::kSentinelEsi);
        EXPECT_EQ(got.entry.edi, hostsim::kSentinelEdi);
        EXPECT_EQ(got.entry.ebp, hostsim::kSentinelEbp);
      }
    }
  }
}

class StartOnSupportedHost : public testing::Test {
 protected:
  void SetUp() override {
    lwtest::prepareHost();
    before_ = hostsim::snapshotHostRange();
    ASSERT_TRUE(lwtest::startPlugin(folder_));
  }
  lwtest::PluginFolder folder_;
  std::vector<std::uint8_t> before_;
};

TEST_F(StartOnSupportedHost, LogsTheStartLinesInOrderAndStaysEnabled) {
  lwtest::expectLinesMatch(
      lwtest::logLines(folder_),
      {literal("Limpwright 0.13.2 (VOK Flesh, VOK Fight, menu) starting"),
       literal(lwtest::kDefaultSettingsLine), literal("menu: F11 (key 122)"), literal("hooks installed")});
  EXPECT_EQ(lwtest::pluginSettings().Enabled, 1);
  const hostsim::CallResult& attach = hostsim::plugin().attach;
  EXPECT_EQ(attach.eax, 1u) << "DllMain returns TRUE";
  EXPECT_TRUE(hostsim::keptConvention(attach, Convention::Stdcall, 3));
  EXPECT_EQ(hostsim::callDllMain(hostsim::kThreadAttach).eax, 1u);
  EXPECT_EQ(lwtest::logLines(folder_).size(), 4u) << "a call other than process attach does nothing";
}

TEST_F(StartOnSupportedHost, EverySiteJumpsIntoThePluginPaddedWithNops) {
  for (int row = 1; row <= hostsim::kHookedRoutines; ++row) {
    const hostsim::SiteInfo& s = hostsim::siteInfo(row);
    SCOPED_TRACE(s.name);
    const std::vector<std::uint8_t> bytes = hostsim::siteBytes(row);
    ASSERT_EQ(bytes[0], 0xE9);
    std::int32_t displacement;
    std::memcpy(&displacement, &bytes[1], 4);
    EXPECT_TRUE(hostsim::inPlugin(s.address + 5 + static_cast<std::uint32_t>(displacement)));
    for (unsigned i = 5; i < s.length; ++i) EXPECT_EQ(bytes[i], 0x90) << "byte " << i;
  }
  // Only the taken bytes of the sites changed: the fix-ups behind them, the virtual table and
  // the globals are as the game had them.
  for (std::uint32_t address : hostsim::changedSince(before_, 1000)) {
    bool inSite = false;
    for (int row = 1; row <= hostsim::kHookedRoutines; ++row) {
      const hostsim::SiteInfo& s = hostsim::siteInfo(row);
      inSite = inSite || (address >= s.address && address < s.address + s.length);
    }
    EXPECT_TRUE(inSite) << std::hex << "changed byte at " << address;
  }
}

TEST_F(StartOnSupportedHost, SitesOfFiveAndTenBytesArePaddedToTheirLength) {
  // The render site takes 5 bytes: the byte after the jump is the game's next instruction.
  const hostsim::SiteInfo& render = hostsim::siteInfo(Routine::PedRender);
  ASSERT_EQ(render.length, 5);
  EXPECT_EQ(hostsim::readHost<std::uint8_t>(render.address + 5), render.fixup[0]);
  // The explosion site takes 10: five bytes of padding, then the game's code again.
  const hostsim::SiteInfo& blast = hostsim::siteInfo(Routine::Explosion);
  ASSERT_EQ(blast.length, 10);
  EXPECT_EQ(hostsim::readHostBytes(blast.address + 5, 5), std::vector<std::uint8_t>(5, 0x90));
  EXPECT_EQ(hostsim::readHost<std::uint8_t>(blast.address + 10), blast.fixup[0]);
}

TEST_F(StartOnSupportedHost, EveryHookedRoutineReachesTheGameIntact) {
  // With NewBlood on the plugin makes its own blood of the game's blood particles.
  lwtest::pluginSettings().NewBlood = 0;
  expectEveryRoutineReachedIntact(true);
}

// Each frame order the stand-in runs: where the world update falls, and with which frame number.
TEST_F(StartOnSupportedHost, FramesCallTheHookedRoutinesInEachFrameOrder) {
  using hostsim::FrameOrder;
  const std::uint32_t player = hostsim::playerPed();
  const std::uint32_t other = hostsim::createPed(2, 0, 0);
  const std::pair<Routine, std::uint32_t> update{Routine::WorldUpdate, 0},
      prePlayer{Routine::PedPreRender, player}, preOther{Routine::PedPreRender, other},
      drawPlayer{Routine::PedRender, player}, drawOther{Routine::PedRender, other};
  const std::vector<std::pair<Routine, std::uint32_t>> after = {
      {Routine::SceneRender, 0}, {Routine::PlayerControl, player}, {Routine::HudDraw, 0}};
  struct Order {
    FrameOrder order;
    std::vector<std::pair<Routine, std::uint32_t>> calls;  // up to the scene render
    bool updateOfTheFrameDrawnLast;
  };
  const Order orders[] = {
      {FrameOrder::UpdateLast, {update, prePlayer, preOther, drawPlayer, drawOther}, true},
      {FrameOrder::UpdateFirst, {update, prePlayer, preOther, drawPlayer, drawOther}, false},
      {FrameOrder::UpdateBetween, {prePlayer, preOther, update, drawPlayer, drawOther}, false},
      {FrameOrder::PedByPed, {update, prePlayer, drawPlayer, preOther, drawOther}, false},
  };
  static_assert(
      sizeof orders / sizeof orders[0] == sizeof hostsim::kFrameOrders / sizeof hostsim::kFrameOrders[0],
      "every order is listed");
  const unsigned breaksBefore = hostsim::conventionBreaks();
  for (const Order& o : orders) {
    SCOPED_TRACE(hostsim::frameOrderName(o.order));
    hostsim::setFrameOrder(o.order);
    std::vector<std::pair<Routine, std::uint32_t>> frame = o.calls;
    frame.insert(frame.end(), after.begin(), after.end());
    const std::uint32_t first = hostsim::frameCounter() + 1;
    hostsim::clearHostCalls();
    hostsim::runFrames(3);
    const std::vector<hostsim::HostCall> calls = hookedCalls();
    ASSERT_EQ(calls.size(), 3 * frame.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].routine, frame[i % frame.size()].first) << "call " << i;
      EXPECT_EQ(calls[i].self, frame[i % frame.size()].second) << "call " << i;
      const std::uint32_t drawnFrame = first + static_cast<std::uint32_t>(i / frame.size());
      const bool closesLast = calls[i].routine == Routine::WorldUpdate && o.updateOfTheFrameDrawnLast;
      EXPECT_EQ(calls[i].frame, closesLast ? drawnFrame - 1 : drawnFrame) << "call " << i;
    }
  }
  EXPECT_EQ(hostsim::conventionBreaks(), breaksBefore);
  EXPECT_EQ(lwtest::pluginSettings().Enabled, 1);
}

// The game's code is execute-read: the installer lifted the protection of each site to patch it
// and put it back.
TEST_F(StartOnSupportedHost, TheSitesAreExecuteReadAgainAfterTheInstallation) {
  for (int row = 1; row <= hostsim::kHookedRoutines; ++row) {
    const hostsim::SiteInfo& s = hostsim::siteInfo(row);
    EXPECT_EQ(hostsim::pageAccess(s.address), "r-x") << s.name;
  }
}

// The stand-in's own entries, without the plugin: the same calls must arrive the same way,
// or the checks above would prove nothing about the hooks.
TEST(StandInWithoutPlugin, EveryRoutineReachesItsStandInIntact) {
  lwtest::prepareHost();
  expectEveryRoutineReachedIntact(false);
}

// As in the game, the code section is execute-read and the data read-write; a differently built
// executable keeps the protection of the bytes it changes.
TEST(StandInWithoutPlugin, ItsCodeIsExecuteReadAndItsDataWritable) {
  lwtest::prepareHost();
  for (int row = 1; row <= hostsim::kHookedRoutines; ++row) {
    EXPECT_EQ(hostsim::pageAccess(hostsim::siteInfo(row).address), "r-x") << hostsim::siteInfo(row).name;
  }
  for (const hostsim::CalledRoutine& r : hostsim::calledRoutines()) {
    if (r.address >= hostsim::layout::kImageBegin && r.address < hostsim::layout::kImageEnd) {
      EXPECT_EQ(hostsim::pageAccess(r.address), "r-x") << hostsim::routineName(r.routine);
    }
  }
  EXPECT_EQ(hostsim::pageAccess(hostsim::layout::kFrameCounter).substr(0, 2), "rw");
  hostsim::alterSiteByte(3, 0, 0x90);
  EXPECT_EQ(hostsim::siteBytes(3)[0], 0x90);
  EXPECT_EQ(hostsim::pageAccess(hostsim::siteInfo(3).address), "r-x");
  EXPECT_DEATH(hostsim::writeHost<std::uint8_t>(hostsim::siteInfo(3).address, 0xC3), "");
}

}  // namespace
