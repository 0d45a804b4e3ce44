// The library's four exported functions.
#include "KepOrviCBDevice.h"
