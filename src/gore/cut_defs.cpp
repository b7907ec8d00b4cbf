/*
 * Supplies the bone pair and the plane's place, tilt and noise for each cut; cutPlan looks both
 * ids up in the ped's skeleton and refuses a row whose bones are absent.
 */
#include "gore/cut_defs.h"

const GoreCutDef g_goreCutDefs[kGoreCutDefCount] = {
    {"left thigh", 41, 42, 0.45f, 22.0f, 0.035f},  {"right forearm", 23, 24, 0.5f, 18.0f, 0.025f},
    {"neck", 4, 5, 0.55f, 14.0f, 0.025f},          {"waist", 2, 3, 0.35f, 10.0f, 0.045f},
    {"right calf", 52, 53, 0.45f, 16.0f, 0.03f},   {"left upper arm", 32, 33, 0.5f, 15.0f, 0.028f},
    {"right thigh", 51, 52, 0.45f, 22.0f, 0.035f}, {"left forearm", 33, 34, 0.5f, 18.0f, 0.025f},
    {"left calf", 42, 43, 0.45f, 16.0f, 0.03f},    {"right upper arm", 22, 23, 0.5f, 15.0f, 0.028f},
};
