#pragma once

// Hands the library the X events the server has sent its connection so far,
// before anything else it has to do (a timer's paint, a posted message).
void handleLibraryEventsSentSoFar();
