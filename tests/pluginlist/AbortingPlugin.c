/* A VST 2 "plug-in" that takes its host process down when it is loaded. */
#include <stdlib.h>

__attribute__ ((visibility ("default"))) void* VSTPluginMain (void* hostCallback)
{
    (void) hostCallback;
    abort();
}
