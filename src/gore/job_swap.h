#pragma once
// What the appliers of the fracture, dent and soft-tissue jobs share: the test that the ped still
// wears what the job copied, and the swap of its geometry for the job's result.
#include <string>

#include "gore/gore_jobs.h"

// The ped is valid and still wears the job's clump, that clump's skinned atomic is the job's
// and the atomic still shows the job's source geometry.
bool jobStillFits(const GoreJob& job);

// The job's body built into a new geometry and put on the job's atomic: the plugin's own
// reference dropped, the growing blood of the old geometry moved onto it. Null, with the ped
// left as it was, when it cannot be built.
void* swapJobGeometry(const GoreJob& job);

// A report of several lines as one: its lines joined by `separator`, empty ones left out.
std::string joinedReport(const std::string& report, const char* separator);
