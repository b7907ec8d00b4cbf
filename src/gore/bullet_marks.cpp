/*
 * Storage for the three marks, which start out naming no ped.
 */
#include "gore/bullet_marks.h"

LastBulletHit g_lastBulletHit;
ArmourHit g_armourHit;
ShotOff g_shotOff;
