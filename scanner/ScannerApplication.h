#pragma once

#include "scanner/ScanWorker.h"

#include <functional>
#include <memory>

// The scanner application's whole run: quiet standard streams, no inherited
// descriptors, JUCE started, the worker made by makeWorker connected through
// the command line, and the message loop until the connection is gone.
int runScannerApplication (int argc, char* argv[], const std::function<std::unique_ptr<ScanWorker>()>& makeWorker);
