#include "tests/panel/PanelTestHelpers.h"
