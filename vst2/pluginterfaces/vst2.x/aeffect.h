// Forwarding header: the VST 2 interface comes from Debian's fst-dev.
// fst declares VstSpeakerArrangement with a flexible speaker array, while the
// hosting and client code size that struct with eight speaker slots. The
// fst type is renamed on the way in and replaced by the eight-slot layout.
#pragma once

#ifndef FST2VST
 #define FST2VST 1
#endif

#define VstSpeakerArrangement QbFstFlexibleSpeakerArrangement
#include <pluginterfaces/fst/fst.h>
#undef VstSpeakerArrangement

struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};
