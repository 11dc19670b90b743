// Leaks of the library's plug-in hosting (VST 3, and one of VST 2), not ours:
// - its VST 3 hosting leaves its component holder behind when a plug-in still
//   holds a reference to it as it is deleted (Debian's zam-plugins VST 3 do,
//   and say so);
// - its VST 2 hosting never frees the child list it asks the X server for when
//   it looks for a plug-in editor's window (XQueryTree, in getChildWindow).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:juce::VST3ComponentHolder::VST3ComponentHolder\n"
           "leak:XQueryTree\n";
}
