// Forwarding header: everything lives in aeffect.h.
#pragma once
#include "aeffect.h"
