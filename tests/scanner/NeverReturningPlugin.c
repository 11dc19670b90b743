/* A VST 2 "plug-in" whose entry point never returns: scanning it hangs the
   scanner inside the plug-in's own code. */
#include <unistd.h>

__attribute__ ((visibility ("default"))) void* VSTPluginMain (void* hostCallback)
{
    (void) hostCallback;

    for (;;)
        pause();

    return 0;
}
