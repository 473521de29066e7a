// The compiled touch script of an animated object is a line-script instance (hmi/expressions/script.h);
// validation builds it from the touch action's script text and an animation record owns its copy.
#pragma once

#include "hmi/expressions/script.h"
