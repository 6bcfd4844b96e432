// The object binding's part of a state's block (luna/ObjectBox.cpp).
#pragma once

struct KLunaBoxLink;

// The binding's hold on the objects this state has boxes of: released, by the binding's own
// function, when the state closes, whatever scripts did to the boxes' finalisers.
struct KBindingPart
{
    KLunaBoxLink* pBoxLinks;
    void (*pfnReleaseBoxLinks)(KLunaBoxLink* pLinks);
};
