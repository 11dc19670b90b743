// Forwarding header: the VST 2 interface comes from Debian's fst-dev.
// fst declares VstSpeakerArrangement with a flexible speaker array, while the
// hosting and client code size that struct with eight speaker slots. The
// fst type is renamed on the way in and replaced by the eight-slot layout.
// fst also leaves the bypass opcode without a number (it gives it a
// placeholder no host sends), so a plug-in would claim the "bypass"
// capability yet never see the host's request; it gets the number hosts use.
#pragma once

#ifndef FST2VST
 #define FST2VST 1
#endif

#define VstSpeakerArrangement QbFstFlexibleSpeakerArrangement
#define effSetBypass QbFstUnnumberedSetBypass
#include <pluginterfaces/fst/fst.h>
#undef effSetBypass
#undef VstSpeakerArrangement

enum : int
{
    effSetBypass = 44   // value: 1 bypassed, 0 processing; returns 1 when handled
};

struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};
