#include "sites.h"

#include <cstdlib>

#include "memory.h"

namespace hostsim {
namespace {

// Fix-ups: the inverse of each prologue's effect on the stack, the registers a caller relies
// on, and the x87 stack. Flags and eax are not kept by the game's own routines either.
const SiteInfo kSites[13] = {
    // push -1; push imm32
    {Routine::Damage,
     "damage",
     0x73A530,
     7,
     {0x6a, 0xff, 0x68, 0x10, 0x8e, 0x84, 0x00},
     3,
     {0x83, 0xC4, 0x08},
     Convention::Cdecl,
     6,
     true,
     false},
    // cmp dword [ecx+0x530], 0x32
    {Routine::PedPreRender,
     "ped pre-render",
     0x5E8A20,
     7,
     {0x83, 0xb9, 0x30, 0x05, 0x00, 0x00, 0x32},
     0,
     {},
     Convention::Thiscall,
     0,
     false,
     false},
    // sub esp, 0x14; push ebx; push ebp  ->  pop ebp; pop ebx; add esp, 0x14
    {Routine::PedRender,
     "ped render",
     0x5E7680,
     5,
     {0x83, 0xec, 0x14, 0x53, 0x55},
     5,
     {0x5D, 0x5B, 0x83, 0xC4, 0x14},
     Convention::Thiscall,
     0,
     false,
     false},
    // sub esp, 0x10; push ebx; push esi; push edi; mov edi, [esp+0x20]
    {Routine::Explosion,
     "explosion",
     0x56B790,
     10,
     {0x83, 0xec, 0x10, 0x53, 0x56, 0x57, 0x8b, 0x7c, 0x24, 0x20},
     6,
     {0x5F, 0x5E, 0x5B, 0x83, 0xC4, 0x10},
     Convention::Cdecl,
     7,
     false,
     false},
    // push -1; push imm32
    {Routine::BulletImpact,
     "bullet impact",
     0x73B550,
     7,
     {0x6a, 0xff, 0x68, 0x50, 0x8e, 0x84, 0x00},
     3,
     {0x83, 0xC4, 0x08},
     Convention::Thiscall,
     6,
     true,
     false},
    // mov eax, [0xB76840]
    {Routine::WorldUpdate,
     "world update",
     0x553910,
     5,
     {0xa1, 0x40, 0x68, 0xb7, 0x00},
     0,
     {},
     Convention::Cdecl,
     0,
     false,
     false},
    // fld dword [0xC8132C]; sub esp, 8  ->  add esp, 8; fstp st(0)
    {Routine::SceneRender,
     "scene render",
     0x53DF40,
     9,
     {0xd9, 0x05, 0x2c, 0x13, 0xc8, 0x00, 0x83, 0xec, 0x08},
     5,
     {0x83, 0xC4, 0x08, 0xDD, 0xD8},
     Convention::Cdecl,
     0,
     false,
     false},
    // sub esp, 0x34; push ebx; push ebp; push esi
    {Routine::PlayerControl,
     "player control",
     0x60EA90,
     6,
     {0x83, 0xec, 0x34, 0x53, 0x55, 0x56},
     6,
     {0x5E, 0x5D, 0x5B, 0x83, 0xC4, 0x34},
     Convention::Thiscall,
     0,
     false,
     false},
    // push esi; push edi; xor edi, edi; mov eax, imm32  ->  pop edi; pop esi
    {Routine::GroundShadow,
     "ground shadow",
     0x706F60,
     9,
     {0x56, 0x57, 0x33, 0xff, 0xb8, 0x9a, 0xac, 0xc4, 0x00},
     2,
     {0x5F, 0x5E},
     Convention::Cdecl,
     14,
     true,
     false},
    // sub esp, 0x38; push ebp; mov ebp, ecx  ->  pop ebp; add esp, 0x38
    {Routine::BloodParticles,
     "blood particles",
     0x49EB00,
     6,
     {0x83, 0xec, 0x38, 0x55, 0x8b, 0xe9},
     4,
     {0x5D, 0x83, 0xC4, 0x38},
     Convention::Thiscall,
     4,
     true,
     false},
    // jmp rel32, straight to the stand-in routine
    {Routine::BloodShadowPool,
     "blood shadow jump",
     0x70BA00,
     5,
     {0xe9},
     0,
     {},
     Convention::Cdecl,
     17,
     true,
     true},
    // push -1; mov eax, fs:[0]  ->  add esp, 4
    {Routine::PedHitByVehicle,
     "ped hit by vehicle",
     0x5F0360,
     8,
     {0x6a, 0xff, 0x64, 0xa1, 0x00, 0x00, 0x00, 0x00},
     3,
     {0x83, 0xC4, 0x04},
     Convention::Thiscall,
     3,
     false,
     false},
    // cmp byte [0xA43088], 1
    {Routine::HudDraw,
     "HUD draw",
     0x58FAE0,
     7,
     {0x80, 0x3d, 0x88, 0x30, 0xa4, 0x00, 0x01},
     0,
     {},
     Convention::Cdecl,
     0,
     false,
     false},
};
}  // namespace

const SiteInfo& siteInfo(int row) {
  if (row < 1 || row > 13) std::abort();
  return kSites[row - 1];
}

const SiteInfo& siteInfo(Routine r) { return siteInfo(static_cast<int>(r)); }

void writeSites() {
  for (const SiteInfo& s : kSites) {
    CodeWriter w(s.address);
    if (s.isJump) {
      w.jumpTo(routineEntry(s.routine));
      continue;
    }
    w.bytes(s.expected, s.length).bytes(s.fixup, s.fixupLength).jumpTo(routineEntry(s.routine));
  }
}

void alterSiteByte(int row, unsigned index, std::uint8_t value) {
  const SiteInfo& s = siteInfo(row);
  if (index >= s.length) std::abort();
  writeCode(s.address + index, &value, 1);
}

std::vector<std::uint8_t> siteBytes(int row) {
  const SiteInfo& s = siteInfo(row);
  return readHostBytes(s.address, s.length);
}

}  // namespace hostsim
