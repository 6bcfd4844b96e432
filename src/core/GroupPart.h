// The group's part of a state's block (group/): which group set the state up.
#pragma once

class XLuaGroup;

struct KGroupPart
{
    XLuaGroup* pGroup; // the group that set the state up, or null
    // Nonzero once the group's record of the files it loaded describes this state; a new
    // state starts with 0, and the group then starts its record anew.
    int bGroupFilesKept;
};
