// The native core: the one step every way a script reaches host code goes through (checked
// natives, bound methods, typed natives and methods). It keeps the call-depth record, switches
// the script object to the calling thread, runs the body inside the exception boundary and
// makes the yield the body asked for. DispatchNative and DispatchNativeIn are declared in
// Script.h, beside the script object they switch.
#pragma once

#include "Script.h"
