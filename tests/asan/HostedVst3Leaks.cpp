// The library's VST 3 hosting leaves its component holder behind when a plug-in
// still holds a reference to it as it is deleted (Debian's zam-plugins VST 3
// do, and say so): that is the hosted plug-in's leak, not ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:juce::VST3ComponentHolder::VST3ComponentHolder\n";
}
