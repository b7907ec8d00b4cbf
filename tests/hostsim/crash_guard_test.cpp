// The crash guard on the loaded plugin, each fault in a child that it kills: a fault in the
// plugin's code is logged once, switches the plugin off and goes on to the game's handler;
// a fault in the game's code goes on untouched and unlogged.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>

#include <gtest/gtest.h>

#include "core/testhooks.h"
#include "plugin_run.h"

namespace {

using lwtest::literal;

// The game's own fault handler, installed before the plugin loads, as the game's runtime
// would have one. It records what reached it, then lets the signal kill the process.
volatile std::uint8_t* g_enabled = nullptr;
int g_reportFd = -1;

void gameHandler(int signo, siginfo_t* info, void*) {
  char line[128];
  const int n = std::snprintf(line, sizeof line, "handler\t%d %08X %d %d\n", signo,
                              static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(info->si_addr)),
                              info->si_code, g_enabled ? *g_enabled : -1);
  if (g_reportFd >= 0 && n > 0) {
    ssize_t unused = write(g_reportFd, line, static_cast<std::size_t>(n));
    (void)unused;
  }
  signal(signo, SIG_DFL);  // the faulting instruction runs again and ends the process
}

void installGameHandler(int reportFd) {
  g_reportFd = reportFd;
  struct sigaction sa {};
  sa.sa_sigaction = gameHandler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(s, &sa, nullptr);
}

// Starts the plugin in the child, with or without the game's handler in front of it.
bool startInChild(const lwtest::PluginFolder& folder, bool gameHandlerFirst, int reportFd) {
  if (gameHandlerFirst) installGameHandler(reportFd);
  hostsim::buildHost();
  if (!hostsim::enterGameThread() || !hostsim::loadPlugin(folder.plugin())) return false;
  g_enabled = &lwtest::pluginSettings().Enabled;
  lwtest::report("base", hostsim::plugin().base);
  lwtest::report("started", 1);
  return true;
}

struct Handled {
  bool reached = false;
  int signal = 0;
  std::uint32_t address = 0;
  int code = 0;
  int enabled = -1;
};

Handled handled(const lwtest::ChildResult& child) {
  Handled h;
  auto it = child.facts.find("handler");
  if (it == child.facts.end()) return h;
  h.reached = std::sscanf(it->second.c_str(), "%d %x %d %d", &h.signal, &h.address, &h.code, &h.enabled) == 4;
  return h;
}

std::string hex8(std::uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

int crashLines(const std::vector<std::string>& lines) {
  int n = 0;
  for (const std::string& l : lines) n += l.rfind("CRASH", 0) == 0;
  return n;
}

using FaultEntry = void (*)(int, const char*, void (*)());

TEST(CrashGuardInHost, AFaultInThePluginIsLoggedOnceSwitchesItOffAndGoesOnToTheGame) {
  const struct {
    TestFault kind;
    int signal;
    const char* code;
    bool gameHandler;
  } cases[] = {
      {TestFault::accessViolation, SIGSEGV, "C0000005", true},
      {TestFault::accessViolation, SIGSEGV, "C0000005", false},  // no handler: the default action
      {TestFault::divideByZero, SIGFPE, "C0000094", true},
      {TestFault::illegalInstruction, SIGILL, "C000001D", true},
      {TestFault::stackOverflow, SIGSEGV, "C00000FD", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("code ") + c.code + (c.gameHandler ? ", game handler" : ", no handler"));
    lwtest::PluginFolder folder;
    ASSERT_TRUE(folder.ok());
    const lwtest::ChildResult child = lwtest::runInChild([&] {
      if (!startInChild(folder, c.gameHandler, lwtest::reportFd())) return;
      auto fault = reinterpret_cast<FaultEntry>(hostsim::pluginSymbol("lwTestFault"));
      if (!fault) return;
      fault(static_cast<int>(c.kind), nullptr, nullptr);
      lwtest::report("survived", 1);
    });
    ASSERT_EQ(child.facts.count("started"), 1u) << "the child could not start the plugin";
    EXPECT_EQ(child.facts.count("survived"), 0u);
    EXPECT_TRUE(child.signaled);
    EXPECT_EQ(child.signal, c.signal);

    const Handled h = handled(child);
    EXPECT_EQ(h.reached, c.gameHandler);
    if (c.gameHandler) {
      EXPECT_EQ(h.signal, c.signal);
      EXPECT_EQ(h.enabled, 0) << "the plugin is off when the game sees the fault";
    }
    const std::string base = hex8(static_cast<std::uint32_t>(std::stoul(child.facts.at("base"))));
    const std::vector<std::string> lines = lwtest::logLines(folder);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(crashLines(lines), 1);
    EXPECT_TRUE(std::regex_match(
        lines.back(), std::regex(literal("CRASH inside Limpwright 0.13.2: code ") + c.code +
                                 literal(" at +") + lwtest::kPointer + literal(" (base " + base + ")"))))
        << lines.back();
  }
}

TEST(CrashGuardInHost, AFaultInTheGameGoesOnUntouchedAndUnlogged) {
  lwtest::PluginFolder folder;
  ASSERT_TRUE(folder.ok());
  const lwtest::ChildResult child = lwtest::runInChild([&] {
    if (!startInChild(folder, true, lwtest::reportFd())) return;
    // The game's damage routine faults when the plugin's hook hands the call on.
    hostsim::faultOnNextCall(hostsim::Routine::Damage);
    hostsim::gameDamage(hostsim::playerPed(), 0, 22, 10, 3, 0);
    lwtest::report("survived", 1);
  });
  ASSERT_EQ(child.facts.count("started"), 1u) << "the child could not start the plugin";
  EXPECT_EQ(child.facts.count("survived"), 0u);
  EXPECT_TRUE(child.signaled);
  EXPECT_EQ(child.signal, SIGSEGV);
  const Handled h = handled(child);
  ASSERT_TRUE(h.reached);
  EXPECT_EQ(h.signal, SIGSEGV);
  EXPECT_EQ(h.address, 0u) << "the fault address reaches the game as it was";
  EXPECT_EQ(h.code, SEGV_MAPERR);
  EXPECT_EQ(h.enabled, 1) << "a fault in the game's code leaves the plugin on";
  EXPECT_EQ(crashLines(lwtest::logLines(folder)), 0);
}

}  // namespace
