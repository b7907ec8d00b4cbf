#pragma once
// The copy of a ped that a job works on: its skinned mesh, its bones and one skinning matrix
// per bone, and the mesh material of each skin texture kind, taken on the game's thread into
// the first free job slot. After it the worker needs nothing of the host.
#include <cstdint>
#include <vector>

#include "core/math.h"
#include "flesh/vecmath.h"
#include "gore/gore_jobs.h"

constexpr std::int32_t kSnapshotMaxVertices = 22000;

// A free slot filled with the ped's copy, or null (nothing written, the slot free) when the ped
// sits in a vehicle, a slot holds it already, its mesh or skeleton cannot be copied, the mesh
// is not where the ped stands, or fewer than two slots are free. The caller sets the kind and
// the request and submits it; a slot it does not submit is simply overwritten next time.
GoreJob* takeJobSlot(CPed* ped);

// The far-mesh refusals so far; the first five are logged.
extern int g_meshFarLogs;

// A host matrix (rows right, up, at, position) as the flesh library's.
flesh::Mat fleshMat(const HostMatrix& m);
