// The Python class `quv.Array`, made once per process on first request.
#pragma once

#include "py/array/array_object.h"
