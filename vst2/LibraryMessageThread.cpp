// Whether the library's own message thread runs, for the entry's gate
// (vst2/PluginEntryGate.cpp). Apart because the library's X11 declarations,
// which its message-thread class needs, clash with the rest of its headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

// Call only while an instance exists (it holds the thread's object) and no
// call that starts or stops the thread is inside the plug-in.
bool libraryMessageThreadRuns()
{
    const juce::SharedResourcePointer<juce::MessageThread> messageThread;
    return messageThread->isRunning();
}
