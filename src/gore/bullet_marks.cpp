#include "gore/bullet_marks.h"

LastBulletHit g_lastBulletHit;
ArmourMark g_armourMark;
ShotOffMark g_shotOffMark;
