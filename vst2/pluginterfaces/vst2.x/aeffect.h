// Forwarding header: the VST 2 interface comes from Debian's fst-dev.
// fst declares VstSpeakerArrangement with a flexible speaker array, while the
// hosting and client code size that struct with eight speaker slots. The
// fst type is renamed on the way in and replaced by the eight-slot layout.
// fst also leaves some opcodes without a number (it gives them placeholders
// no host or plug-in sends): a host's tail-size or bypass request would go
// unanswered, the plug-in's latency change would never reach the host, and
// hosted plug-ins would get requests they cannot read. Every such opcode that
// the client wrapper or the hosting code uses gets the number hosts and
// plug-ins use.
#pragma once

#ifndef FST2VST
 // The guard keeps any FST2VST value a build already supplies, so a command-line setting wins and
 // the macro is never redefined with a different value.
 #define FST2VST 1
#endif

// This rename must come before fst.h is included. Every VstSpeakerArrangement inside fst.h then
// becomes QbFstFlexibleSpeakerArrangement, which leaves the plain name free for the eight-slot
// struct at the end of this file. Without the matching #undef further down, that struct would also
// be renamed and collide with fst's.
#define VstSpeakerArrangement QbFstFlexibleSpeakerArrangement

// Plug-in (dispatcher) opcodes.
#define effEditTop                   QbFstUnnumberedEditTop
// Each name is pointed at a distinct placeholder token while fst.h is read, so fst's unnumbered
// enumerators are declared under the placeholder names. After the #undef block, the plain names
// can be declared again as numbered constants; a name missing here would be declared twice.
#define effConnectInput              QbFstUnnumberedConnectInput
#define effConnectOutput             QbFstUnnumberedConnectOutput
#define effSetBypass                 QbFstUnnumberedSetBypass
#define effGetTailSize               QbFstUnnumberedGetTailSize
#define effIdle                      QbFstUnnumberedIdle
#define effKeysRequired              QbFstUnnumberedKeysRequired
#define effGetNumMidiInputChannels   QbFstUnnumberedGetNumMidiInputChannels
#define effGetNumMidiOutputChannels  QbFstUnnumberedGetNumMidiOutputChannels

// Host (callback) opcodes.
#define audioMasterIdle                         QbFstUnnumberedMasterIdle
// The host list follows the same pattern and must stay in step with its #undef line and its
// constant below. A name defined here but never undefined would rewrite the constant's own name,
// and one undefined but never defined would clash with fst's enumerator.
#define audioMasterPinConnected                 QbFstUnnumberedMasterPinConnected
#define audioMasterSetTime                      QbFstUnnumberedMasterSetTime
#define audioMasterGetNumAutomatableParameters  QbFstUnnumberedMasterGetNumAutomatableParameters
#define audioMasterGetParameterQuantization     QbFstUnnumberedMasterGetParameterQuantization
#define audioMasterIOChanged                    QbFstUnnumberedMasterIOChanged
#define audioMasterNeedIdle                     QbFstUnnumberedMasterNeedIdle
#define audioMasterGetInputLatency              QbFstUnnumberedMasterGetInputLatency
#define audioMasterGetOutputLatency             QbFstUnnumberedMasterGetOutputLatency
#define audioMasterGetPreviousPlug              QbFstUnnumberedMasterGetPreviousPlug
#define audioMasterGetNextPlug                  QbFstUnnumberedMasterGetNextPlug
#define audioMasterWillReplaceOrAccumulate      QbFstUnnumberedMasterWillReplaceOrAccumulate
#define audioMasterGetAutomationState           QbFstUnnumberedMasterGetAutomationState
#define audioMasterOfflineStart                 QbFstUnnumberedMasterOfflineStart
#define audioMasterOfflineRead                  QbFstUnnumberedMasterOfflineRead
#define audioMasterOfflineWrite                 QbFstUnnumberedMasterOfflineWrite
#define audioMasterOfflineGetCurrentPass        QbFstUnnumberedMasterOfflineGetCurrentPass
#define audioMasterOfflineGetCurrentMetaPass    QbFstUnnumberedMasterOfflineGetCurrentMetaPass
#define audioMasterSetOutputSampleRate          QbFstUnnumberedMasterSetOutputSampleRate
#define audioMasterGetOutputSpeakerArrangement  QbFstUnnumberedMasterGetOutputSpeakerArrangement
#define audioMasterVendorSpecific               QbFstUnnumberedMasterVendorSpecific
#define audioMasterSetIcon                      QbFstUnnumberedMasterSetIcon
#define audioMasterGetLanguage                  QbFstUnnumberedMasterGetLanguage
#define audioMasterOpenWindow                   QbFstUnnumberedMasterOpenWindow
#define audioMasterCloseWindow                  QbFstUnnumberedMasterCloseWindow
#define audioMasterGetDirectory                 QbFstUnnumberedMasterGetDirectory
#define audioMasterUpdateDisplay                QbFstUnnumberedMasterUpdateDisplay

#include <pluginterfaces/fst/fst.h>

#undef effEditTop
#undef effConnectInput
#undef effConnectOutput
#undef effSetBypass
#undef effGetTailSize
#undef effIdle
#undef effKeysRequired
#undef effGetNumMidiInputChannels
#undef effGetNumMidiOutputChannels

#undef audioMasterIdle
#undef audioMasterPinConnected
#undef audioMasterSetTime
#undef audioMasterGetNumAutomatableParameters
#undef audioMasterGetParameterQuantization
#undef audioMasterIOChanged
#undef audioMasterNeedIdle
#undef audioMasterGetInputLatency
#undef audioMasterGetOutputLatency
#undef audioMasterGetPreviousPlug
#undef audioMasterGetNextPlug
#undef audioMasterWillReplaceOrAccumulate
#undef audioMasterGetAutomationState
#undef audioMasterOfflineStart
#undef audioMasterOfflineRead
#undef audioMasterOfflineWrite
#undef audioMasterOfflineGetCurrentPass
#undef audioMasterOfflineGetCurrentMetaPass
#undef audioMasterSetOutputSampleRate
#undef audioMasterGetOutputSpeakerArrangement
#undef audioMasterVendorSpecific
#undef audioMasterSetIcon
#undef audioMasterGetLanguage
#undef audioMasterOpenWindow
#undef audioMasterCloseWindow
#undef audioMasterGetDirectory
#undef audioMasterUpdateDisplay

#undef VstSpeakerArrangement

// The numbers, typed as fst types its opcodes (the client code keeps host
// opcodes in variables of fst's host opcode type).
inline constexpr auto effEditTop                             = static_cast<t_fstPluginOpcode> (20);
// Because the constants are inline constexpr, including this header in several translation units
// still yields one definition of each. They are compile-time values that can serve as case labels
// in a dispatcher switch.
inline constexpr auto effConnectInput                        = static_cast<t_fstPluginOpcode> (31);  // index: input, value: 1 connected
inline constexpr auto effConnectOutput                       = static_cast<t_fstPluginOpcode> (32);
inline constexpr auto effSetBypass                           = static_cast<t_fstPluginOpcode> (44);  // value: 1 bypassed, 0 processing; returns 1 when handled
inline constexpr auto effGetTailSize                         = static_cast<t_fstPluginOpcode> (52);  // returns the tail in samples
inline constexpr auto effIdle                                = static_cast<t_fstPluginOpcode> (53);
// Any plug-in number added here must differ from every other entry in this list, since a
// dispatcher switch over these constants cannot hold two equal case labels.
inline constexpr auto effKeysRequired                        = static_cast<t_fstPluginOpcode> (57);
inline constexpr auto effGetNumMidiInputChannels             = static_cast<t_fstPluginOpcode> (78);
inline constexpr auto effGetNumMidiOutputChannels            = static_cast<t_fstPluginOpcode> (79);

// Host and plug-in numbers overlap: 20 and 31 appear in both lists. An opcode therefore has
// meaning only together with the direction it travels, and the two separate fst types keep a host
// opcode from being passed where a plug-in opcode is expected.
inline constexpr auto audioMasterIdle                        = static_cast<t_fstHostOpcode> (3);
inline constexpr auto audioMasterPinConnected                = static_cast<t_fstHostOpcode> (4);
inline constexpr auto audioMasterSetTime                     = static_cast<t_fstHostOpcode> (9);
inline constexpr auto audioMasterGetNumAutomatableParameters = static_cast<t_fstHostOpcode> (11);
inline constexpr auto audioMasterGetParameterQuantization    = static_cast<t_fstHostOpcode> (12);
inline constexpr auto audioMasterIOChanged                   = static_cast<t_fstHostOpcode> (13);  // the plug-in's latency or I/O changed
inline constexpr auto audioMasterNeedIdle                    = static_cast<t_fstHostOpcode> (14);
inline constexpr auto audioMasterGetInputLatency             = static_cast<t_fstHostOpcode> (18);
inline constexpr auto audioMasterGetOutputLatency            = static_cast<t_fstHostOpcode> (19);
inline constexpr auto audioMasterGetPreviousPlug             = static_cast<t_fstHostOpcode> (20);
inline constexpr auto audioMasterGetNextPlug                 = static_cast<t_fstHostOpcode> (21);
// Gaps in the host numbering, such as 23 between 22 and 24, are numbers this header leaves to
// fst's own enumerators.
inline constexpr auto audioMasterWillReplaceOrAccumulate     = static_cast<t_fstHostOpcode> (22);
inline constexpr auto audioMasterGetAutomationState          = static_cast<t_fstHostOpcode> (24);
inline constexpr auto audioMasterOfflineStart                = static_cast<t_fstHostOpcode> (25);
inline constexpr auto audioMasterOfflineRead                 = static_cast<t_fstHostOpcode> (26);
inline constexpr auto audioMasterOfflineWrite                = static_cast<t_fstHostOpcode> (27);
inline constexpr auto audioMasterOfflineGetCurrentPass       = static_cast<t_fstHostOpcode> (28);
inline constexpr auto audioMasterOfflineGetCurrentMetaPass   = static_cast<t_fstHostOpcode> (29);
inline constexpr auto audioMasterSetOutputSampleRate         = static_cast<t_fstHostOpcode> (30);
inline constexpr auto audioMasterGetOutputSpeakerArrangement = static_cast<t_fstHostOpcode> (31);
// Host numbers must also stay unique within their list, for the same switch-label reason as the
// plug-in opcodes.
inline constexpr auto audioMasterVendorSpecific              = static_cast<t_fstHostOpcode> (35);
inline constexpr auto audioMasterSetIcon                     = static_cast<t_fstHostOpcode> (36);
inline constexpr auto audioMasterGetLanguage                 = static_cast<t_fstHostOpcode> (38);
inline constexpr auto audioMasterOpenWindow                  = static_cast<t_fstHostOpcode> (39);
inline constexpr auto audioMasterCloseWindow                 = static_cast<t_fstHostOpcode> (40);
inline constexpr auto audioMasterGetDirectory                = static_cast<t_fstHostOpcode> (41);
inline constexpr auto audioMasterUpdateDisplay               = static_cast<t_fstHostOpcode> (42);

// This is the only VstSpeakerArrangement visible to code that includes this header, because fst's
// flexible version now carries the renamed name. Its fixed size lets it be declared as a local or
// a member and copied whole, which a struct ending in a flexible array does not allow.
struct VstSpeakerArrangement
{
    int type;
    // This count says how many leading entries of speakers are in use, and only those entries
    // carry meaning.
    int numChannels;
    // There are eight fixed slots. For example, a stereo arrangement fills speakers[0] and
    // speakers[1] with numChannels 2 and leaves six slots unused. Code filling this struct has to
    // keep numChannels at 8 or below, because index 8 already lies past the end of the array.
    VstSpeakerProperties speakers[8];
};
