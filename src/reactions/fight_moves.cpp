/*
 * Holds the timing, striking bone and damage of each move as plain data. The blow code derives its
 * hit window from hitTime, and a fighter's move ends by endTime, so changing a row changes both
 * reach in time and pace.
 */
#include "reactions/fight_moves.h"

const FightMove g_playerMoves[kPlayerMoveCount] = {
    {33, 214, 34, 0.22f, 0.43f, 5, 0, "jab (FightA_1)"},
    {34, 215, 24, 0.27f, 1.1f, 6, 0, "cross (FightB_2)"},
    {33, 215, 34, 0.22f, 0.77f, 6, 0, "hook (FightA_2)"},
    {34, 216, 34, 0.35f, 1.2f, 13, 1, "lunge (FightB_3)"},
    {44, 215, 53, 0.47f, 1.03f, 13, 3, "kick (FightKick_B)"},
    {35, 217, 53, 0.25f, 0.77f, 9, 2, "stomp (FightC_G)"},
    {33, 216, 34, 0.17f, 0.87f, 12, 1, "heavy (FightA_3)"},
    {33, 217, 24, 0.27f, 0.93f, 8, 2, "ground (FightA_G)"},
};

// Style 2, step 1 is row 7, the kick. Step 2 is the heavy move in each style. The group is read
// from the row, as a style may borrow a move from another group.
const FightMove g_npcMoves[kFightStyleCount * kComboSteps] = {
    {33, 214, 34, 0.22f, 0.43f, 4, 0, "jab (FightA_1)"},
    {33, 215, 34, 0.22f, 0.77f, 5, 0, "hook (FightA_2)"},
    {33, 216, 34, 0.17f, 0.87f, 9, 1, "haymaker (FightA_3)"},
    {34, 214, 24, 0.38f, 0.73f, 5, 0, "straight (FightB_1)"},
    {34, 215, 24, 0.27f, 1.1f, 6, 0, "cross (FightB_2)"},
    {34, 216, 34, 0.35f, 1.2f, 11, 1, "lunge (FightB_3)"},
    {35, 214, 53, 0.35f, 0.83f, 5, 0, "low kick (FightC_1)"},
    {35, 215, 43, 0.53f, 1.03f, 7, 0, "kick (FightC_2)"},
    {35, 216, 53, 0.52f, 1.0f, 10, 1, "spin kick (FightC_3)"},
    {36, 216, 34, 0.15f, 0.9f, 5, 0, "hook (FightD_3)"},
    {33, 214, 34, 0.22f, 0.43f, 4, 0, "jab (FightA_1)"},
    {36, 214, 53, 0.52f, 0.93f, 10, 1, "roundhouse (FightD_1)"},
};
