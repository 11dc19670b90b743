// The scanner application: started by the plug-in's scan client through
// JUCE's child-process coordinator, it examines one plug-in file per request
// so that a plug-in that crashes while being scanned takes only this process down.
#include "scanner/ScannerApplication.h"

int main (int argc, char* argv[])
{
    return runScannerApplication (argc, argv, [] { return std::make_unique<ScanWorker>(); });
}
