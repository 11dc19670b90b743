/*
 * Holds the two builds' fixed settings as constants and returns them by reference. current() picks
 * one at compile time from QUILLARBOR_SYNTH, and a build without that macro defined stops with an
 * error.
 */
#include "processor/variant/BuildVariant.h"

#ifndef QUILLARBOR_SYNTH
 #error "QUILLARBOR_SYNTH must be 0 (effect) or 1 (instrument)"
#endif

namespace
{
// Packs four characters into one int, the first in the most significant byte and the last in the
// least.
constexpr int fourCC (char a, char b, char c, char d)
{
    return (int) (((unsigned) (unsigned char) a << 24) | ((unsigned) (unsigned char) b << 16)
                  | ((unsigned) (unsigned char) c << 8) | (unsigned) (unsigned char) d);
}

const BuildVariant instrumentBuild { true,  fourCC ('Q', 'b', 'S', 'y'), 2, "QuillarborSynth", "QUILLARBORSYNTH", "quillarbor64synth", 8006 };
const BuildVariant effectBuild     { false, fourCC ('Q', 'b', 'F', 'x'), 1, "Quillarbor",      "QUILLARBOR",      "quillarbor64",      8005 };
}

const BuildVariant& BuildVariant::effect()     { return effectBuild; }
const BuildVariant& BuildVariant::instrument() { return instrumentBuild; }

const BuildVariant& BuildVariant::current()
{
   #if QUILLARBOR_SYNTH
    return instrumentBuild;
   #else
    return effectBuild;
   #endif
}
