#pragma once
// The game's thread's half of the gore pipeline, once a frame: at most one finished job applied
// to the host's geometry and its slot freed, the blood on rebuilt skin advanced, queued requests
// turned into jobs, and the cut-section textures that the worker rendered uploaded.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "flesh/mesh.h"
#include "gore/geometry_build.h"
#include "gore/gore_jobs.h"

// Materials that show one cut-section texture, waiting for the worker's full-size render.
struct SectionTexSlot {
  void* materials[4] = {};  // one reference held on each
  std::int32_t count = 0;
  std::shared_ptr<flesh::TexRecipe> recipe;
  flesh::GenTex out;
  std::atomic<std::int32_t> state{0};  // GoreJobState
};
constexpr int kSectionTexCount = 16;
extern StaticTable<SectionTexSlot, kSectionTexCount> g_sectionTex;

extern std::uint32_t g_lastApplyFrame;  // the host frame of the last applied job

// Once a frame, on the game's thread.
void applyGoreJobs();

// Hands the section textures of a rebuilt mesh to the worker for a full-size render: up to four
// materials of one recipe per free slot, their references taken over; without a free slot the
// material keeps its small texture and the reference is dropped.
void queueSectionRender(std::vector<GoreTexOut>& texOut);

// The worker's pass over the section slots after its job pass.
void renderQueuedSections();

// The appliers of the kinds that are not built yet (none of them is ever submitted).
void applyFracture(GoreJob& job);
void applyDent(GoreJob& job);
void applySoft(GoreJob& job);
// Their producers: nothing to start yet.
void startFractureJob();
void startDentJobs();
